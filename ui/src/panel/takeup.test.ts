import { describe, expect, it } from 'vitest';
import { next, sendTask, wrong } from './conversation';
import { startPanel } from './startup';
import { scriptedPanel, settle } from './testing/scripted_backend';
import type { StepResponse } from './types';

const SESSION = {
  id: 'session-7',
  task_description: 'Save the report',
  plan_outline: ['Open the menu', 'Save'],
  plan_completed_count: 1,
  conversation: [
    { role: 'user', content: 'Save the report' },
    { role: 'assistant', content: 'Open the File menu' },
  ],
};

const shownStep = (patch: Partial<StepResponse> = {}): StepResponse => ({
  ok: true,
  session_id: 'session-7',
  request_id: 'request-3',
  steps: [{ instruction: 'Open the File menu', target_text: 'File' }, { instruction: 'Click Save', target_text: 'Save' }],
  step_index: 1,
  instruction: 'Click Save',
  located: { bbox: { x: 10, y: 20, width: 30, height: 40 }, name: 'Save', role: 'push button', confidence: 0.9 },
  needs_input: false,
  goal: 'Save the report',
  plan_outline: ['Open the menu', 'Save'],
  plan_completed_count: 1,
  model: 'llava',
  ...patch,
});

// A panel page started while the backend holds `guidance` (what `current_guidance` answers).
async function restarted(guidance: unknown) {
  const { panel, backend } = scriptedPanel();
  backend.on('current_guidance', guidance);
  await startPanel(panel);
  await settle();
  return { panel, backend };
}

describe('a panel page that starts again', () => {
  it('takes up the conversation, the plan and the step on show, and Next and Wrong go on from there', async () => {
    const { panel, backend } = await restarted({ session: SESSION, step: shownStep(), pointer_hidden: false, drawing: true });
    const s = panel.state;
    expect(s.conversationState.value).toBe('guiding');
    expect([s.stepIndex.value, s.steps.value.length, s.instruction.value]).toEqual([1, 2, 'Click Save']);
    expect([s.sessionId.value, s.requestId.value, s.goal.value, s.planCompletedCount.value]).toEqual([
      'session-7', 'request-3', 'Save the report', 1,
    ]);
    expect(s.located.value?.name).toBe('Save');
    expect(s.pointerHidden.value).toBe(false);
    expect(s.lastTaskText.value).toBe('Save the report');
    // The session's turns come first, then the start's own lines and the note that it took up.
    const lines = s.chat.value.map((e) => [e.role, e.text]);
    expect(lines.slice(0, 2)).toEqual([
      ['user', 'Save the report'],
      ['ai', 'Open the File menu'],
    ]);
    expect(lines.slice(2)).toEqual(
      expect.arrayContaining([
        ['system', 'Korivane ready — using Managed (Regular)'],
        ['system', 'The panel started again and picked up where you left off.'],
      ]),
    );
    expect(lines).toHaveLength(4);
    expect(backend.commands()).not.toContain('clear_overlay');

    // Wrong offers the reasons of a located step; Next past the last stored step asks the model.
    await wrong(panel);
    expect(s.wrongMenuOpen.value).toBe(true);
    s.wrongMenuOpen.value = false;
    backend.on('guide', shownStep({ steps: [{ instruction: 'Close the dialog' }], step_index: 0, instruction: 'Close the dialog' }));
    await next(panel);
    expect(backend.argsOf('guide').at(-1)).toMatchObject({ task: '[User completed: "Click Save"]', advance: 'next' });
    expect(s.instruction.value).toBe('Close the dialog');
  });

  it('goes on to the next stored step with Next', async () => {
    const { panel, backend } = await restarted({ session: SESSION, step: shownStep({ step_index: 0, instruction: 'Open the File menu' }), pointer_hidden: false, drawing: true });
    backend.on('next_step', shownStep());
    await next(panel);
    expect(backend.argsOf('next_step')).toEqual([{ stepIndex: 1 }]);
    expect(panel.state.stepIndex.value).toBe(1);
  });

  it('keeps a pointer away that the user took away, and takes up a question as a question', async () => {
    const hidden = await restarted({ session: SESSION, step: shownStep(), pointer_hidden: true, drawing: false });
    expect(hidden.panel.state.pointerHidden.value).toBe(true);
    expect(hidden.backend.commands()).not.toContain('clear_overlay');
    const question = await restarted({
      session: SESSION,
      step: shownStep({ steps: [], step_index: 0, instruction: 'Which file?', needs_input: true, located: null }),
      pointer_hidden: false,
      drawing: false,
    });
    expect(question.panel.state.conversationState.value).toBe('needs_input');
    expect(question.panel.state.instruction.value).toBe('Which file?');
  });

  it('with no step to take up, clears a drawing still on the overlay and says why', async () => {
    const { panel, backend } = await restarted({ session: SESSION, step: null, pointer_hidden: false, drawing: true });
    expect(backend.commands()).toContain('clear_overlay');
    expect(panel.state.conversationState.value).toBe('idle');
    expect(panel.state.sessionId.value).toBe('session-7');
    expect(panel.state.chat.value.map((e) => e.text)).toContain(
      'The panel started again and could not pick up the step on show, so its pointer was cleared. Ask again to carry on.',
    );
  });

  it('clears the overlay and says why when the backend cannot say what is on show', async () => {
    const { panel, backend } = scriptedPanel();
    backend.fail('current_guidance', 'it broke');
    await startPanel(panel);
    await settle();
    expect(backend.commands()).toContain('clear_overlay');
    expect(panel.state.chat.value.some((e) => e.text.includes('could not pick up the step on show'))).toBe(true);
  });

  it('changes nothing on a first start, when the backend holds nothing', async () => {
    const { panel, backend } = await restarted({ session: null, step: null, pointer_hidden: false, drawing: false });
    expect(backend.commands()).not.toContain('clear_overlay');
    expect(panel.state.conversationState.value).toBe('idle');
    expect(panel.state.chat.value.map((e) => e.text)).toEqual(['Korivane ready — using Managed (Regular)']);
  });

  it('leaves a task the user sent while the backend was still answering as it is', async () => {
    const { panel, backend } = scriptedPanel();
    backend.hold('current_guidance');
    await startPanel(panel);
    backend.on('guide', shownStep({ session_id: 'session-8', steps: [{ instruction: 'Type a name' }], step_index: 0, instruction: 'Type a name' }));
    panel.state.taskText.value = 'Rename the file';
    await sendTask(panel);
    backend.reply('current_guidance', { session: SESSION, step: shownStep(), pointer_hidden: false, drawing: true });
    await settle();
    expect(panel.state.sessionId.value).toBe('session-8');
    expect(panel.state.instruction.value).toBe('Type a name');
    expect(backend.commands()).not.toContain('clear_overlay');
  });
});
