// Which way a key press moves the keyboard focus, when it is Tab. WebKitGTK hands the page Shift+Tab
// (the ISO_Left_Tab that X sends for it) as key "Unidentified" with code "Tab" and key code 9, and
// Tab alone as key "Tab"; Chromium names both "Tab". Every handler that looks for Tab asks here, so
// the press is recognised by its physical key and key code as well as by its name.

export interface TabPress {
  key: string;
  code?: string;
  keyCode?: number;
  shiftKey: boolean;
}

const TAB_KEY_CODE = 9;

export function isTabKey(press: TabPress): boolean {
  return press.key === 'Tab' || press.code === 'Tab' || press.keyCode === TAB_KEY_CODE;
}

// "backward" for Shift+Tab, "forward" for Tab, null for any other key. Modifiers other than Shift are
// the caller's business (Ctrl+Tab is no focus move in a dialog, and a hotkey box may record it).
export function tabDirection(press: TabPress): 'forward' | 'backward' | null {
  if (!isTabKey(press)) return null;
  return press.shiftKey ? 'backward' : 'forward';
}
