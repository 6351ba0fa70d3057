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
  Actions: '.action-row button',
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
