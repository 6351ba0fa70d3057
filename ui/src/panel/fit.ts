// Which parts of the panel give way while the window is crowded, and how far. A part that cannot be
// shown whole is not shown at all (or folds to a shorter form); in this order, each only when what
// came before was not enough: the first four for the step's text to be whole and nothing to be
// pushed out of the card, the others only for nothing to be pushed out:
//   1. the first-use hints wait;
//   2. the open route folds to its one-line summary;
//   3. the Blender add-on offer waits;
//   4. the conversation goes down to nothing (the last failure's message stays);
//   5. the footer's hotkey legend waits;
//   6. the hint above the task box waits (the box's placeholder says the same);
//   7. the goal card folds to one line;
//   8. the Wrong menu's notes wait behind a "More…" link;
//   9. the parts stand closer together (smaller gaps and margins);
//  10. the step's text keeps one line in sight instead of two (the rest scrolls inside the box);
//  11. the footer's status line waits;
//  12. the goal card waits while the route's summary stands for it (the route stays in reach);
//  13. the notices in the step box and the offers below the conversation fold to one line of text
//      (ending in an ellipsis, the whole message in its tooltip), their buttons beside or below it;
//  14. the menus' entries, the banners' buttons and the task box take their tight form (smaller
//      chips, closer rows, the task box down to one line; it scrolls inside itself);
//  15. the notices (the step box's, the failure's message kept from the conversation and the offers
//      below it) fold into one line that counts them and opens them whole over the panel.
// A part that would show less than a readable line (the conversation, the Wrong menu's notes) counts
// as given way and is not shown. The step's counter, first line and Wrong control, the task box, its
// main button, the quick menu and the action row never wait.
//
// The decision is made from the space the parts need: each trial lays the card out with every area
// that could scroll drawn without a scroll bar, so a bar shown by one trial never narrows the text of
// the next. It is made once per change of the card's contents or size, before the frame is painted.
// While a step streams in, parts may give way but do not come back until the step is complete.

// Raised (bubbling) by a part whose least height changed without a change the card can observe.
export const REFIT_EVENT = 'panel:refit';

export const GIVE_WAY_ORDER = [
  'hints',
  'route',
  'addon',
  'history',
  'legend',
  'input-hint',
  'goal-line',
  'notes',
  'compact',
  'one-line',
  'status',
  'goal',
  'banner-line',
  'tight',
  'notices',
] as const;

// Below this the conversation would show a sliver of a line; it is hidden instead.
const LEAST_HISTORY_PX = 18;

// The Wrong menu's notes, once asked for, keep this many lines in sight (the rest scrolls).
const NOTES_LINES_ASKED = 3;

// Text that changes without changing any part's height (the elapsed seconds on Cancel) is marked so;
// its changes do not make the panel decide again.
export const STEADY_ATTRIBUTE = 'data-fit-steady';

function contentBottom(card: HTMLElement): number {
  const r = card.getBoundingClientRect();
  return r.top + card.clientTop + card.clientHeight - parseFloat(getComputedStyle(card).paddingBottom);
}

function shown(el: Element | null | undefined): el is HTMLElement {
  return !!el && el.getClientRects().length > 0;
}

function outerHeight(el: HTMLElement): number {
  const style = getComputedStyle(el);
  return el.offsetHeight + parseFloat(style.marginTop) + parseFloat(style.marginBottom);
}

// The least height of a column laid out with flex: its frame, its gaps and the least height of each
// child on show (`least` tells that of the children that may shrink, else their own height).
function columnLeast(column: HTMLElement, least: (child: HTMLElement) => number | null): number {
  const style = getComputedStyle(column);
  const frame =
    parseFloat(style.paddingTop) + parseFloat(style.paddingBottom) + parseFloat(style.borderTopWidth) + parseFloat(style.borderBottomWidth);
  const children = [...column.children].filter((c): c is HTMLElement => c instanceof HTMLElement && shown(c));
  const gaps = Math.max(0, children.length - 1) * (parseFloat(style.rowGap) || 0);
  return frame + gaps + children.reduce((sum, c) => sum + (least(c) ?? outerHeight(c)), 0);
}

