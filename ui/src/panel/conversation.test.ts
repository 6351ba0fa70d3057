import { beforeEach, describe, expect, it } from 'vitest';
import {
  chooseReason,
  dismissNoTarget,
  guideOnScreen,
  pickAnApp,
  metaLine,
  newTask,
  next,
  reanalyse,
  send,
  sendTask,
  wrong,
  wrongReasons,
  type WrongReason,
} from './conversation';
import { tick } from './autopilot';
import { cancel, hidePointer } from './frame';
import { applyLanguage } from './i18n';
import { startPanel } from './startup';
import { acceptPrivacyNotice } from './about/privacy';
import type { Panel } from './state';
import { ScriptedBackend, scriptedPanel, settle } from './testing/scripted_backend';
import type { DisplayInfo, FeedbackPayload, StepResponse } from './types';

const box = (x: number) => ({ x, y: 10, width: 40, height: 20 });

const reply = (patch: Partial<StepResponse> = {}): StepResponse => ({
  ok: true,
  session_id: 'sess-1234567890',
  request_id: 'req-1',
  steps: [
    { instruction: 'Click File', target_text: 'File' },
    { instruction: 'Click Save', target_text: 'Save', clipboard: null },
  ],
  instruction: 'Click File',
  located: { bbox: box(100), name: 'File', role: 'menu item', confidence: 0.93 },
  locate_trace: { final_decision: { kind: 'hit_a11y' } },
  needs_input: false,
  model: 'model-a',
  input_tokens: 1234,
  output_tokens: 56,
  chat_thumb_b64: 'AAAA',
  ...patch,
});

const chatOf = (panel: Panel) => panel.state.chat.value.map((e) => [e.role, e.text]);
const feedbackOf = (backend: ScriptedBackend) =>
  backend.argsOf('submit_feedback').map((args) => args.payload as FeedbackPayload);

let panel: Panel;
let backend: ScriptedBackend;

beforeEach(() => {
  applyLanguage('en', 'en-US');
  ({ panel, backend } = scriptedPanel());
  panel.state.version.value = '1.2.3';
});

// A panel showing the first step of a two-step plan.
async function guiding(patch: Partial<StepResponse> = {}) {
  backend.on('guide', reply(patch));
  panel.state.taskText.value = '  Save my file ';
  await send(panel);
  backend.calls = [];
  panel.state.chat.value = [];
}

