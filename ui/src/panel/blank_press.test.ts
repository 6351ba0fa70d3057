import { describe, expect, it } from 'vitest';
import { pressKeepsFocus, type Press } from './blank_press';

const LEFT = 0;
const MIDDLE = 1;
const RIGHT = 2;
// A press on a blank part of the panel while the task box has the keyboard.
const blank: Press = { button: LEFT, onEditable: false, onControl: false, onText: false, focusOnControl: true };

describe('a press that keeps the keyboard where it was', () => {
  it.each<[string, Partial<Press>, boolean]>([
    ['a left click on a blank part', {}, true],
    // A drag from there selects the conversation's text, which takes the focus off the task box.
    ['a left press on text', { onText: true }, false],
    ['a left click on a control, which takes the focus', { onControl: true }, false],
    // The card takes it, named, rather than the body keeping it.
    ['a left click on a blank part with the keyboard nowhere', { focusOnControl: false }, false],
    ['a right click on a blank part', { button: RIGHT }, true],
    ['a right click on text', { button: RIGHT, onText: true }, true],
    ['a right click on a button', { button: RIGHT, onControl: true }, true],
    ['a right click with the keyboard nowhere', { button: RIGHT, focusOnControl: false }, true],
    // Its menu edits the field it was opened on.
    ['a right click in a text field', { button: RIGHT, onControl: true, onEditable: true }, false],
    ['the middle button', { button: MIDDLE }, false],
  ])('%s', (_name, patch, keeps) => {
    expect(pressKeepsFocus({ ...blank, ...patch })).toBe(keeps);
  });
});
