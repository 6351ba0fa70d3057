import { describe, expect, it } from 'vitest';
import { focusOnPress, pressSelected, type Press, type PressFocus, type PressSoFar } from './blank_press';

const LEFT = 0;
const MIDDLE = 1;
const RIGHT = 2;
// A press on a blank part of the panel (or a scroll bar, aimed at the element that scrolls) while the
// task box has the keyboard.
const blank: Press = { button: LEFT, onEditable: false, onControl: false, onText: false, focusOnControl: true };

describe('where a press leaves the keyboard', () => {
  it.each<[string, Partial<Press>, PressFocus]>([
    ['a left click on a blank part or a scroll bar', {}, 'keep'],
    // A drag from there selects the text, which takes the focus off the task box; a plain click gives
    // it back. Beside text counts too: the conversation's margin, a line's end, a hint's edge.
    ['a left press on or beside text (the status line, the step, the conversation)', { onText: true }, 'back-unless-selected'],
    ['a left click on a control, which takes the focus', { onControl: true }, 'follow'],
    ['a left click on the text of a control', { onControl: true, onText: true }, 'follow'],
    ['a left click in a text field', { onControl: true, onEditable: true }, 'follow'],
    // The card takes it, named, rather than the body keeping it.
    ['a left click on a blank part with the keyboard nowhere', { focusOnControl: false }, 'follow'],
    ['a left press on text with the keyboard nowhere', { onText: true, focusOnControl: false }, 'follow'],
    ['a right click on a blank part', { button: RIGHT }, 'keep'],
    ['a right click on text', { button: RIGHT, onText: true }, 'keep'],
    ['a right click on a button', { button: RIGHT, onControl: true }, 'keep'],
    ['a right click with the keyboard nowhere', { button: RIGHT, focusOnControl: false }, 'keep'],
    // Its menu edits the field it was opened on.
    ['a right click in a text field', { button: RIGHT, onControl: true, onEditable: true }, 'follow'],
    ['a middle click on a blank part', { button: MIDDLE }, 'keep'],
    ['a middle click on text', { button: MIDDLE, onText: true }, 'keep'],
    ['a middle click on a button', { button: MIDDLE, onControl: true }, 'keep'],
    ['a middle click with the keyboard nowhere', { button: MIDDLE, focusOnControl: false }, 'keep'],
    // X pastes the primary selection there.
    ['a middle click in a text field', { button: MIDDLE, onControl: true, onEditable: true }, 'follow'],
  ])('%s', (_name, patch, focus) => {
    expect(focusOnPress({ ...blank, ...patch })).toBe(focus);
  });
});

// The same answer decides whether a key pressed while the button is held goes back to where the
// keyboard was, and whether the keyboard goes back once the button comes up.
describe('whether a press on text selected something', () => {
  const click: PressSoFar = { clicks: 1, dragged: false, extended: false, selectedText: '' };
  it.each<[string, Partial<PressSoFar>, boolean]>([
    ['a click that selected nothing', {}, false],
    ['a drag that has selected nothing yet', { dragged: true }, false],
    ['a drag over words', { dragged: true, selectedText: 'the file number 3' }, true],
    ['a drag over one letter', { dragged: true, selectedText: 'e' }, true],
    // A selected space or line break cannot be seen, and copies nothing the user meant.
    ['a drag over a space', { dragged: true, selectedText: ' ' }, false],
    ['a drag over line breaks and spaces', { dragged: true, selectedText: '\n \n' }, false],
    ['a drag over a no-break space and an ideographic space', { dragged: true, selectedText: '\u00a0\u3000' }, false],
    // WebKit's selection follows a slipped pointer within the drag threshold.
    ['a click whose pointer slipped over a letter', { selectedText: 'e' }, false],
    ['a double click on a word', { clicks: 2, selectedText: 'ready' }, true],
    ['a double click on a space', { clicks: 2, selectedText: ' ' }, false],
    ['a triple click on a line', { clicks: 3, selectedText: 'Korivane ready\n' }, true],
    ['a drag in Chinese', { dragged: true, selectedText: '已就绪' }, true],
    // A Shift+click is one click with no drag: what it extended the selection over counts.
    ['a Shift+click that extended a word to the line end', { extended: true, selectedText: 'General tab' }, true],
    ['a Shift+click that extended a selection in Chinese', { extended: true, selectedText: '打开设置' }, true],
    ['a Shift+click that extended a caret over a space', { extended: true, selectedText: ' ' }, false],
    ['a Shift+click back onto the point it extends from', { extended: true }, false],
  ])('%s', (_name, patch, selected) => {
    expect(pressSelected({ ...click, ...patch })).toBe(selected);
  });
});