describe('sending a task', () => {
  it('asks the model, streams into thinking and shows the reply as a step', async () => {
    backend.hold('guide');
    panel.state.taskText.value = '  Save my file ';
    const sent = send(panel);
    expect(panel.state.conversationState.value).toBe('thinking');
    expect(panel.state.taskText.value).toBe('');
    expect(backend.argsOf('guide')).toEqual([{ task: 'Save my file', isReply: false }]);
    expect(backend.commands()[0]).toBe('focus_target_window');
    backend.reply('guide', reply());
    await sent;
    expect(panel.state.conversationState.value).toBe('guiding');
    expect(panel.state.instruction.value).toBe('Click File');
    expect(panel.state.sessionId.value).toBe('sess-1234567890');
    expect(chatOf(panel)).toEqual([
      ['user', 'Save my file'],
      ['ai', 'Click File'],
    ]);
    expect(panel.state.chat.value[0].thumb).toEqual({ jpegBase64: 'AAAA', requestId: 'req-1' });
    expect(panel.state.chat.value[1].meta).toBe('menu item · 93% · File · model-a · 1.2k in · 56 out');
    expect(backend.argsOf('speak')).toEqual([
      { text: 'Click File', lang: 'auto', requestHint: 'Save my file', fallbackLocale: 'en-US' },
    ]);
  });

  it('sends a task typed while guiding as a reply, and nothing for an empty box', async () => {
    await guiding();
    panel.state.taskText.value = '   ';
    await send(panel);
    expect(backend.calls).toEqual([]);
    panel.state.taskText.value = 'and then?';
    await send(panel);
    expect(backend.argsOf('guide')).toEqual([{ task: 'and then?', isReply: true }]);
  });

  it('sends the "request" feedback row describing the reply', async () => {
    panel.state.targetInfo.value = { hwnd: 5, rect: box(0), app_name: 'Writer', exe_name: 'WINWORD.EXE' };
    backend.on('guide', reply());
    panel.state.taskText.value = 'Save my file';
    await send(panel);
    expect(feedbackOf(backend)).toEqual([
      {
        kind: 'request',
        note: null,
        app_version: '1.2.3',
        provider: 'managed',
        model: 'model-a',
        task_prompt: 'Save my file',
        instruction: null,
        target_text: 'File',
        located: true,
        locate_role: 'menu item',
        locate_conf: 0.93,
        app_window: 'Word',
        session_id: 'sess-1234567890',
        request_id: 'req-1',
      },
    ]);
  });

  it.each([
    ['a failed reply with a code', { ok: false, error: 'insufficient_coins' }, '⚠️ Not enough coins for this quality tier. Buy more to continue.'],
    ['a failed reply without a code', { ok: false, error: '' }, '⚠️ guide failed'],
    ['a failed reply with a sentence', { ok: false, error: 'The capture failed.' }, '⚠️ The capture failed.'],
  ])('%s restores the state and the text and warns', async (_, failure, line) => {
    await guiding();
    backend.on('guide', failure);
    panel.state.taskText.value = 'follow up';
    await send(panel);
    expect(panel.state.conversationState.value).toBe('guiding');
    expect(panel.state.failed.value).toBe(true);
    expect(panel.state.taskText.value).toBe('follow up');
    expect(chatOf(panel).at(-1)).toEqual(['system', line]);
    expect(feedbackOf(backend).map((row) => row.kind)).toEqual(['request']);
  });

  it('shows a refusal unchanged and still sends the request row', async () => {
    backend.fail('guide', 'No active session to continue');
    panel.state.taskText.value = 'hello';
    await send(panel);
    expect(panel.state.conversationState.value).toBe('idle');
    expect(chatOf(panel).at(-1)).toEqual(['system', '⚠️ No active session to continue']);
    expect(feedbackOf(backend)).toMatchObject([{ kind: 'request', session_id: null, request_id: null, located: false }]);
  });
});

describe('before the privacy notice is acknowledged', () => {
  it.each([
    ['the notice was never acknowledged', () => undefined],
    // The notice check runs after the build kind is known; a slow answer must not open a gap.
    ['the build kind has not answered yet', (b: ScriptedBackend) => (b.hold('is_packaged'), () => b.reply('is_packaged', false))],
    ['the acknowledgement cannot be read', (b: ScriptedBackend) => void (b.store.broken = true)],
  ])('%s: neither Send, Next nor Wrong sends the screen anywhere', async (_name, arrange) => {
    ({ panel, backend } = scriptedPanel({ privacy: 'unread' }));
    const answerBuildKind = arrange(backend);
    backend.on('guide', reply());
    const starting = startPanel(panel);
    await settle();
    panel.state.taskText.value = 'Save my file';
    await send(panel);
    await next(panel);
    await wrong(panel);
    expect(backend.commands().filter((c) => ['guide', 'next_step', 'send_correction'].includes(c))).toEqual([]);
    expect([panel.state.conversationState.value, panel.state.taskText.value]).toEqual(['idle', 'Save my file']);
    answerBuildKind?.();
    await starting;
    expect(panel.about.privacyShown.value).toBe(true);
    acceptPrivacyNotice(panel);
    await send(panel);
    expect(backend.argsOf('guide')).toEqual([{ task: 'Save my file', isReply: false }]);
  });
});

