import {
  addChat,
  attachThumb,
  errorText,
  fireAndForget,
  isCurrent,
  modelName,
  nextGeneration,
  cancel,
  speak,
  startTimer,
  stopTimer,
  targetAppName,
  updateChat,
} from './frame';
import { awaitingConsent } from './about/privacy';
import { lookupText, type TextKey } from './i18n';
import { openPicker, pinScreen } from './target';
import type { ConversationState, Panel, RetryFn } from './state';
import type { DisplayInfo, FeedbackKind, FeedbackPayload, StepResponse } from './types';

export type WrongReason = 'wrong_instruction' | 'wrong_spot' | 'not_found' | 'already_done' | 'wrong_other';
export type AdvanceKind = 'next' | 'autopilot';

// Sent to the model whatever the interface language.
const CORRECTION_NOTES: Record<WrongReason, string | null> = {
  wrong_instruction:
    'That instruction was the wrong action for my goal. Reconsider the task and propose a different next step.',
  wrong_spot:
    'The pointer landed on the WRONG element. The target may be ambiguous (it appears more than once on screen) or you identified the wrong one. Re-examine the screenshot and return a more specific target_text, a precise target_bbox, and a target_nearby_text anchor to disambiguate.',
  not_found:
    "The pointer could not be placed — the element you described isn't visible or wasn't found. It may be off-screen (needs scrolling), hidden behind a menu, or named differently. Re-examine and either guide a scroll/expand step first or give a more findable target.",
  already_done: 'I have ALREADY done this step. Do not repeat it — advance to the next action.',
  wrong_other: null,
};

const REASON_LABELS: Record<WrongReason, TextKey> = {
  wrong_instruction: 'wrong.instruction',
  wrong_spot: 'wrong.spot',
  not_found: 'wrong.notFound',
  already_done: 'wrong.alreadyDone',
  wrong_other: 'wrong.other',
};

const LOCATED_HIT_KINDS = new Set(['hit_a11y', 'hit_ocr', 'hit_template', 'hit_adapter', 'hit_selection']);

const skippedQuestionTask = (question: string) =>
  `[The user did not answer your question: "${question}" — they pressed Next to move on. The screenshot accompanying this message is CURRENT and is the reliable signal: read it, and if it already answers the question, act on that. Otherwise proceed with the most reasonable assumption and say which assumption you made. Do not treat the question as answered or as a completed step, and do not simply repeat it — if you truly cannot continue without an answer, ask again in a shorter, simpler form.]`;

const completedTask = (instruction: string) => `[User completed: "${instruction}"]`;

// Whatever arrives as a reply is read as one; anything else counts as a failed request.
function asReply(value: unknown): StepResponse {
  if (value !== null && typeof value === 'object' && typeof (value as StepResponse).ok === 'boolean') {
    return value as StepResponse;
  }
  return { ok: false, error: '' };
}

const currentStep = (panel: Panel) => panel.state.steps.value[panel.state.stepIndex.value] ?? null;

// ---- feedback rows ---------------------------------------------------------------------------

const orNull = (text: string | null | undefined) => (text ? text : null);

function feedbackRow(panel: Panel, kind: FeedbackKind, note: string | null): FeedbackPayload {
  const s = panel.state;
  const located = s.located.value;
  const isReason = !['request', 'worked', 'worked_auto', 'task_complete'].includes(kind);
  return {
    kind,
    note,
    app_version: s.version.value,
    provider: s.settings.value.api_provider,
    model: s.model.value || modelName(s.settings.value),
    task_prompt: orNull(s.lastTaskText.value),
    instruction: isReason ? orNull(s.instruction.value) : null,
    target_text: orNull(currentStep(panel)?.target_text),
    located: located !== null,
    locate_role: located ? located.role : null,
    locate_conf: located ? located.confidence : null,
    app_window: targetAppName(s.targetInfo.value),
    session_id: orNull(s.sessionId.value),
    request_id: orNull(s.requestId.value),
  };
}

function submitFeedback(panel: Panel, payload: FeedbackPayload): void {
  fireAndForget(panel, 'submit_feedback', { payload });
}

export function sendFeedback(panel: Panel, kind: FeedbackKind, note: string | null = null): void {
  submitFeedback(panel, feedbackRow(panel, kind, note));
}

