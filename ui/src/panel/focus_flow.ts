import { canTakeFocus, focusLost } from './focus_return';
import type { Panel } from './state';

// Where the keyboard goes while and after a request that took its control away: a Wrong reason (the
// menu closes), Next from its button, or the Wrong menu closed under the focus by the autopilot or
// the Next hotkey. The focus never stays on the page's body: it waits on something in sight while
// the request runs and goes on to what comes next once it is over.

// The answer box while the model asks something, else the step's text when it is on show, else the
// task box.
export function nextFocusTarget(panel: Panel, doc: Document): HTMLElement | null {
  const step = doc.querySelector<HTMLElement>('.step-box .step-text');
  const box = doc.querySelector<HTMLElement>('#task-box');
  if (panel.state.conversationState.value !== 'needs_input' && canTakeFocus(step)) return step;
  return canTakeFocus(box) ? box : null;
}

// The control with the focus went away: the focus waits on what is in sight now, and is handed on
// from there once the request is over.
// A request answered at once may already be over, its answer not drawn yet: the focus is then handed
// on once the panel has drawn it.
export function rescueFocus(panel: Panel, doc: Document): void {
  if (!focusLost(doc)) return;
  const target = nextFocusTarget(panel, doc);
  if (!target) return;
  target.focus();
  panel.state.focusHandOn = { parked: target };
  if (panel.state.conversationState.value !== 'thinking') setTimeout(() => handFocusOn(panel, doc), 0);
}

// Once nothing runs any more: the focus goes on to what comes next, unless the user has put it
// somewhere other than where the page left it.
export function handFocusOn(panel: Panel, doc: Document): void {
  const handOn = panel.state.focusHandOn;
  if (!handOn || panel.state.conversationState.value === 'thinking') return;
  panel.state.focusHandOn = null;
  if (!focusLost(doc) && doc.activeElement !== handOn.parked) return;
  nextFocusTarget(panel, doc)?.focus();
}