describe('a failed request', () => {
  const STALLED = '⚠️ error reading response body: operation timed out';
  // The answer streams part of a step and then stalls until the request gives up.
  async function stalls(start: () => Promise<void>, fail: () => void) {
    const pending = start();
    await settle();
    backend.emit('stream_chunk', { delta: "Click the 'Sans Regular' ", steps_seen: 1 });
    backend.emit('stream_chunk', { delta: 'font button', steps_seen: 1 });
    expect(panel.state.instruction.value).toBe("Click the 'Sans Regular' font button");
    backend.calls = [];
    fail();
    await pending;
  }
  const overlayCalls = () => backend.commands().filter((c) => c === 'clear_overlay' || c === 'restore_overlay');

  beforeEach(async () => {
    acceptPrivacyNotice(panel);
    await startPanel(panel);
  });

  it('with no earlier step clears the half-streamed instruction from the panel and the overlay', async () => {
    backend.hold('guide');
    panel.state.taskText.value = 'Change the font';
    await stalls(() => send(panel), () => backend.refuse('guide', 'error reading response body: operation timed out'));
    expect(panel.state.conversationState.value).toBe('idle');
    expect(panel.state.instruction.value).toBe('');
    expect(overlayCalls()).toEqual(['clear_overlay']);
    expect(chatOf(panel).at(-1)).toEqual(['system', STALLED]);
  });

  it.each([
    ['a follow-up', () => send(panel), 'guide'],
    ['a correction', () => chooseReason(panel, 'wrong_instruction'), 'send_correction'],
  ] as const)('in "guiding", %s that fails puts the step back in the panel and the overlay', async (_name, start, command) => {
    await guiding();
    backend.hold(command);
    panel.state.taskText.value = 'and the size';
    await stalls(start, () => backend.refuse(command, 'error reading response body: operation timed out'));
    expect(panel.state.conversationState.value).toBe('guiding');
    expect(panel.state.instruction.value).toBe('Click File');
    expect(overlayCalls()).toEqual(['restore_overlay']);

    // The step is whole again: Wrong opens its menu and the next Send is a follow-up.
    backend.on('guide', reply({ instruction: 'Click Format' }));
    panel.state.taskText.value = 'try again';
    await send(panel);
    expect(backend.argsOf('send_correction')).toEqual([]);
    expect(backend.argsOf('guide')).toEqual([{ task: 'try again', isReply: true }]);
  });

  it.each([
    ['a follow-up', () => send(panel), 'guide'],
    ['a correction', () => chooseReason(panel, 'wrong_instruction'), 'send_correction'],
  ] as const)('%s failing after the pointer was cleared mid-answer leaves nothing of it on the overlay', async (_name, start, command) => {
    await guiding();
    backend.hold(command);
    panel.state.taskText.value = 'and the size';
    await stalls(start, () => {
      // The right-click menu's "Clear pointer & caption"; the backend goes on captioning each chunk.
      hidePointer(panel);
      backend.emit('stream_chunk', { delta: ' in the toolbar', steps_seen: 1 });
      backend.calls = [];
      backend.refuse(command, 'error reading response body: operation timed out');
    });
    expect([panel.state.conversationState.value, panel.state.pointerHidden.value]).toEqual(['guiding', true]);
    expect(overlayCalls()).toEqual(['clear_overlay']);
  });

  it('a reply that is not ok restores the step too', async () => {
    await guiding();
    backend.hold('guide');
    panel.state.taskText.value = 'and the size';
    await stalls(() => send(panel), () => backend.reply('guide', { ok: false, error: 'stream_stalled' }));
    expect(panel.state.instruction.value).toBe('Click File');
    expect(overlayCalls()).toEqual(['restore_overlay']);
  });
});

describe('one request at a time', () => {
  it.each([
    ['Send (the task box, the answer box, the icon\'s chat)', () => send(panel)],
    ['Next', () => next(panel)],
    ['Wrong', () => wrong(panel)],
    ['Re-analyse', () => reanalyse(panel, 'stale')],
  ])('%s while Next runs sends nothing, and when Next fails the step is back', async (_name, second) => {
    await guiding();
    backend.hold('next_step');
    const first = next(panel);
    await settle();
    panel.state.taskText.value = 'and the size';
    await second();
    expect(backend.commands().filter((c) => ['guide', 'next_step', 'send_correction'].includes(c))).toEqual(['next_step']);
    expect(panel.state.taskText.value).toBe('and the size');
    backend.refuse('next_step', 'the window closed');
    await first;
    const s = panel.state;
    expect([s.conversationState.value, s.instruction.value, s.stepIndex.value, s.timer]).toEqual(['guiding', 'Click File', 0, null]);
  });
});