// The "request" row describes the reply (or its absence) rather than the step on show.
function sendRequestFeedback(panel: Panel, taskSent: string, reply: StepResponse | null): void {
  const row = feedbackRow(panel, 'request', null);
  const located = reply?.located ?? null;
  submitFeedback(panel, {
    ...row,
    model: reply?.model || row.model,
    target_text: orNull(reply?.steps?.[0]?.target_text),
    located: located !== null,
    locate_role: located ? located.role : null,
    locate_conf: located ? located.confidence : null,
    task_prompt: taskSent,
    session_id: orNull(reply?.session_id) ?? row.session_id,
    request_id: orNull(reply?.request_id),
  });
}

// ---- request bookkeeping --------------------------------------------------------------------

function clearStepFlags(panel: Panel): void {
  panel.state.stale.value = false;
  panel.state.occluded.value = false;
  panel.state.behindPanel.value = false;
}

// What was on show when a request started, so that a failure can put it back.
interface ShownStep {
  from: ConversationState;
  instruction: string;
  stepsSeen: number;
}

// Enters "thinking" for a request; returns the request's generation and what it replaced.
function beginRequest(panel: Panel, clearInstruction: boolean): { generation: number; shown: ShownStep } {
  const s = panel.state;
  const shown = { from: s.conversationState.value, instruction: s.instruction.value, stepsSeen: s.stepsSeen.value };
  if (clearInstruction) {
    s.instruction.value = '';
    s.stepsSeen.value = 0;
  }
  clearStepFlags(panel);
  s.stepKept.value = !clearInstruction;
  s.cancelBackTo = null;
  s.conversationState.value = 'thinking';
  startTimer(panel);
  return { generation: nextGeneration(panel), shown };
}

// A failed request goes back to where it started. A step from an earlier reply that is still
// current is shown again, in the panel and in the overlay; otherwise whatever the failed answer
// streamed before it broke off is cleared from both, as Cancel does, so that nobody follows
// guidance that never arrived. The backend draws the caption of every streamed chunk, also after
// the user hid the pointer mid-answer, so a hidden pointer is cleared again rather than left alone.
//
// A no-target offer standing from before this request is older than what the user asked last: it
// goes, so that it never sends that earlier request again (this request's own offer follows).
function failRequest(panel: Panel, shown: ShownStep): void {
  const s = panel.state;
  s.noTargetRetry.value = null;
  s.stepKept.value = false;
  s.conversationState.value = shown.from;
  s.failed.value = true;
  const stepCurrent = (shown.from === 'guiding' || shown.from === 'needs_input') && shown.instruction !== '';
  if (stepCurrent) {
    s.instruction.value = shown.instruction;
    s.stepsSeen.value = shown.stepsSeen;
  } else {
    s.instruction.value = '';
    s.stepsSeen.value = 0;
  }
  fireAndForget(panel, stepCurrent && !s.pointerHidden.value ? 'restore_overlay' : 'clear_overlay');
}

type Outcome = { reply: StepResponse; refusal?: undefined } | { reply?: undefined; refusal: string };

async function request(panel: Panel, command: string, args: Record<string, unknown>): Promise<Outcome> {
  try {
    return { reply: asReply(await panel.backend.invoke(command, args)) };
  } catch (error) {
    return { refusal: String(error) };
  }
}

// Stops the elapsed timer for an answer that is still wanted; false when the generation has moved
// on, and then the answer (and the timer of whatever request runs now) is left alone.
function stillWanted(panel: Panel, generation: number): boolean {
  if (!isCurrent(panel, generation)) return false;
  stopTimer(panel);
  return true;
}

const warn = (panel: Panel, text: string) => addChat(panel, 'system', `⚠️ ${text}`);

function offerNoTarget(panel: Panel, retry: RetryFn): void {
  addChat(panel, 'system', `🖥️ ${lookupText('msg.noTargetWindow')}`);
  panel.state.noTargetRetry.value = retry;
}

// ---- meta line ------------------------------------------------------------------------------

export function formatTokenCount(n: number): string {
  return n < 1000 ? String(n) : `${(n / 1000).toFixed(1)}k`;
}

