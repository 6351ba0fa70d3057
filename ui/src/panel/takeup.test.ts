import { describe, expect, it } from 'vitest';
import { next, newTask, sendTask, wrong } from './conversation';
import { cancel, nextDisabled } from './frame';
import { startPanel } from './startup';
import { scriptedPanel, settle } from './testing/scripted_backend';
import type { Panel } from './state';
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

  // The settings are read while a model request holds the backend; the user acts meanwhile.
  it.each([
    ['New task', (panel: Panel) => newTask(panel)],
    ['Cancel', (panel: Panel) => cancel(panel)],
    ['a task sent', (panel: Panel) => { panel.state.taskText.value = 'Rename the file'; void sendTask(panel); }],
  ] as const)('leaves alone what the user did with %s before the settings came', async (_name, act) => {
    const { panel, backend } = scriptedPanel();
    backend.hold('get_settings').hold('guide');
    backend.on('current_guidance', { session: SESSION, step: shownStep(), pointer_hidden: false, drawing: true });
    const started = startPanel(panel);
    await settle();
    act(panel);
    const generation = panel.state.generation;
    backend.reply('get_settings', {});
    await started;
    await settle();
    expect(panel.state.generation).toBe(generation);
    expect(panel.state.instruction.value).not.toBe('Click Save');
    expect(panel.state.sessionId.value).not.toBe('session-7');
    expect(panel.state.chat.value.map((e) => e.text)).not.toContain('The panel started again and picked up where you left off.');
  });
});

// A step command still at work when the page starts, as `current_guidance` tells it without waiting,
// and what it answers once the command is done (held until the test releases it).
function workingBackend(atWork: Record<string, unknown>) {
  const { panel, backend } = scriptedPanel();
  let release: (value: unknown) => void = () => {};
  const done = new Promise((resolve) => (release = resolve));
  backend.on('current_guidance', (args: Record<string, unknown>) =>
    args.waitForWork === false ? { session: null, step: null, pointer_hidden: false, drawing: true, at_work: atWork, failure: null } : done,
  );
  return { panel, backend, release };
}

describe('a panel page that starts while a request is at work', () => {
  it('shows it as thinking with Cancel, then takes up its answer', async () => {
    const { panel, backend, release } = workingBackend({ kind: 'guide', task: 'Save the report', is_reply: false });
    await startPanel(panel);
    await settle();
    const s = panel.state;
    expect(s.conversationState.value).toBe('thinking');
    expect(s.timer).not.toBeNull();
    expect(backend.argsOf('current_guidance')).toEqual([{ waitForWork: false }, { waitForWork: true }]);
    release({ session: SESSION, step: shownStep(), pointer_hidden: false, drawing: true, at_work: null, failure: null });
    await settle();
    expect(s.conversationState.value).toBe('guiding');
    expect(s.timer).toBeNull();
    expect([s.stepIndex.value, s.instruction.value, s.sessionId.value]).toEqual([1, 'Click Save', 'session-7']);
    expect(s.chat.value.map((e) => e.text)).toContain('The panel started again and picked up where you left off.');
  });

  it('Cancel cancels it at the backend and its answer is not taken up', async () => {
    const { panel, backend, release } = workingBackend({ kind: 'correction', task: null, reason: 'wrong_instruction', step_index: 0 });
    await startPanel(panel);
    await settle();
    cancel(panel);
    expect(panel.state.conversationState.value).toBe('idle');
    expect(backend.argsOf('cancel_guidance')).toEqual([{ keepStep: false }]);
    release({ session: SESSION, step: shownStep(), pointer_hidden: false, drawing: true, at_work: null, failure: null });
    await settle();
    expect(panel.state.conversationState.value).toBe('idle');
    expect(panel.state.instruction.value).toBe('');
    expect(panel.state.chat.value.map((e) => e.text)).not.toContain('The panel started again and picked up where you left off.');
  });

  const WRONG_INSTRUCTION_NOTE =
    'That instruction was the wrong action for my goal. Reconsider the task and propose a different next step.';

  it.each([
    ['a new task', { kind: 'guide', task: 'Rename the file', is_reply: false }, 'model crashed', 'Rename the file', '⚠️ model crashed'],
    ['a re-query', { kind: 'guide', task: '[User completed: "Click Save"]', is_reply: false, advance: 'next' }, '', '', '⚠️ re-query failed'],
    ['a correction', { kind: 'correction', task: `${WRONG_INSTRUCTION_NOTE} the blue one`, reason: 'wrong_instruction' }, '', 'the blue one', '⚠️ correction failed'],
    ['a Next', { kind: 'next', step_index: 1 }, 'step_index 1 out of range (1)', '', '⚠️ step_index 1 out of range (1)'],
  ])('shows %s that failed meanwhile as it would have, with the typed text back', async (_name, work, error, typed, line) => {
    const { panel, release } = workingBackend(work);
    await startPanel(panel);
    await settle();
    // The new task's session never got an answer: no conversation to take up.
    release({
      session: { ...SESSION, conversation: [] },
      step: null,
      pointer_hidden: false,
      drawing: false,
      at_work: null,
      failure: { work, error, no_target: false },
    });
    await settle();
    const s = panel.state;
    expect(s.conversationState.value).toBe('idle');
    expect(s.failed.value).toBe(true);
    expect(s.taskText.value).toBe(typed);
    expect(s.chat.value.map((e) => e.text)).toContain(line);
    expect(s.sessionId.value).toBe('');
    expect(nextDisabled(panel)).toBe(true);
  });

  it('gives a failed task back in place of a starter the page offered meanwhile', async () => {
    const { panel, release } = workingBackend({ kind: 'guide', task: 'Rename the file' });
    await startPanel(panel);
    await settle();
    panel.state.taskText.value = 'Show me around Files';
    panel.state.taskPrefilled.value = true;
    release({ session: null, step: null, pointer_hidden: false, drawing: false, at_work: null, failure: { work: { kind: 'guide', task: 'Rename the file' }, error: 'boom', no_target: false } });
    await settle();
    expect([panel.state.taskText.value, panel.state.taskPrefilled.value]).toEqual(['Rename the file', false]);
  });

  it('puts the step on show back for a follow-up that failed over it', async () => {
    const { panel, backend, release } = workingBackend({ kind: 'guide', task: 'and then?', is_reply: true });
    await startPanel(panel);
    await settle();
    const work = { kind: 'guide', task: 'and then?', is_reply: true };
    release({ session: SESSION, step: shownStep(), pointer_hidden: false, drawing: false, at_work: null, failure: { work, error: 'stream_stalled', no_target: false } });
    await settle();
    const s = panel.state;
    expect([s.conversationState.value, s.instruction.value, s.taskText.value]).toEqual(['guiding', 'Click Save', 'and then?']);
    expect(s.chat.value.map((e) => e.text)).toContain('⚠️ The AI stopped partway through its answer, twice in a row. Please try again.');
    expect(backend.commands()).toContain('restore_overlay');
  });

  it('offers the screen for a task that found no window, with the task back', async () => {
    const { panel, release } = workingBackend({ kind: 'guide', task: 'Rename the file' });
    await startPanel(panel);
    await settle();
    release({ session: null, step: null, pointer_hidden: false, drawing: false, at_work: null, failure: { work: { kind: 'guide', task: 'Rename the file' }, error: '', no_target: true } });
    await settle();
    expect(panel.state.noTargetRetry.value).not.toBeNull();
    expect(panel.state.taskText.value).toBe('Rename the file');
    expect(panel.state.chat.value.map((e) => e.text)).toContain('🖥️ No app window was open, so there was nothing to look at.');
  });
});