// The height of `lines` lines of the text in `el`'s first paragraph (or of `el` itself).
function linesHeight(el: HTMLElement, lines: number): number {
  const style = getComputedStyle(el.querySelector('p') ?? el);
  const line = parseFloat(style.lineHeight) || 1.25 * parseFloat(style.fontSize) || 16;
  return lines * line;
}

// The least height of the Wrong menu's notes: none while they may wait (they scroll, or wait behind
// "More…"), a few lines once the user asked for them.
function notesLeast(notes: HTMLElement): number {
  if (!notes.classList.contains('asked')) return 0;
  return Math.min(notes.scrollHeight, Math.ceil(linesHeight(notes, NOTES_LINES_ASKED)));
}

// The step box keeps room for everything but its scrolling parts plus the text's first `lines`
// lines; the Wrong menu gives way before the text, down to its heading and reasons (its notes scroll).
function keepStepLines(card: HTMLElement, lines: number) {
  const box = card.querySelector<HTMLElement>(':scope > .step-box');
  const scroller = box?.querySelector<HTMLElement>(':scope > .step-text');
  const text = scroller?.querySelector<HTMLElement>('.instruction');
  if (!box || !scroller || !text) return;
  const menu = box.querySelector<HTMLElement>(':scope > .wrong-menu');
  const menuLeast = menu ? columnLeast(menu, (c) => (c.classList.contains('wrong-notes') ? notesLeast(c) : null)) : 0;
  if (menu) menu.style.minHeight = `${Math.ceil(menuLeast)}px`;
  const line = parseFloat(getComputedStyle(text).lineHeight) || 24;
  const scrollerStyle = getComputedStyle(scroller);
  const textLeast =
    Math.min(lines * line, text.offsetHeight) +
    parseFloat(scrollerStyle.paddingTop) +
    parseFloat(scrollerStyle.paddingBottom) +
    parseFloat(scrollerStyle.marginTop) +
    parseFloat(scrollerStyle.marginBottom);
  const boxLeast = columnLeast(box, (c) => (c === scroller ? textLeast : c === menu ? menuLeast : null));
  box.style.minHeight = `${Math.ceil(boxLeast)}px`;
}

// Whether the step's text stands whole in its scroller, to the fraction of a pixel: an overflow of
// less than a pixel still brings a scroll bar, which narrows the text by a line or more.
function textWhole(scroller: HTMLElement): boolean {
  const text = scroller.querySelector<HTMLElement>('.instruction');
  if (!text) return true;
  const room = scroller.getBoundingClientRect().bottom - parseFloat(getComputedStyle(scroller).paddingBottom);
  return text.getBoundingClientRect().bottom <= room + 0.05;
}

// Nothing pushed out at the bottom, and (when `wholeText`) the step's text on show whole.
export function panelFits(card: HTMLElement, wholeText = true): boolean {
  const footer = card.querySelector<HTMLElement>(':scope > .footer');
  const last = shown(footer) ? footer : card.querySelector<HTMLElement>(':scope > .action-row');
  if (last && last.getBoundingClientRect().bottom > contentBottom(card) + 0.5) return false;
  const scroller = card.querySelector<HTMLElement>(':scope > .step-box > .step-text');
  return !wholeText || !scroller || textWhole(scroller);
}

// The parts up to the conversation give way for the step's whole text; those after it only for the
// actions, never for more of a text that scrolls anyway.
const FOR_WHOLE_TEXT = GIVE_WAY_ORDER.indexOf('history') + 1;

// The conversation's last line when it tells of a failure: it stays in sight while the rest waits.
function keptFailureLine(card: HTMLElement): number {
  const failure = card.querySelector<HTMLElement>(':scope > .history > .chat-failure:last-child');
  if (!failure) return 0;
  const history = failure.parentElement as HTMLElement;
  const style = getComputedStyle(history);
  return Math.ceil(failure.offsetHeight + parseFloat(style.paddingTop) + parseFloat(style.paddingBottom));
}

// The parts that shrink with the room left, each with the mark that hides it when what is left of it
// is too little to read: the conversation (unless it keeps a failure's message) and the Wrong menu's
// notes (until the user asks for them: they then wait behind "More…").
function slivers(card: HTMLElement, keptFailure: boolean): string[] {
  const found: string[] = [];
  const history = card.querySelector<HTMLElement>(':scope > .history');
  if (!keptFailure && shown(history) && history.clientHeight < LEAST_HISTORY_PX) found.push('historySliver');
  const notes = card.querySelector<HTMLElement>(':scope > .step-box > .wrong-menu > .wrong-notes:not(.asked)');
  if (shown(notes) && notes.clientHeight + 0.5 < Math.min(notes.scrollHeight, linesHeight(notes, 1))) found.push('notesSliver');
  return found;
}