export function metaLine(reply: StepResponse, targetText: string | null | undefined): string {
  const parts: string[] = [];
  const located = reply.located;
  if (located) {
    parts.push(located.role, `${Math.round(located.confidence * 100)}%`, located.name);
  } else if (targetText) {
    parts.push(`not located · "${targetText}"`);
  }
  if (reply.model) parts.push(reply.model);
  if (typeof reply.input_tokens === 'number' && typeof reply.output_tokens === 'number') {
    parts.push(`${formatTokenCount(reply.input_tokens)} in`, `${formatTokenCount(reply.output_tokens)} out`);
  }
  return parts.join(' · ');
}

// ---- apply a reply --------------------------------------------------------------------------

// Puts the reply's plan and step on show: the step, where it was found, the route and the state.
export function showReplyStep(panel: Panel, reply: StepResponse, stepIndex: number): void {
  const s = panel.state;
  const newSteps = Array.isArray(reply.steps) ? reply.steps : [];
  s.stepKept.value = false;
  s.steps.value = newSteps;
  s.stepIndex.value = stepIndex;
  s.instruction.value = reply.instruction ?? '';
  s.located.value = reply.located ?? null;
  s.locateTrace.value = reply.locate_trace ?? null;
  s.hintShown.value = reply.hint_shown === true;

  const candidates = Array.isArray(reply.candidates) ? reply.candidates : [];
  if (candidates.length >= 2) {
    const target = newSteps[stepIndex]?.target_text ?? '';
    s.candidateCount.value = candidates.length;
    s.avoidList.value = [...s.avoidList.value, ...candidates.map((bbox) => ({ bbox, target }))];
  } else {
    s.candidateCount.value = 0;
  }

  if (typeof reply.session_id === 'string') s.sessionId.value = reply.session_id;
  if (reply.request_id) s.requestId.value = reply.request_id;
  if (reply.model) s.model.value = reply.model;
  s.goal.value = reply.goal ?? '';
  s.planOutline.value = Array.isArray(reply.plan_outline) ? reply.plan_outline : [];
  s.planCompletedCount.value = reply.plan_completed_count ?? 0;
  s.conversationState.value = reply.needs_input ? 'needs_input' : 'guiding';
}

export function applyReply(panel: Panel, reply: StepResponse, stepIndex: number, generation: number): void {
  if (!isCurrent(panel, generation)) return;
  const s = panel.state;
  const newSteps = Array.isArray(reply.steps) ? reply.steps : [];
  if (reply.ok && newSteps.length === 0 && !reply.needs_input && s.steps.value.length > 0 && s.requestId.value) {
    sendFeedback(panel, 'task_complete');
  }
  showReplyStep(panel, reply, stepIndex);
  if (s.candidateCount.value >= 2) addChat(panel, 'system', lookupText('msg.ambiguous', { n: s.candidateCount.value }));
  if (!reply.needs_input) panel.hooks?.maybeShowCollapseHint?.();
  // A window was found after all: the offer to guide on the whole screen answers nothing any more.
  s.noTargetRetry.value = null;

  if (s.instruction.value !== '') {
    addChat(panel, 'ai', s.instruction.value, metaLine(reply, newSteps[stepIndex]?.target_text));
    if (!s.muted.value) speak(panel, s.instruction.value);
  }
  if (Array.isArray(reply.suggested_tasks) && reply.suggested_tasks.length > 0) {
    panel.hooks?.offerSuggestions?.(reply.suggested_tasks);
  }
}

// ---- one request at a time ------------------------------------------------------------------

// Every way of asking the model (the task box, the icon's chat, Next from its button, hotkey, menus
// and the autopilot, Wrong, Re-analyse, a no-target retry) ends in sendTask, next or sendCorrection,
// and each asks this first. A second request started while one runs would remember "thinking" as
// the state to go back to, and its failure would leave the panel thinking with nothing running.
export function requestAllowed(panel: Panel): boolean {
  return panel.state.conversationState.value !== 'thinking' && !awaitingConsent(panel);
}

// ---- Send a task ----------------------------------------------------------------------------

export async function send(panel: Panel): Promise<void> {
  const s = panel.state;
  if (!requestAllowed(panel)) return;
  s.failed.value = false;
  if (s.wrongMenuOpen.value && s.conversationState.value !== 'guiding') s.wrongMenuOpen.value = false;
  if (s.wrongMenuOpen.value && s.taskText.value.trim() !== '') return chooseReason(panel, 'wrong_other');
  return sendTask(panel);
}

