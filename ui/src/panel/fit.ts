// Which whole parts of the panel wait while the window is crowded. A part that cannot be shown whole
// is not shown at all: the first-use hints wait, the open route folds to its one-line summary, the
// Blender add-on offer waits and the conversation gives up its last lines, in that order and only as
// far as needed for the step's text to be whole and for nothing to be pushed out of the card. The
// step, its Wrong control and the offer that answers the last failure never wait. Decided again
// before every paint that follows a change of the card's contents or size, so a part comes back as
// soon as there is room for it.

// Raised (bubbling) by a part whose least height changed without a change the card can observe.
export const REFIT_EVENT = 'panel:refit';

export const GIVE_WAY_ORDER = ['hints', 'route', 'addon', 'history'] as const;

// Below this the conversation would show a sliver of a line; it is hidden instead.
const LEAST_HISTORY_PX = 18;

function contentBottom(card: HTMLElement): number {
  const r = card.getBoundingClientRect();
  return r.top + card.clientTop + card.clientHeight - parseFloat(getComputedStyle(card).paddingBottom);
}

// Nothing pushed out at the bottom, and the step's text (when a step is on show) whole.
export function panelFits(card: HTMLElement): boolean {
  const last = card.querySelector<HTMLElement>(':scope > .footer');
  if (last && last.getBoundingClientRect().bottom > contentBottom(card) + 0.5) return false;
  const text = card.querySelector<HTMLElement>(':scope > .step-box > .step-text');
  return !text || text.scrollHeight <= text.clientHeight + 1;
}

// Returns the parts that wait now, in the order they gave way.
export function fitPanel(card: HTMLElement): string[] {
  delete card.dataset.historySliver;
  let waiting: string[] = [];
  for (let n = 0; n <= GIVE_WAY_ORDER.length; n++) {
    waiting = GIVE_WAY_ORDER.slice(0, n);
    const yielded = waiting.join(' ');
    if (card.dataset.yield !== yielded) card.dataset.yield = yielded;
    if (panelFits(card)) break;
  }
  const history = card.querySelector<HTMLElement>(':scope > .history');
  if (history && history.getClientRects().length > 0 && history.clientHeight < LEAST_HISTORY_PX) card.dataset.historySliver = '';
  return waiting;
}

// Keeps the card fitted while it lives, telling `fitted` what waits after each fit; returns the
// function that stops it.
export function keepPanelFitted(card: HTMLElement, fitted: (waiting: string[]) => void = () => {}): () => void {
  let scheduled = false;
  const refit = () => {
    scheduled = false;
    fitted(fitPanel(card));
  };
  // Mutations arrive as microtasks after the render that caused them, before the frame is painted.
  const soon = () => {
    if (scheduled) return;
    scheduled = true;
    queueMicrotask(refit);
  };
  refit();
  const mutations = new MutationObserver(soon);
  // Style and class changes too: the task box grows by its style, the step box keeps its lines so.
  mutations.observe(card, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ['style', 'class'] });
  void document.fonts?.ready.then(soon);
  const resizes = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(soon);
  resizes?.observe(card);
  card.addEventListener(REFIT_EVENT, soon);
  return () => {
    card.removeEventListener(REFIT_EVENT, soon);
    mutations.disconnect();
    resizes?.disconnect();
  };
}