describe('stale replies', () => {
  it('Cancel drops the late reply: no line, no step, and the next request works', async () => {
    backend.hold('guide');
    panel.state.taskText.value = 'first';
    const first = send(panel);
    cancel(panel);
    expect(panel.state.conversationState.value).toBe('idle');
    backend.reply('guide', reply());
    await first;
    expect(chatOf(panel)).toEqual([['user', 'first']]);
    expect(panel.state.steps.value).toEqual([]);
    expect(panel.state.chat.value[0].thumb).toBeUndefined();
    expect(feedbackOf(backend).map((row) => row.kind)).toEqual(['request']);

    backend.on('guide', reply({ instruction: 'Second try' }));
    panel.state.taskText.value = 'second';
    await send(panel);
    expect(panel.state.conversationState.value).toBe('guiding');
    expect(chatOf(panel).at(-1)).toEqual(['ai', 'Second try']);
  });

  it('a late reply of a cancelled request leaves the new request thinking with its timer running', async () => {
    backend.hold('guide');
    panel.state.taskText.value = 'first';
    const first = send(panel);
    cancel(panel);
    panel.state.taskText.value = 'second';
    const second = send(panel);
    backend.reply('guide', reply());
    await first;
    expect(panel.state.conversationState.value).toBe('thinking');
    expect(panel.state.timer).not.toBeNull();
    backend.reply('guide', reply({ instruction: 'For the second' }));
    await second;
    expect(panel.state.instruction.value).toBe('For the second');
  });

  it('Cancel during a correction keeps the correction line and stays idle', async () => {
    await guiding();
    backend.hold('send_correction');
    const correction = chooseReason(panel, 'wrong_instruction');
    await settle();
    cancel(panel);
    backend.reply('send_correction', reply({ instruction: 'Other step' }));
    await correction;
    expect(panel.state.conversationState.value).toBe('idle');
    expect(chatOf(panel)).toEqual([['correction', 'Wrong instruction — Re-analysing…']]);
    expect(panel.state.instruction.value).toBe('');
  });
});