// `again` is the text of a task that failed for want of a window, sent once more by the no-target
// offer: the box is emptied only when it still holds that text, so whatever the user typed since
// stays there.
export async function sendTask(panel: Panel, again?: string): Promise<void> {
  const s = panel.state;
  const text = again ?? s.taskText.value.trim();
  if (text === '' || !requestAllowed(panel)) return;
  s.pointerHidden.value = false;
  if (again === undefined || s.taskText.value.trim() === again) s.taskText.value = '';
  s.taskPrefilled.value = false;
  s.lastTaskText.value = text;
  panel.hooks?.closeSuggestions?.();
  s.avoidList.value = [];
  s.candidateCount.value = 0;
  fireAndForget(panel, 'focus_target_window');

  const from = s.conversationState.value;
  const isReply = from === 'guiding' || from === 'needs_input';
  const lineId = addChat(panel, 'user', text);
  const { generation, shown } = beginRequest(panel, true);
  const retry = () => sendTask(panel, text);

  const { reply, refusal } = await request(panel, 'guide', { task: text, isReply });
  if (!reply?.no_target) sendRequestFeedback(panel, text, reply ?? null);
  if (!stillWanted(panel, generation)) return;
  if (!reply) {
    failRequest(panel, shown);
    warn(panel, refusal);
    giveTaskBack(panel, text);
    return;
  }
  attachThumb(panel, lineId, reply.chat_thumb_b64, reply.request_id);
  if (!reply.ok) {
    failRequest(panel, shown);
    giveTaskBack(panel, text);
    if (reply.no_target) offerNoTarget(panel, retry);
    else warn(panel, errorText(reply.error, 'msg.guideFailed'));
    return;
  }
  applyReply(panel, reply, 0, generation);
}

// A failed task goes back into the box, unless the user has typed something else there meanwhile.
function giveTaskBack(panel: Panel, text: string): void {
  const box = panel.state.taskText;
  if (box.value.trim() === '' || box.value.trim() === text) box.value = text;
}

// A request that failed while no panel page heard it (the page started again meanwhile), shown as
// its own failure would have been: the failed flag, the warning or the no-target offer, and the
// typed text back in the box. `task` is a guide request's task; `note` and `reason` a correction's.
export interface LateFailure {
  kind: string;
  error: string;
  noTarget: boolean;
  task: string | null;
  note: string | null;
  reason: string | null;
}

const isContinuation = (task: string) => task === '' || task.startsWith('[User completed: "') || task.startsWith('[The user did not answer your question:');

// What the user typed with a correction: its note without the reason's fixed note.
function typedOfNote(reason: string | null, note: string | null): string {
  const fixed = reason !== null && Object.hasOwn(CORRECTION_NOTES, reason) ? CORRECTION_NOTES[reason as WrongReason] : null;
  const text = note ?? '';
  if (fixed && text.startsWith(fixed)) return text.slice(fixed.length).trim();
  return text.trim();
}

export function showLateFailure(panel: Panel, failure: LateFailure): void {
  const s = panel.state;
  s.failed.value = true;
  let typed = '';
  let fallback: TextKey = 'msg.requeryFailed';
  if (failure.kind === 'guide' && failure.task !== null && !isContinuation(failure.task)) {
    typed = failure.task;
    fallback = 'msg.guideFailed';
  } else if (failure.kind === 'correction') {
    typed = typedOfNote(failure.reason, failure.note);
    fallback = 'msg.correctionFailed';
  }
  if (typed) {
    // A starter the page offered meanwhile is no typing of the user's: the failed task takes its place.
    if (s.taskPrefilled.value) {
      s.taskText.value = '';
      s.taskPrefilled.value = false;
    }
    giveTaskBack(panel, typed);
  }
  if (failure.noTarget && failure.kind === 'guide' && typed) offerNoTarget(panel, () => sendTask(panel, typed));
  else if (failure.noTarget) addChat(panel, 'system', `🖥️ ${lookupText('msg.noTargetWindow')}`);
  else warn(panel, errorText(failure.error, fallback));
}

// ---- Next -----------------------------------------------------------------------------------

