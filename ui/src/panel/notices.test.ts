import { beforeEach, describe, expect, it } from 'vitest';
import { noticesOnShow } from './notices';
import type { Panel } from './state';
import { scriptedPanel } from './testing/scripted_backend';

// What the crowded panel counts in its one line of notices is what the panel would show: each notice
// counts only while its own component would draw it.

let panel: Panel;

beforeEach(() => {
  ({ panel } = scriptedPanel());
  const s = panel.state;
  s.steps.value = [{ instruction: 'Press Alt+F4.', target_text: 'Close' }, { instruction: 'Open the menu.' }];
  s.stepIndex.value = 0;
  s.instruction.value = 'Press Alt+F4.';
  s.conversationState.value = 'guiding';
});

describe('the notices on show', () => {
  it('lists every notice in the order the panel shows them, top to bottom', () => {
    const s = panel.state;
    s.stale.value = true;
    s.behindPanel.value = true;
    panel.hotkeys.heldKeyBanner.value = { stepIndex: 0, instruction: 'Press Alt+F4.', names: ['Alt+F4'] };
    s.failed.value = true;
    s.chat.value = [{ id: 1, role: 'system', text: '⚠️ The step could not be loaded.' }];
    s.noTargetRetry.value = async () => {};
    panel.chrome.pinnedWindow.value = 7;
    panel.addon.state.value = 'offer';
    expect(noticesOnShow(panel)).toEqual(['stale', 'heldKey', 'miss', 'failure', 'noTarget', 'pinGone', 'addon']);
    // A covered target says so instead of the missing pointer.
    s.occluded.value = true;
    expect(noticesOnShow(panel)).toEqual(['stale', 'heldKey', 'occluded', 'failure', 'noTarget', 'pinGone', 'addon']);
  });

  it.each([
    ['the stale notice while the next answer is thought about', (p: Panel) => {
      p.state.stale.value = true;
      p.state.conversationState.value = 'thinking';
    }],
    ['the held key of another step', (p: Panel) => {
      p.hotkeys.heldKeyBanner.value = { stepIndex: 1, instruction: 'Open the menu.', names: ['Alt+F4'] };
    }],
    ['a failure followed by another line', (p: Panel) => {
      p.state.failed.value = true;
      p.state.chat.value = [{ id: 1, role: 'system', text: '⚠️ Failed.' }, { id: 2, role: 'user', text: 'And now?' }];
    }],
    ['the step box\'s notices without a step on show', (p: Panel) => {
      p.state.occluded.value = true;
      p.state.instruction.value = '';
    }],
  ])('leaves out %s', (_what, arrange) => {
    panel.state.located.value = { bbox: { x: 0, y: 0, width: 10, height: 10 }, name: 'Close', role: 'button', confidence: 1 };
    arrange(panel);
    expect(noticesOnShow(panel)).toEqual([]);
  });
});
