import { invoke } from './ipc';

// Opens a web page, an e-mail address or a telephone number with the system's handler. Other
// schemes are refused by the shell.
export function openUrl(url: string): Promise<void> {
  return invoke('plugin:opener|open_url', { url });
}

// Shows files in the file manager, selected.
export function revealItemInDir(paths: string | string[]): Promise<void> {
  return invoke('plugin:opener|reveal_item_in_dir', { paths: Array.isArray(paths) ? paths : [paths] });
}