export async function next(panel: Panel, kind: AdvanceKind = 'next', alreadyDoneSkip = false): Promise<void> {
  const s = panel.state;
  if (!requestAllowed(panel)) return;
  s.failed.value = false;
  if (kind !== 'autopilot') {
    panel.hooks?.resetAutopilotCount?.();
    fireAndForget(panel, 'focus_target_window');
  }
  s.pointerHidden.value = false;
  // The menu judged the step that is leaving; left open, a follow-up typed next would go to the
  // model as a correction of a step nobody judged.
  s.wrongMenuOpen.value = false;
  if (s.conversationState.value === 'guiding' && !alreadyDoneSkip) {
    sendFeedback(panel, kind === 'autopilot' ? 'worked_auto' : 'worked');
  }
  s.avoidList.value = [];
  s.candidateCount.value = 0;
  clearStepFlags(panel);
  const nextIndex = s.stepIndex.value + 1;
  const from = s.conversationState.value;
  if (nextIndex < s.steps.value.length) return showStoredStep(panel, nextIndex);
  return requery(panel, kind, from);
}

async function showStoredStep(panel: Panel, nextIndex: number): Promise<void> {
  const s = panel.state;
  s.previousInstruction.value = s.instruction.value;
  const { generation, shown } = beginRequest(panel, false);
  const { reply, refusal } = await request(panel, 'next_step', { stepIndex: nextIndex });
  if (!stillWanted(panel, generation)) return;
  if (!reply?.ok) {
    failRequest(panel, shown);
    warn(panel, reply ? errorText(reply.error, 'msg.guideFailed') : refusal!);
    return;
  }
  applyReply(panel, reply, nextIndex, generation);
}

// The plan is used up: tell the model what happened and ask it again about the current screen.
async function requery(panel: Panel, kind: AdvanceKind, from: ConversationState): Promise<void> {
  const s = panel.state;
  const question = from === 'needs_input' ? s.instruction.value : '';
  const completed = question ? '' : s.instruction.value || s.previousInstruction.value;
  if (!question) s.previousInstruction.value = completed;
  const { generation, shown } = beginRequest(panel, true);

  let lineId: number;
  let task: string;
  let advance: AdvanceKind | null = null;
  if (completed) {
    lineId = addChat(panel, 'completed', lookupText(kind === 'autopilot' ? 'done.autopilot' : 'done.pressedNext'));
    task = completedTask(completed);
    advance = kind;
  } else if (question) {
    lineId = addChat(panel, 'system', lookupText('msg.skippedQuestion'));
    task = skippedQuestionTask(question);
  } else {
    lineId = addChat(panel, 'system', lookupText('msg.reanalysing'));
    task = '';
  }

  const { reply, refusal } = await request(panel, 'guide', { task, isReply: false, advance });
  if (!stillWanted(panel, generation)) return;
  if (!reply) {
    failRequest(panel, shown);
    warn(panel, refusal);
    return;
  }
  attachThumb(panel, lineId, reply.chat_thumb_b64, reply.request_id);
  if (reply.last_click) updateChat(panel, lineId, { text: lookupText('done.clicked', { what: reply.last_click }) });
  if (!reply.ok) {
    failRequest(panel, shown);
    if (reply.no_target) offerNoTarget(panel, () => next(panel, kind));
    else warn(panel, errorText(reply.error, 'msg.requeryFailed'));
    return;
  }
  applyReply(panel, reply, 0, generation);
}

// ---- Wrong ----------------------------------------------------------------------------------

export function wrong(panel: Panel): Promise<void> {
  const s = panel.state;
  if (s.conversationState.value === 'guiding') {
    if (s.taskPrefilled.value) {
      s.taskText.value = '';
      s.taskPrefilled.value = false;
    }
    s.wrongMenuOpen.value = true;
    return Promise.resolve();
  }
  return sendCorrection(panel, null);
}

export function closeWrongMenu(panel: Panel): void {
  panel.state.wrongMenuOpen.value = false;
}

// The reasons the menu offers for the step on show, in their order.
export function wrongReasons(panel: Panel): WrongReason[] {
  const s = panel.state;
  const located = s.located.value !== null;
  const reasons: WrongReason[] = ['wrong_instruction'];
  if (located || s.hintShown.value || s.candidateCount.value >= 2) reasons.push('wrong_spot');
  if (!located) reasons.push('not_found');
  reasons.push('already_done');
  return reasons;
}

export function reasonLabel(reason: WrongReason): string {
  return lookupText(REASON_LABELS[reason]);
}

export async function chooseReason(panel: Panel, reason: WrongReason): Promise<void> {
  // The chip that had the focus goes with the menu: once the reason is dealt with the focus goes on.
  panel.state.focusHandOn ??= { parked: null };
  try {
    await judgeStep(panel, reason);
  } finally {
    panel.state.focusAfterReason.value += 1;
  }
}

