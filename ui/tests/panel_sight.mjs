// How much of each action the user sees without scrolling, read from the page as it stands: the part
// of the control's box left after the window and every ancestor that clips or scrolls, as a share
// of the whole box. An action is what the user presses or types into: the Wrong button or the Wrong
// menu's entries, every button of the offers and banners, the first-use hints, the step's own
// buttons, the goal card and the route, the task box, the main button and the action row.

export const ACTION_GROUPS = {
  Wrong: '.step-box .wrong-button, .step-box .wrong-menu button',
  Step: '.step-box .step-head button, .step-box .banner button',
  Offers: '.banners button',
  Hints: '.hints button',
  Route: '.goal-card, .route button, .route-summary',
  'Task box': '#task-box',
  'Follow up': '.task-row > .primary, .task-row > .suggestion-toggle',
  Notices: '.notices-line',
  Actions: '.action-row button',
  'Quick menu': '.quick-menu button',
  Title: '.title-bar button',
};

// In the page. For each group, the smallest share (in per cent, rounded down) among its controls on
// show, and the controls below 100 % by name; groups with nothing on show are left out.
function sharesInSight(groups) {
  const view = { top: 0, left: 0, bottom: window.innerHeight, right: window.innerWidth };
  const intersect = (a, b) => ({
    top: Math.max(a.top, b.top), left: Math.max(a.left, b.left), bottom: Math.min(a.bottom, b.bottom), right: Math.min(a.right, b.right),
  });
  const area = (r) => Math.max(0, r.bottom - r.top) * Math.max(0, r.right - r.left);
  const clips = (el) => {
    const style = getComputedStyle(el);
    return style.overflowX !== 'visible' || style.overflowY !== 'visible';
  };
  const paddingBox = (el) => {
    const r = el.getBoundingClientRect();
    return { top: r.top + el.clientTop, left: r.left + el.clientLeft, bottom: r.top + el.clientTop + el.clientHeight, right: r.left + el.clientLeft + el.clientWidth };
  };
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const share = (el) => {
    const r = el.getBoundingClientRect();
    let seen = intersect(r, view);
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      if (clips(a)) seen = intersect(seen, paddingBox(a));
    }
    const whole = area(r);
    return whole === 0 ? 0 : Math.floor((area(seen) / whole) * 1000) / 10;
  };
  const name = (el) => (el.getAttribute('aria-label') || el.textContent || el.getAttribute('placeholder') || el.id || el.className).trim().replace(/\s+/g, ' ').slice(0, 32);
  const result = {};
  for (const [group, selector] of Object.entries(groups)) {
    const els = [...document.querySelectorAll(selector)].filter((el) => shown(el) && !el.closest('[inert]'));
    if (els.length === 0) continue;
    const shares = els.map((el) => [name(el), share(el)]);
    result[group] = { least: Math.min(...shares.map(([, s]) => s)), cut: shares.filter(([, s]) => s < 100) };
  }
  return result;
}

export function actionShares(page) {
  return page.evaluate(sharesInSight, ACTION_GROUPS);
}

// In the page: whether the first lines of the step's text are in sight (its scroller at the top and
// the first line inside the window).
function stepStartInSight() {
  const text = document.querySelector('.step-box .instruction');
  if (!text) return null;
  const line = parseFloat(getComputedStyle(text).lineHeight) || 20;
  const top = text.getBoundingClientRect().top;
  for (let a = text.parentElement; a && a !== document.documentElement; a = a.parentElement) {
    const style = getComputedStyle(a);
    if (style.overflowY === 'visible') continue;
    const r = a.getBoundingClientRect();
    if (top < r.top + a.clientTop - 0.5 || top + line > r.top + a.clientTop + a.clientHeight + 0.5) return false;
  }
  return top >= 0 && top + line <= window.innerHeight;
}

export function stepStartShown(page) {
  return page.evaluate(stepStartInSight);
}

// In the page: the controls on show (as above) whose centre is not theirs: the element the user
// would hit there is neither the control nor inside it, so another part is drawn over it.
function coveredControls(groups) {
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const name = (el) => (el.getAttribute('aria-label') || el.textContent || el.getAttribute('placeholder') || el.id || el.className).trim().replace(/\s+/g, ' ').slice(0, 32);
  const faults = [];
  for (const [group, selector] of Object.entries(groups)) {
    for (const el of document.querySelectorAll(selector)) {
      if (!shown(el) || el.closest('[inert]')) continue;
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (hit !== el && !el.contains(hit)) faults.push(`${group} "${name(el)}" lies under ${hit ? `${hit.tagName.toLowerCase()}.${[...hit.classList].join('.')}` : 'nothing'}`);
    }
  }
  return faults;
}

export function overlaps(page) {
  return page.evaluate(coveredControls, ACTION_GROUPS);
}