const SLIVER_MARKS = ['historySliver', 'notesSliver'];

function markSlivers(card: HTMLElement, marks: string[]) {
  for (const mark of SLIVER_MARKS) {
    if (marks.includes(mark)) card.dataset[mark] = '';
    else delete card.dataset[mark];
  }
}

// Returns the parts that wait now, in the order they gave way. `least` parts wait at the least (the
// ones already waiting while a step streams in).
export function fitPanel(card: HTMLElement, least = 0): string[] {
  markSlivers(card, []);
  card.dataset.fitting = '';
  const kept = keptFailureLine(card);
  card.style.setProperty('--kept-failure', `${kept}px`);
  let waiting: string[] = [];
  for (let n = Math.min(least, GIVE_WAY_ORDER.length); n <= GIVE_WAY_ORDER.length; n++) {
    waiting = GIVE_WAY_ORDER.slice(0, n);
    const yielded = waiting.join(' ');
    if (card.dataset.yield !== yielded) card.dataset.yield = yielded;
    markSlivers(card, []);
    keepStepLines(card, waiting.includes('one-line') ? 1 : 2);
    const wholeText = n < FOR_WHOLE_TEXT;
    if (panelFits(card, wholeText)) break;
    // What is left of a shrinking part is too little to read and will not be shown: the trial is
    // judged without it (its frame and gap are room the other parts may have).
    const found = slivers(card, keptFailure(kept, waiting));
    if (found.length > 0) {
      markSlivers(card, found);
      if (panelFits(card, wholeText)) break;
    }
  }
  delete card.dataset.fitting;
  // The kept failure is the conversation's last line: in sight at its bottom.
  const history = card.querySelector<HTMLElement>(':scope > .history');
  if (kept > 0 && history) history.scrollTop = history.scrollHeight;
  // Laid out as it will be painted (scroll bars included), what shrank below a line waits.
  markSlivers(card, []);
  markSlivers(card, slivers(card, keptFailure(kept, waiting)));
  return waiting;
}

// The failure's message is kept in the conversation until the notices fold into one line with it.
function keptFailure(kept: number, waiting: string[]): boolean {
  return kept > 0 && !waiting.includes('notices');
}

function steadyOnly(records: MutationRecord[]): boolean {
  return records.every((r) => {
    const node = r.target.nodeType === Node.ELEMENT_NODE ? (r.target as Element) : r.target.parentElement;
    return r.type !== 'attributes' && !!node?.closest(`[${STEADY_ATTRIBUTE}]`);
  });
}

// Keeps the card fitted while it lives, telling `fitted` what waits after each fit; returns the
// function that stops it.
export function keepPanelFitted(card: HTMLElement, fitted: (waiting: string[]) => void = () => {}): () => void {
  let scheduled = false;
  let waiting: string[] = [];
  let mutations: MutationObserver | null = null;
  const refit = () => {
    scheduled = false;
    // A step streaming in: nothing that gave way for it comes back before it is complete.
    const streaming = !!card.querySelector(':scope > .step-box.state-thinking');
    waiting = fitPanel(card, streaming ? waiting.length : 0);
    // The fit's own trials are no change of the card.
    mutations?.takeRecords();
    fitted(waiting);
  };
  // Mutations arrive as microtasks after the render that caused them, before the frame is painted.
  const soon = () => {
    if (scheduled) return;
    scheduled = true;
    queueMicrotask(refit);
  };
  refit();
  mutations = new MutationObserver((records) => {
    if (!steadyOnly(records)) soon();
  });
  // Style and class changes too: the task box grows by its style.
  mutations.observe(card, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ['style', 'class'] });
  void document.fonts?.ready.then(soon);
  const resizes = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(soon);
  resizes?.observe(card);
  card.addEventListener(REFIT_EVENT, soon);
  return () => {
    card.removeEventListener(REFIT_EVENT, soon);
    mutations?.disconnect();
    resizes?.disconnect();
  };
}