async function judgeStep(panel: Panel, reason: WrongReason): Promise<void> {
  const s = panel.state;
  s.wrongMenuOpen.value = false;
  const note = s.taskText.value.trim();
  sendFeedback(panel, reason, note || null);

  if (reason === 'already_done' && !note && s.stepIndex.value + 1 < s.steps.value.length) {
    addChat(panel, 'system', lookupText('msg.skippingDone'));
    return next(panel, 'next', true);
  }
  const located = s.located.value;
  if (reason === 'wrong_spot' && located) {
    s.avoidList.value = [...s.avoidList.value, { bbox: located.bbox, target: currentStep(panel)?.target_text ?? '' }];
  }
  if (!note && relocationApplies(panel, reason) && (await relocate(panel, reason)) !== 'failed') return;
  return sendCorrection(panel, reason);
}

function relocationApplies(panel: Panel, reason: WrongReason): boolean {
  const s = panel.state;
  if (s.candidateCount.value >= 2) return false;
  if (reason === 'wrong_spot') return LOCATED_HIT_KINDS.has(s.locateTrace.value?.final_decision?.kind ?? '');
  if (reason === 'not_found') return s.located.value === null;
  return false;
}

// Asks the locator for another match without a model request. It takes its turn like every other
// request (thinking, Cancel, Next waiting), so that its answer can never land on a later step: one
// that comes back after a Cancel changes nothing ('dropped'). 'failed' leaves the step on show and
// hands over to the model.
async function relocate(panel: Panel, reason: WrongReason): Promise<'found' | 'failed' | 'dropped'> {
  const s = panel.state;
  if (!requestAllowed(panel)) return 'dropped';
  const { generation, shown } = beginRequest(panel, false);
  // Cancelled, the second look leaves the step being judged on show, as it was before.
  s.cancelBackTo = shown.from;
  const { reply } = await request(panel, 'retry_locate', {
    stepIndex: s.stepIndex.value,
    avoidBboxes: s.avoidList.value,
    // Names the plan, so that the backend draws nothing for a step no longer on show.
    requestId: s.requestId.value || null,
  });
  if (!stillWanted(panel, generation)) return 'dropped';
  s.cancelBackTo = null;
  s.stepKept.value = false;
  s.conversationState.value = shown.from;
  if (!reply?.located) {
    if (reply && reason === 'wrong_spot') addChat(panel, 'system', lookupText('wrong.noOtherMatch'));
    return 'failed';
  }
  s.located.value = reply.located;
  s.locateTrace.value = reply.locate_trace ?? null;
  s.hintShown.value = reply.hint_shown === true;
  const candidates = Array.isArray(reply.candidates) ? reply.candidates : [];
  if (candidates.length >= 2) {
    const target = currentStep(panel)?.target_text ?? '';
    s.candidateCount.value = candidates.length;
    s.avoidList.value = [...s.avoidList.value, ...candidates.map((bbox) => ({ bbox, target }))];
    addChat(panel, 'system', lookupText('wrong.relocatedCandidates', { n: candidates.length }));
  } else {
    s.candidateCount.value = 0;
    addChat(panel, 'system', lookupText(reason === 'wrong_spot' ? 'wrong.relocatedSpot' : 'wrong.relocatedFound'));
  }
  return 'found';
}

export async function sendCorrection(panel: Panel, reason: WrongReason | null): Promise<void> {
  const s = panel.state;
  if (!requestAllowed(panel)) return;
  s.pointerHidden.value = false;
  const typed = s.taskText.value.trim();
  if (typed) s.taskText.value = '';
  const fixed = reason ? CORRECTION_NOTES[reason] : null;
  const note = [fixed, typed].filter((part) => part).join(' ') || null;
  const avoidBboxes = s.avoidList.value.length > 0 ? s.avoidList.value : null;
  const label = reason ? reasonLabel(reason) : lookupText('wrong.generic');
  const lineId = addChat(panel, 'correction', `${label} — ${typed || lookupText('msg.reanalysing')}`);
  const { generation, shown } = beginRequest(panel, true);
  const restoreTyped = () => {
    if (typed) s.taskText.value = typed;
  };

  const { reply, refusal } = await request(panel, 'send_correction', {
    note,
    avoidBboxes,
    reason,
    stepIndex: s.stepIndex.value,
  });
  if (!stillWanted(panel, generation)) return;
  if (!reply) {
    failRequest(panel, shown);
    warn(panel, errorText(refusal, 'msg.correctionFailed'));
    restoreTyped();
    return;
  }
  attachThumb(panel, lineId, reply.chat_thumb_b64, reply.request_id);
  if (!reply.ok) {
    failRequest(panel, shown);
    restoreTyped();
    if (reply.no_target) offerNoTarget(panel, () => sendCorrection(panel, reason));
    else warn(panel, errorText(reply.error, 'msg.correctionFailed'));
    return;
  }
  applyReply(panel, reply, 0, generation);
  if (reply.no_new_step) {
    const text = lookupText('wrong.noNewStep');
    addChat(panel, 'ai', text);
    if (!s.muted.value) speak(panel, text);
  }
}

