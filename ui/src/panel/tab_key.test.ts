import { describe, expect, it } from 'vitest';
import { tabDirection, type TabPress } from './tab_key';

// The engines name Tab differently: Chromium "Tab" both ways, WebKitGTK "Unidentified" for Shift+Tab
// (X's ISO_Left_Tab) with the physical key and key code of Tab.
describe('a Tab press', () => {
  it.each<[string, TabPress, ReturnType<typeof tabDirection>]>([
    ['Tab', { key: 'Tab', code: 'Tab', keyCode: 9, shiftKey: false }, 'forward'],
    ['Shift+Tab in Chromium', { key: 'Tab', code: 'Tab', keyCode: 9, shiftKey: true }, 'backward'],
    ['Shift+Tab in WebKitGTK', { key: 'Unidentified', code: 'Tab', keyCode: 9, shiftKey: true }, 'backward'],
    ['Shift+Tab known only by its key code', { key: 'Unidentified', code: '', keyCode: 9, shiftKey: true }, 'backward'],
    ['Shift+T', { key: 'T', code: 'KeyT', keyCode: 84, shiftKey: true }, null],
    ['another unnamed key', { key: 'Unidentified', code: 'F13', keyCode: 124, shiftKey: true }, null],
  ])('%s moves the focus %s', (_name, press, direction) => {
    expect(tabDirection(press)).toBe(direction);
  });
});
