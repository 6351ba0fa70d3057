// A Shift+press on the text of a part of the page (the conversation, the step's text, a tab's body)
// extends a selection as a text viewer does: from the selection the user made, or else from where the
// last plain click on that text put the caret. The keyboard given back after such a click takes the
// caret away with the page's selection (blank_press.ts), which leaves WebKit's own Shift+click nothing
// to extend from. So the click's point is kept here, until the next press, a key, or a change of its
// text forgets it.

// Where a plain click put the caret: the node and offset, the node's text then, and the part it is in.
export interface ClickPoint {
  node: Node;
  offset: number;
  text: string | null;
  part: Element;
}

// The point the page's selection starts from, when it lies in `part`.
export function clickPointIn(selection: Selection | null, part: Element | null): ClickPoint | null {
  const node = selection?.anchorNode;
  if (!selection || !part || !node || !part.contains(node)) return null;
  return { node, offset: selection.anchorOffset, text: node.textContent, part };
}

// Whether the point still stands for a press in `part`: the same part, its text in the page unchanged.
const pointHolds = (point: ClickPoint, part: Element | null): boolean =>
  point.part === part && point.node.isConnected && point.node.textContent === point.text;

// Readies a Shift+press in `part` to extend a selection, and answers whether it has one to extend:
// the text the user selected, which WebKit's default extends as it is, or else the click point, where
// the selection is collapsed for WebKit to extend from. With the keyboard in a text field the page's
// selection is that field's, which the press must leave alone.
export function readyToExtend(doc: Document, part: Element | null, point: ClickPoint | null, keyboardInField: boolean): boolean {
  const selection = doc.getSelection();
  if (!selection) return false;
  if (!keyboardInField && !selection.isCollapsed) return true;
  if (!point || !pointHolds(point, part)) return false;
  selection.collapse(point.node, point.offset);
  return true;
}