// ---- No-target offer ------------------------------------------------------------------------

export function dismissNoTarget(panel: Panel): void {
  panel.state.noTargetRetry.value = null;
}

// The monitor the panel stands on when there are several; the whole desktop (null) with one.
export function chooseMonitor(monitors: DisplayInfo[], panelAt: { x: number; y: number } | null): number | null {
  if (monitors.length <= 1) return null;
  const here = panelAt ? monitors.find((m) => m.x === panelAt.x && m.y === panelAt.y) : undefined;
  return (here ?? monitors.find((m) => m.primary) ?? monitors[0]).index;
}

export async function guideOnScreen(panel: Panel): Promise<void> {
  const s = panel.state;
  // The offer stays on show while another request runs, but it repeats nothing until that is over.
  if (!requestAllowed(panel)) return;
  const retry = s.noTargetRetry.value;
  s.noTargetRetry.value = null;
  // The monitor list and the pin can be slow; a request the user started meanwhile is newer than
  // the one the offer kept, which is then not sent again over its answer.
  const generation = s.generation;
  if (s.monitors.value === null) {
    try {
      const listed = await panel.backend.invoke<DisplayInfo[]>('list_monitors');
      s.monitors.value = Array.isArray(listed) ? listed : [];
    } catch {
      s.monitors.value = [];
    }
  }
  let panelAt: { x: number; y: number } | null = null;
  if (s.monitors.value.length > 1) panelAt = await panel.backend.panelMonitorPosition().catch(() => null);
  // Through Pin a screen, so that the target chip shows the shared screen.
  await pinScreen(panel, chooseMonitor(s.monitors.value, panelAt));
  if (retry && isCurrent(panel, generation)) await retry();
}

// The offer's other way out: the user names the window to guide instead.
export function pickAnApp(panel: Panel): Promise<void> {
  if (!requestAllowed(panel)) return Promise.resolve();
  panel.state.noTargetRetry.value = null;
  return openPicker(panel, 'target');
}

// ---- New task -------------------------------------------------------------------------------

// Empties the task box and the current steps; shared by New task and reopening a session.
export function clearTaskAndSteps(panel: Panel): void {
  const s = panel.state;
  s.taskText.value = '';
  s.taskPrefilled.value = false;
  s.steps.value = [];
  s.stepIndex.value = 0;
  s.instruction.value = '';
  s.previousInstruction.value = '';
  s.stepsSeen.value = 0;
  s.located.value = null;
  s.locateTrace.value = null;
}

export function newTask(panel: Panel): void {
  const s = panel.state;
  s.pointerHidden.value = false;
  panel.hooks?.closeRouteView?.();
  s.goal.value = '';
  s.planOutline.value = [];
  s.planCompletedCount.value = 0;
  s.wrongMenuOpen.value = false;
  cancel(panel);
  fireAndForget(panel, 'new_session');
  clearTaskAndSteps(panel);
  s.sessionId.value = '';
  s.stale.value = false;
  s.chat.value = [];
  addChat(panel, 'system', lookupText(s.pinned.value ? 'msg.newSessionPinned' : 'msg.newSession'));
  panel.hooks?.closeSuggestions?.();
  panel.hooks?.offerStarters?.();
}

// The stale and occluded banners' Re-analyse: the flag goes and the model looks again.
export function reanalyse(panel: Panel, flag: 'stale' | 'occluded'): Promise<void> {
  panel.state[flag].value = false;
  return sendCorrection(panel, null);
}
