// What a small panel window must never do to its user, read from the page as it stands: the title
// bar, the task box, the main button, the action row and the footer (unless it waits for room)
// wholly inside the window and unclipped; every other control the user can reach either wholly visible or inside an area that
// scrolls and shows at least a line or two of it; the goal card whole (when it has not given way); the step's text (a question
// included) showing at least two lines; no part a sliver of less than a line (panel_sight.mjs). Used by the drives that fill
// the panel with banners.
import assert from 'node:assert/strict';
import { partsBelowOneLine } from './panel_sight.mjs';

// In the page. Returns one sentence per fault.
function panelLayoutFaults() {
  const faults = [];
  const card = document.querySelector('.panel-card');
  if (!card) return ['no panel card'];
  const view = { top: 0, left: 0, bottom: window.innerHeight, right: window.innerWidth };
  const rectOf = (el) => {
    const r = el.getBoundingClientRect();
    return { top: r.top, left: r.left, bottom: r.bottom, right: r.right };
  };
  const intersect = (a, b) => ({
    top: Math.max(a.top, b.top), left: Math.max(a.left, b.left), bottom: Math.min(a.bottom, b.bottom), right: Math.min(a.right, b.right),
  });
  const height = (r) => Math.max(0, r.bottom - r.top);
  const clips = (el) => {
    const style = getComputedStyle(el);
    return style.overflowX !== 'visible' || style.overflowY !== 'visible';
  };
  // The area inside an element's borders, where its clipping applies.
  const paddingBox = (el) => {
    const r = el.getBoundingClientRect();
    return { top: r.top + el.clientTop, left: r.left + el.clientLeft, bottom: r.top + el.clientTop + el.clientHeight, right: r.left + el.clientLeft + el.clientWidth };
  };
  // The part of the element the user sees, after the window and every clipping ancestor.
  const visiblePart = (el) => {
    let seen = intersect(rectOf(el), view);
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      if (clips(a)) seen = intersect(seen, paddingBox(a));
    }
    return seen;
  };
  const scrolls = (el) => {
    const y = getComputedStyle(el).overflowY;
    return (y === 'auto' || y === 'scroll') && el.scrollHeight > el.clientHeight + 1;
  };
  const scrollerOf = (el) => {
    for (let a = el.parentElement; a && a !== card; a = a.parentElement) if (scrolls(a)) return a;
    return null;
  };
  const name = (el) => {
    const text = (el.getAttribute('aria-label') || el.textContent || el.getAttribute('placeholder') || '').trim().replace(/\s+/g, ' ');
    return `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}.${[...el.classList].join('.')} "${text.slice(0, 40)}"`;
  };
  const whole = (el) => {
    const r = rectOf(el);
    const seen = visiblePart(el);
    return Math.abs(seen.top - r.top) < 1 && Math.abs(seen.bottom - r.bottom) < 1 && Math.abs(seen.left - r.left) < 1 && Math.abs(seen.right - r.right) < 1;
  };
  const where = (el) => {
    const r = rectOf(el);
    return `${Math.round(r.top)}–${Math.round(r.bottom)} × ${Math.round(r.left)}–${Math.round(r.right)}`;
  };

  if (card.scrollTop !== 0) faults.push(`the panel card is scrolled by ${card.scrollTop} px`);

  // The footer may wait for room in the smallest windows; when it shows, it is whole.
  const essentials = { 'title bar': '.title-bar', 'task box': '#task-box', 'main button': '.task-row > .primary', 'action row': '.action-row', footer: '.footer' };
  for (const [label, selector] of Object.entries(essentials)) {
    const el = card.querySelector(selector);
    if (label === 'footer' && el && el.getClientRects().length === 0) continue;
    if (!el) faults.push(`no ${label}`);
    else if (scrollerOf(el)) faults.push(`the ${label} lies in an area that scrolls`);
    else if (!whole(el) || height(rectOf(el)) === 0) faults.push(`the ${label} lies at ${where(el)}, not wholly in sight`);
  }

  const controls = card.querySelectorAll('button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])');
  for (const el of controls) {
    if (el.closest('[inert]') || el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden') continue;
    const scroller = scrollerOf(el);
    if (!scroller) {
      if (!whole(el)) faults.push(`${name(el)} at ${where(el)} is cut off`);
      continue;
    }
    // Reachable by scrolling, as long as the area shows a few lines and the control fits across it.
    const shown = height(visiblePart(scroller));
    if (!whole(scroller)) faults.push(`the scrolling area around ${name(el)} is cut off at ${where(scroller)}`);
    else if (shown < Math.min(32, scroller.scrollHeight) - 1) faults.push(`the scrolling area around ${name(el)} shows ${shown} px`);
    const r = rectOf(el);
    const across = paddingBox(scroller);
    if (r.left < across.left - 1 || r.right > across.right + 1) faults.push(`${name(el)} sticks out of its scrolling area sideways`);
  }

  const goal = card.querySelector('.goal-card');
  if (goal && goal.getClientRects().length > 0) {
    if (!whole(goal)) faults.push(`the goal card at ${where(goal)} is cut off`);
    const text = goal.querySelector('.goal-text');
    if (text && (rectOf(text).bottom > rectOf(goal).bottom + 0.5 || rectOf(text).top < rectOf(goal).top - 0.5)) faults.push('the goal card cuts its text');
  }

  const instruction = card.querySelector('.step-box .instruction');
  if (instruction) {
    // At the top of the step box (the focus may have scrolled it to the Wrong menu since).
    const box = instruction.closest('.step-box');
    const lines = 2 * parseFloat(getComputedStyle(instruction).lineHeight);
    const fromTop = rectOf(instruction).top - paddingBox(box).top + box.scrollTop;
    const room = Math.min(height(visiblePart(box)), box.clientHeight) - fromTop;
    if (room < Math.min(lines, height(rectOf(instruction))) - 1) faults.push(`only ${Math.round(room)} px of the step's text can be in sight`);
  }
  return faults;
}

export async function layoutFaults(page) {
  return page.evaluate(panelLayoutFaults);
}

// Checks the panel as it stands, and once more with the focus in the task box: focusing it must not
// scroll anything out of sight. No part on show may be a sliver of less than a line either.
export async function assertPanelFits(page, what) {
  const faults = async () => [...(await layoutFaults(page)), ...(await partsBelowOneLine(page))];
  // The task box takes its height from what was typed after the render that showed the text.
  await page.evaluate(() => new Promise((settled) => requestAnimationFrame(() => requestAnimationFrame(settled))));
  assert.deepEqual(await faults(), [], what);
  await page.locator('#task-box').focus();
  assert.deepEqual(await faults(), [], `${what}, the task box focused`);
}
