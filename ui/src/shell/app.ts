import { invoke } from './ipc';

// The application's identity as the shell reports it. Only the operations the panel is granted are
// offered here; the shell refuses every other one.
export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

export function getIdentifier(): Promise<string> {
  return invoke<string>('plugin:app|identifier');
}