// In the page: every line of text in the panel that an edge cuts which does not scroll: the window,
// or a part that clips without scrolling. A line inside an area that scrolls is measured by that
// area instead (the area itself must be whole); text that ends in an ellipsis by design, hidden
// labels and parts that wait (not drawn) are left out. Word by word, so that a blank hanging at the
// end of a line is not taken for cut text.
function cutTextLines() {
  const card = document.querySelector('.panel-card');
  if (!card) return ['no panel card'];
  const view = { top: 0, left: 0, bottom: window.innerHeight, right: window.innerWidth };
  const intersect = (a, b) => ({
    top: Math.max(a.top, b.top), left: Math.max(a.left, b.left), bottom: Math.min(a.bottom, b.bottom), right: Math.min(a.right, b.right),
  });
  const paddingBox = (el) => {
    const r = el.getBoundingClientRect();
    return { top: r.top + el.clientTop, left: r.left + el.clientLeft, bottom: r.top + el.clientTop + el.clientHeight, right: r.left + el.clientLeft + el.clientWidth };
  };
  const scrolls = (el) => {
    const style = getComputedStyle(el);
    const y = (style.overflowY === 'auto' || style.overflowY === 'scroll') && el.scrollHeight > el.clientHeight + 1;
    const x = (style.overflowX === 'auto' || style.overflowX === 'scroll') && el.scrollWidth > el.clientWidth + 1;
    return x || y;
  };
  const clips = (el) => {
    const style = getComputedStyle(el);
    return style.overflowX !== 'visible' || style.overflowY !== 'visible';
  };
  // The region an element is seen through, up to the first area that scrolls (or the window).
  const region = (el) => {
    let seen = view;
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      if (scrolls(a)) return { seen, scroller: a };
      if (clips(a)) seen = intersect(seen, paddingBox(a));
    }
    return { seen, scroller: null };
  };
  const inside = (r, seen) => r.top >= seen.top - 1 && r.bottom <= seen.bottom + 1 && r.left >= seen.left - 1 && r.right <= seen.right + 1;
  const faults = [];
  const checkedScrollers = new Set();
  const walker = document.createTreeWalker(card, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.trim();
    const host = node.parentElement;
    if (!text || !host || host.closest('.visually-hidden, [inert]')) continue;
    const style = getComputedStyle(host);
    if (style.visibility === 'hidden' || host.getClientRects().length === 0 || style.textOverflow === 'ellipsis') continue;
    const { seen, scroller } = region(host);
    if (scroller) {
      if (checkedScrollers.has(scroller)) continue;
      checkedScrollers.add(scroller);
      const outer = region(scroller);
      if (!outer.scroller && !inside(scroller.getBoundingClientRect(), outer.seen)) {
        const r = scroller.getBoundingClientRect();
        faults.push(`the scrolling area .${[...scroller.classList].join('.')} is cut at ${Math.round(r.top)}–${Math.round(r.bottom)}`);
      }
      continue;
    }
    // Word by word: a blank at the end of a line may hang past the edge without being seen.
    const range = document.createRange();
    const cut = [...node.textContent.matchAll(/\S+/g)].flatMap((word) => {
      range.setStart(node, word.index);
      range.setEnd(node, word.index + word[0].length);
      return [...range.getClientRects()].filter((line) => line.width > 0 && line.height > 0 && !inside(line, seen));
    });
    if (cut.length > 0) {
      const line = cut[0];
      faults.push(`"${text.slice(0, 30)}" is cut at ${Math.round(line.top)}–${Math.round(line.bottom)} × ${Math.round(line.left)}–${Math.round(line.right)}`);
    }
  }
  return faults;
}

export function cutText(page) {
  return page.evaluate(cutTextLines);
}

// In the page: every part on show that holds less than a readable line: an area that scrolls or
// clips what it holds (the conversation, the step's text, the Wrong menu's notes, a banner's message,
// the suggestions) whose part in sight is lower than the first line of what it holds, or than all of
// it when all of it is lower than a line. Such a sliver should have given way.
function partsBelowALine() {
  const card = document.querySelector('.panel-card');
  if (!card) return ['no panel card'];
  const view = { top: 0, bottom: window.innerHeight };
  const name = (el) => `.${[...el.classList].join('.')} "${(el.getAttribute('aria-label') || el.textContent || '').trim().replace(/\s+/g, ' ').slice(0, 30)}"`;
  // The height of the first line of text inside: the line height of the element holding it.
  const firstLine = (el) => {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim() || !node.parentElement) continue;
      const style = getComputedStyle(node.parentElement);
      return parseFloat(style.lineHeight) || 1.2 * parseFloat(style.fontSize);
    }
    return 0;
  };
  const faults = [];
  for (const el of card.querySelectorAll('*')) {
    if (el.closest('[inert], .visually-hidden') || el.getClientRects().length === 0) continue;
    const style = getComputedStyle(el);
    if (style.visibility === 'hidden' || style.overflowY === 'visible' || el.scrollHeight <= el.clientHeight + 1) continue;
    const line = firstLine(el);
    if (line === 0) continue;
    // The part in sight: the area inside its borders, after the window and every clipping ancestor.
    const r = el.getBoundingClientRect();
    let seen = { top: Math.max(view.top, r.top + el.clientTop), bottom: Math.min(view.bottom, r.top + el.clientTop + el.clientHeight) };
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const b = a.getBoundingClientRect();
      seen = { top: Math.max(seen.top, b.top + a.clientTop), bottom: Math.min(seen.bottom, b.top + a.clientTop + a.clientHeight) };
    }
    const shown = Math.max(0, seen.bottom - seen.top);
    const least = Math.min(line, el.scrollHeight);
    if (shown < least - 1) faults.push(`${name(el)} shows ${Math.round(shown)} px of a ${Math.round(line)} px line`);
  }
  return faults;
}

export function partsBelowOneLine(page) {
  return page.evaluate(partsBelowALine);
}
