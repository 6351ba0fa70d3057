import type { Panel } from './state';

// The page's remembered preferences. Storage that cannot be read or written remembers nothing.
export function readKey(panel: Panel, key: string): string | null {
  try {
    return panel.backend.storage().getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(panel: Panel, key: string, value: string): boolean {
  try {
    panel.backend.storage().setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeKey(panel: Panel, key: string): void {
  try {
    panel.backend.storage().removeItem(key);
  } catch {
    // Nothing was remembered then either.
  }
}