describe('Next', () => {
  it('shows the next stored step without a model request and sends "worked"', async () => {
    await guiding();
    backend.on('next_step', reply({ instruction: 'Click Save', located: null }));
    await next(panel);
    expect(backend.argsOf('next_step')).toEqual([{ stepIndex: 1 }]);
    expect(backend.argsOf('guide')).toEqual([]);
    expect(panel.state.stepIndex.value).toBe(1);
    expect(panel.state.previousInstruction.value).toBe('Click File');
    expect(feedbackOf(backend).map((row) => [row.kind, row.instruction])).toEqual([['worked', null]]);
    expect(chatOf(panel)).toEqual([['ai', 'Click Save']]);
  });

  it('on the last step reports the completion, and names what was clicked', async () => {
    await guiding({ steps: [{ instruction: 'Click File', target_text: 'File' }] });
    backend.on('guide', reply({ last_click: 'Save button' }));
    await next(panel, 'autopilot');
    expect(backend.argsOf('guide')).toEqual([{ task: '[User completed: "Click File"]', isReply: false, advance: 'autopilot' }]);
    expect(chatOf(panel)[0]).toEqual(['completed', '✓ You clicked Save button']);
    expect(feedbackOf(backend).map((row) => row.kind)).toEqual(['worked_auto']);
  });

  it('in needs_input skips the question', async () => {
    await guiding({ needs_input: true, instruction: 'Which file?', steps: [] });
    backend.hold('guide');
    const pending = next(panel);
    const [args] = backend.argsOf('guide');
    expect(args.isReply).toBe(false);
    expect(args.advance).toBeNull();
    expect(String(args.task)).toMatch(/^\[The user did not answer your question: "Which file\?" — they pressed Next to move on\./);
    expect(chatOf(panel)).toEqual([['system', '↷ Skipped the question — re-analysing…']]);
    backend.reply('guide', reply());
    await pending;
  });

  it('with nothing shown asks about the current screen', async () => {
    panel.state.sessionId.value = 'sess';
    await next(panel);
    expect(backend.argsOf('guide')).toEqual([{ task: '', isReply: false, advance: null }]);
    expect(chatOf(panel)[0]).toEqual(['system', 'Re-analysing…']);
  });

  it('is ignored while thinking, and a refusal keeps the plan for another try', async () => {
    await guiding();
    backend.fail('next_step', 'step_index 1 out of range (1)');
    panel.state.conversationState.value = 'thinking';
    await next(panel);
    expect(backend.calls).toEqual([]);
    panel.state.conversationState.value = 'guiding';
    await next(panel);
    expect(panel.state.conversationState.value).toBe('guiding');
    expect(panel.state.failed.value).toBe(true);
    expect(panel.state.steps.value).toHaveLength(2);
    expect(chatOf(panel).at(-1)).toEqual(['system', '⚠️ step_index 1 out of range (1)']);
  });

  it('an empty plan after a plan sends one "task_complete" row; Next then asks the model again', async () => {
    await guiding({ steps: [{ instruction: 'Click File', target_text: 'File' }] });
    backend.on('guide', reply({ steps: [], instruction: 'All done!' }));
    await next(panel);
    expect(feedbackOf(backend).map((row) => row.kind)).toEqual(['worked', 'task_complete']);
    expect(panel.state.conversationState.value).toBe('guiding');
    expect(panel.state.steps.value).toEqual([]);
    backend.calls = [];
    await next(panel);
    expect(backend.argsOf('guide')).toEqual([{ task: '[User completed: "All done!"]', isReply: false, advance: 'next' }]);
  });
});

describe('the Wrong menu', () => {
  it.each([
    ['located', {}, ['wrong_instruction', 'wrong_spot', 'already_done']],
    ['not located', { located: null }, ['wrong_instruction', 'not_found', 'already_done']],
    ['a hint', { located: null, hint_shown: true }, ['wrong_instruction', 'wrong_spot', 'not_found', 'already_done']],
  ])('offers the reasons that fit a step that is %s', async (_, patch, reasons) => {
    await guiding(patch);
    await wrong(panel);
    expect(panel.state.wrongMenuOpen.value).toBe(true);
    expect(wrongReasons(panel)).toEqual(reasons);
    expect(backend.calls).toEqual([]);
  });

  it('outside "guiding" Wrong sends a correction at once', async () => {
    panel.state.conversationState.value = 'needs_input';
    backend.on('send_correction', reply());
    await wrong(panel);
    expect(backend.argsOf('send_correction')).toEqual([{ note: null, avoidBboxes: null, reason: null, stepIndex: 0 }]);
    expect(chatOf(panel)[0]).toEqual(['correction', 'Wrong — Re-analysing…']);
  });

  it('Wrong spot on an OCR hit relocates first, avoiding the rejected box, without a model request', async () => {
    await guiding({ locate_trace: { final_decision: { kind: 'hit_ocr' } } });
    backend.on('retry_locate', reply({ located: { bbox: box(300), name: 'File', role: 'text', confidence: 0.7 }, candidates: null }));
    await chooseReason(panel, 'wrong_spot');
    expect(backend.argsOf('retry_locate')).toEqual([{ stepIndex: 0, avoidBboxes: [{ bbox: box(100), target: 'File' }], requestId: 'req-1' }]);
    expect(backend.argsOf('send_correction')).toEqual([]);
    expect(panel.state.located.value?.bbox).toEqual(box(300));
    expect(panel.state.conversationState.value).toBe('guiding');
    expect(chatOf(panel).at(-1)?.[1]).toMatch(/^That was likely the pointer's mistake, not the AI's answer — moved to the next-best match/);
    expect(feedbackOf(backend).map((row) => [row.kind, row.instruction, row.note])).toEqual([['wrong_spot', 'Click File', null]]);
  });

  it.each<[string, WrongReason, Partial<StepResponse>, Partial<StepResponse> | 'refuse', string | null, boolean]>([
    ['two spots marked', 'wrong_spot', {}, { located: { bbox: box(1), name: 'a', role: 'b', confidence: 1 }, candidates: [box(1), box(2)] }, "That was likely the pointer's mistake, not the AI's answer — I've marked the 2 most likely spots (① is my best guess, no AI request used). Just click the one you meant. Still wrong? Press ✗ Wrong to ask the AI.", false],
    ['found on a second look', 'not_found', { located: null }, { located: { bbox: box(1), name: 'a', role: 'b', confidence: 1 } }, 'Took a second look and found it this time (no AI request used). Not right? Press ✗ Wrong again to re-ask the AI.', false],
    ['no other match', 'wrong_spot', {}, { located: null }, 'No other match for that target on screen — asking the AI to reconsider…', true],
    ['a refused relocation', 'not_found', { located: null }, 'refuse', null, true],
  ])('relocation with %s', async (_, reason, step, relocated, line, corrects) => {
    await guiding(step);
    if (relocated === 'refuse') backend.fail('retry_locate', 'step_index 0 out of range (0)');
    else backend.on('retry_locate', reply(relocated));
    backend.on('send_correction', reply({ instruction: 'Look again' }));
    await chooseReason(panel, reason);
    if (line) expect(chatOf(panel)).toContainEqual(['system', line]);
    expect(backend.argsOf('send_correction').length).toBe(corrects ? 1 : 0);
  });

  it('Wrong spot while candidates are marked goes straight to the model with the candidate boxes', async () => {
    await guiding({ candidates: [box(1), box(2)] });
    expect(panel.state.candidateCount.value).toBe(2);
    backend.on('send_correction', reply());
    await chooseReason(panel, 'wrong_spot');
    expect(backend.argsOf('retry_locate')).toEqual([]);
    const [args] = backend.argsOf('send_correction');
    expect(args.avoidBboxes).toEqual([
      { bbox: box(1), target: 'File' },
      { bbox: box(2), target: 'File' },
      { bbox: box(100), target: 'File' },
    ]);
    expect(String(args.note)).toMatch(/^The pointer landed on the WRONG element\./);
  });

  it('"Already did that" with a note asks the model with the fixed note and the typed text', async () => {
    await guiding();
    backend.on('send_correction', reply());
    panel.state.taskText.value = ' I saved it already ';
    await chooseReason(panel, 'already_done');
    const [args] = backend.argsOf('send_correction');
    expect(args.note).toBe('I have ALREADY done this step. Do not repeat it — advance to the next action. I saved it already');
    expect(args.reason).toBe('already_done');
    expect(chatOf(panel)[0]).toEqual(['correction', 'Already did that — I saved it already']);
    expect(feedbackOf(backend)[0]).toMatchObject({ kind: 'already_done', note: 'I saved it already' });
  });

  it('"Already did that" without a note skips to the next stored step without a model request', async () => {
    await guiding();
    backend.on('next_step', reply({ instruction: 'Click Save' }));
    await chooseReason(panel, 'already_done');
    expect(backend.argsOf('next_step')).toEqual([{ stepIndex: 1 }]);
    expect(backend.argsOf('send_correction')).toEqual([]);
    expect(feedbackOf(backend).map((row) => row.kind)).toEqual(['already_done']);
    expect(chatOf(panel)[0]).toEqual(['system', 'Skipping the already-done step — moving on (no AI request used).']);
  });

  it.each([
    [false, 1],
    [true, 0],
  ])('a correction with no new step adds the fixed AI line (muted %s: spoken %i times)', async (muted, spoken) => {
    await guiding();
    panel.state.muted.value = muted;
    backend.on('send_correction', reply({ instruction: '', steps: [], no_new_step: true }));
    await chooseReason(panel, 'wrong_instruction');
    const line = "I don't have another step to suggest for this. Tell me what you see on the screen now, or describe what you want in other words.";
    expect(chatOf(panel).at(-1)).toEqual(['ai', line]);
    expect(backend.argsOf('speak').filter((args) => args.text === line)).toHaveLength(spoken);
  });

  it('a refused correction maps the error code and gives the typed text back', async () => {
    await guiding();
    backend.fail('send_correction', 'insufficient_coins');
    panel.state.taskText.value = 'wrong menu';
    await chooseReason(panel, 'wrong_instruction');
    expect(panel.state.conversationState.value).toBe('guiding');
    expect(panel.state.taskText.value).toBe('wrong menu');
    expect(chatOf(panel).at(-1)).toEqual(['system', '⚠️ Not enough coins for this quality tier. Buy more to continue.']);
  });

  it('Send with the menu open and text typed chooses "Other"; with the state moved on it sends a task', async () => {
    await guiding();
    await wrong(panel);
    backend.on('send_correction', reply());
    panel.state.taskText.value = 'it is the blue one';
    await send(panel);
    expect(backend.argsOf('send_correction')[0]).toMatchObject({ reason: 'wrong_other', note: 'it is the blue one' });
    expect(panel.state.wrongMenuOpen.value).toBe(false);

    panel.state.wrongMenuOpen.value = true;
    panel.state.conversationState.value = 'needs_input';
    panel.state.taskText.value = 'yes';
    await send(panel);
    expect(panel.state.wrongMenuOpen.value).toBe(false);
    expect(backend.argsOf('guide').at(-1)).toEqual({ task: 'yes', isReply: true });
  });
});

describe('no window to look at', () => {
  const monitor = (index: number, x: number, primary = false): DisplayInfo => ({
    index, primary, x, y: 0, width: 1920, height: 1080, display_number: index + 1, name: '',
  });

  it.each([
    ['one monitor', [monitor(0, 0, true)], { x: 0, y: 0 }, null],
    ['the panel on the second', [monitor(0, 0, true), monitor(1, 1920)], { x: 1920, y: 0 }, 1],
    ['the panel nowhere known', [monitor(0, 0), monitor(1, 1920, true)], { x: 5000, y: 0 }, 1],
    ['no primary', [monitor(0, 0), monitor(1, 1920)], null, 0],
  ])('offers this screen and repeats the task (%s)', async (_, monitors, panelAt, index) => {
    backend.on('guide', { ok: false, no_target: true, error: 'no window' });
    backend.on('list_monitors', monitors);
    backend.monitorPosition = panelAt;
    panel.state.taskText.value = 'Open settings';
    await send(panel);
    expect(chatOf(panel).at(-1)).toEqual(['system', '🖥️ No app window was open, so there was nothing to look at.']);
    expect(panel.state.noTargetRetry.value).not.toBeNull();
    expect(feedbackOf(backend)).toEqual([]);

    backend.on('guide', reply());
    await guideOnScreen(panel);
    expect(panel.state.noTargetRetry.value).toBeNull();
    expect(backend.argsOf('pin_full_screen_target')).toEqual([{ monitorIndex: index }]);
    expect(backend.argsOf('guide').at(-1)).toEqual({ task: 'Open settings', isReply: false });
    expect(panel.state.conversationState.value).toBe('guiding');
  });
});

describe('meta line', () => {
  it.each<[Partial<StepResponse>, string | null, string]>([
    [{ input_tokens: 999, output_tokens: 1000 }, null, 'menu item · 93% · File · model-a · 999 in · 1.0k out'],
    [{ input_tokens: 12345, output_tokens: 0 }, null, 'menu item · 93% · File · model-a · 12.3k in · 0 out'],
    [{ located: null, model: null, input_tokens: null }, 'Save', 'not located · "Save"'],
    [{ located: null, output_tokens: null }, null, 'model-a'],
  ])('%o with target %s reads %s', (patch, target, line) => {
    expect(metaLine(reply(patch), target)).toBe(line);
  });
});

describe('New task', () => {
  it.each([
    [false, 'New session started — guidance follows the app you click into next. To lock one app, click its name in the title bar.'],
    [true, 'New session started — guidance stays on the window you pinned. To follow the app you click into next instead, choose Auto-detect in the title bar.'],
  ])('clears the conversation and starts a new session (pinned %s)', async (pinned, line) => {
    await guiding();
    await sendTask(panel);
    panel.state.pinned.value = pinned;
    panel.state.taskText.value = 'half typed';
    newTask(panel);
    expect(backend.commands()).toEqual(['cancel_guidance', 'speak', 'new_session']);
    expect(panel.state.conversationState.value).toBe('idle');
    expect(panel.state.steps.value).toEqual([]);
    expect(panel.state.sessionId.value).toBe('');
    expect(panel.state.taskText.value).toBe('');
    expect(chatOf(panel)).toEqual([['system', line]]);
  });
});

describe('answers that must not land where they do not belong', () => {
  const ocrHit = { locate_trace: { final_decision: { kind: 'hit_ocr' } } };
  const elsewhere = reply({ located: { bbox: box(300), name: 'File', role: 'text', confidence: 0.7 }, candidates: null });

  it('a relocation takes its turn: thinking with Cancel, Next waits, and it names the step and plan it is for', async () => {
    await guiding(ocrHit);
    backend.hold('retry_locate');
    const chosen = chooseReason(panel, 'wrong_spot');
    expect(panel.state.conversationState.value).toBe('thinking');
    expect(backend.argsOf('retry_locate')).toEqual([
      { stepIndex: 0, avoidBboxes: [{ bbox: box(100), target: 'File' }], requestId: 'req-1' },
    ]);
    await next(panel);
    expect(backend.argsOf('next_step')).toEqual([]);
    backend.reply('retry_locate', elsewhere);
    await chosen;
    expect(panel.state.conversationState.value).toBe('guiding');
    expect(panel.state.located.value?.bbox).toEqual(box(300));
    expect(panel.state.timer).toBeNull();
  });

  it('a relocation that comes back after Cancel and Next changes nothing on the step now shown', async () => {
    await guiding(ocrHit);
    backend.hold('retry_locate');
    const chosen = chooseReason(panel, 'wrong_spot');
    cancel(panel);
    backend.on('next_step', reply({ instruction: 'Click Save', located: { bbox: box(500), name: 'Save', role: 'button', confidence: 0.9 } }));
    await next(panel);
    expect(panel.state.instruction.value).toBe('Click Save');
    const linesBefore = chatOf(panel);
    backend.reply('retry_locate', elsewhere);
    await chosen;
    expect(panel.state.located.value?.bbox).toEqual(box(500));
    expect(chatOf(panel)).toEqual(linesBefore);
    expect(backend.argsOf('send_correction')).toEqual([]);
    expect(panel.state.conversationState.value).toBe('guiding');
    // The cancelled second look leaves its step the one a restarted panel takes up.
    expect(backend.argsOf('cancel_guidance')[0]).toEqual({ keepStep: true });
  });

  it('an autopilot advance closes the Wrong menu, so a follow-up typed next is a task, not a correction', async () => {
    await guiding();
    await wrong(panel);
    expect(panel.state.wrongMenuOpen.value).toBe(true);
    panel.state.autopilotOn.value = true;
    backend.on('check_screen_changed', { changed: true });
    backend.on('next_step', reply({ instruction: 'Click Save' }));
    await tick(panel);
    expect(panel.state.instruction.value).toBe('Click Save');
    expect(panel.state.wrongMenuOpen.value).toBe(false);
    backend.on('guide', reply({ instruction: 'Then press Enter' }));
    panel.state.taskText.value = 'what now?';
    await send(panel);
    expect(backend.argsOf('send_correction')).toEqual([]);
    expect(backend.argsOf('guide').at(-1)).toEqual({ task: 'what now?', isReply: true });
  });

  it('the no-target offer does nothing while a request runs, never touches the task box, and goes once one succeeds', async () => {
    backend.on('guide', { ok: false, no_target: true, error: '' });
    panel.state.taskText.value = 'Open settings';
    await send(panel);
    expect(panel.state.noTargetRetry.value).not.toBeNull();
    expect(panel.state.taskText.value).toBe('Open settings');

    panel.state.taskText.value = 'Something else';
    backend.hold('guide');
    const running = send(panel);
    expect(panel.state.conversationState.value).toBe('thinking');
    await guideOnScreen(panel);
    await pickAnApp(panel);
    expect(panel.state.taskText.value).toBe('');
    expect(backend.argsOf('pin_full_screen_target')).toEqual([]);
    expect(backend.argsOf('list_target_windows')).toEqual([]);
    expect(backend.argsOf('guide')).toHaveLength(2);
    expect(panel.state.noTargetRetry.value).not.toBeNull();

    panel.state.taskText.value = 'typed meanwhile';
    backend.reply('guide', reply());
    await running;
    expect(panel.state.noTargetRetry.value).toBeNull();
    expect(panel.state.taskText.value).toBe('typed meanwhile');
  });

  it('the offer repeats the kept task without writing over what was typed since', async () => {
    backend.on('guide', { ok: false, no_target: true, error: '' });
    panel.state.taskText.value = 'Open settings';
    await send(panel);
    panel.state.taskText.value = 'a new thought';
    backend.on('guide', reply());
    await guideOnScreen(panel);
    expect(backend.argsOf('guide').at(-1)).toEqual({ task: 'Open settings', isReply: false });
    expect(panel.state.taskText.value).toBe('a new thought');
    dismissNoTarget(panel);
  });
});
