import { afterEach, describe, expect, it, vi } from 'vitest';
import { errorText } from '../frame';
import { applyLanguage } from '../i18n';
import { scriptedPanel, settle } from '../testing/scripted_backend';
import {
  closeExportDialog,
  copySavedPath,
  exportMessage,
  exportSummary,
  openExportDialog,
  openSavedFolder,
  saveExport,
  stepTag,
  toggleRedacted,
} from './export';
import { closeLightbox, lightboxFrame, openLightbox } from './lightbox';
import { exportSessionsHtml, openSessionFile, openSessionPicker, REOPEN_WAIT_NOTE_MS, reopenSession, toggleSelected } from './picker';
import { next } from '../conversation';
import { startPanel } from '../startup';
import type { StepResponse } from '../types';
import { chatLineOf, correctionNote } from './rebuild';
import { relativeTime } from './relative_time';
import { sessionCheckName, sessionTitle, sessionWhen } from './row_text';
import type { ExportStatus, Session, Turn } from './sessions_state';

const NOW = Date.parse('2026-12-14T12:00:00Z');
const ago = (ms: number) => new Date(NOW - ms).toISOString();

describe('relative time', () => {
  it.each([
    [ago(29_000), 'just now'],
    [ago(30_000), '1 min ago'],
    [ago(59 * 60_000), '59 min ago'],
    [ago(89 * 60_000), '1 hour ago'],
    [ago(90 * 60_000), '2 hours ago'],
    [ago(36 * 3_600_000), '2 days ago'],
    [new Date(NOW + 3_600_000).toISOString(), 'just now'],
    ['yesterday-ish', ''],
  ])('%s reads "%s"', (text, expected) => expect(relativeTime(text, NOW)).toBe(expected));

  it('older than a week shows the date', () => {
    expect(relativeTime(ago(10 * 86_400_000), NOW)).toBe('04/12/2026');
  });
});

describe('a recent task\'s row', () => {
  afterEach(() => applyLanguage('system', 'en-US'));

  // [language, time, turns, the line under the title, the title and the check box's name of an untitled task]
  it.each([
    ['en', ago(36 * 3_600_000), 1, '2 days ago · 1 turn', 'Untitled task', 'Select untitled task'],
    ['en', ago(90 * 60_000), 12, '2 hours ago · 12 turns', 'Untitled task', 'Select untitled task'],
    ['zh-Hans', ago(36 * 3_600_000), 1, '2 天前 · 1 轮对话', '未命名任务', '选择未命名任务'],
    ['zh-Hans', ago(29_000), 1_200, '刚刚 · 1,200 轮对话', '未命名任务', '选择未命名任务'],
    ['zh-Hant', ago(59 * 60_000), 3, '59 分鐘前 · 3 輪對話', '未命名任務', '選擇未命名任務'],
    ['zh-Hant', ago(89 * 60_000), 2, '1 小時前 · 2 輪對話', '未命名任務', '選擇未命名任務'],
  ])('in %s: %s with %i turns reads "%s"', (language, time, turns, when, untitled, untitledCheck) => {
    applyLanguage(language, 'en-US');
    expect(sessionWhen(time, turns, NOW)).toBe(when);
    expect(sessionTitle('')).toBe(untitled);
    expect(sessionCheckName('')).toBe(untitledCheck);
    expect(sessionTitle('Crop the photo')).toBe('Crop the photo');
  });

  it('names a check box by its task in the interface language', () => {
    applyLanguage('zh-Hant', 'en-US');
    expect(sessionCheckName('裁剪照片')).toBe('選擇「裁剪照片」');
    applyLanguage('en', 'en-US');
    expect(sessionCheckName('Crop the photo')).toBe('Select Crop the photo');
  });
});

const completed = (patch: Partial<Turn> = {}): Turn => ({ role: 'user', content: '[User completed: "Open the File menu"]', ...patch });

describe('rebuilding the chat from a session', () => {
  it.each<[string, Turn, string, string]>([
    ['a click beats the way it advanced', completed({ clicked: 'File', advanced_by: 'autopilot' }), 'completed', '✓ You clicked File'],
    ['autopilot', completed({ advanced_by: 'autopilot' }), 'completed', '✓ Autopilot advanced'],
    ['already done', completed({ advanced_by: 'already_done' }), 'completed', '✓ You marked it already done'],
    ['next', completed({ advanced_by: 'next' }), 'completed', '✓ You moved to the next step'],
    ['anything else', completed({ advanced_by: 'teleport' }), 'completed', '✓ Completed'],
    ['a skipped question', { role: 'user', content: '[The user did not answer your question: which file?]' }, 'system', '↷ Skipped the question — re-analysing…'],
    ['the model', { role: 'assistant', content: '<b>Click</b> Save' }, 'ai', '<b>Click</b> Save'],
    ['the user', { role: 'user', content: 'Save my report' }, 'user', 'Save my report'],
    ['a correction note cut before the bracketed block', { role: 'correction', content: 'Wrong spot. User note: it is the blue one\n[Screen: 3 windows]\nmore' }, 'correction', 'Wrong — it is the blue one'],
    ['a correction without a note', { role: 'correction', content: 'Wrong spot.' }, 'correction', 'Wrong — Re-analysing…'],
    ['a correction with a blank note', { role: 'correction', content: 'User note:   \n[Screen]' }, 'correction', 'Wrong — Re-analysing…'],
    ['an unknown role', { role: 'tool', content: 'x' }, 'system', 'x'],
  ])('%s', (_name, turn, role, text) => expect(chatLineOf(turn)).toEqual({ role, text }));

  it('a note keeps its lines up to a line break that starts a bracket', () => {
    expect(correctionNote('User note: first\nsecond\n[block]')).toBe('first\nsecond');
  });

  const session: Session = {
    id: 'sess-7',
    task_description: 'Export a PDF',
    plan_outline: ['Open File', 'Export'],
    plan_completed_count: 1,
    conversation: [
      { role: 'user', content: 'Export a PDF' },
      { role: 'assistant', content: 'Open File', frame: 'f0.jpg' },
      completed({ clicked: 'File', frame: 'f1.jpg' }),
    ],
  };

  it('reopening a stored session fills thumbnails in the background and continues that session', async () => {
    const { panel, backend } = scriptedPanel();
    panel.state.taskText.value = 'half typed';
    panel.state.conversationState.value = 'guiding';
    backend.on('load_session', session);
    backend.on('session_frame', (args: Record<string, unknown>) => (args.frame === 'f0.jpg' ? 'QUJD' : null));
    await reopenSession(panel, 'sess-7');
    await settle();
    const s = panel.state;
    expect([s.sessionId.value, s.goal.value, s.planCompletedCount.value, s.taskText.value, s.conversationState.value]).toEqual([
      'sess-7', 'Export a PDF', 1, '', 'idle',
    ]);
    expect(s.chat.value.map((e) => [e.role, e.text, e.thumb?.jpegBase64 ?? null, e.storedFrame?.frame ?? null])).toEqual([
      ['user', 'Export a PDF', null, null],
      ['ai', 'Open File', 'QUJD', 'f0.jpg'],
      ['completed', '✓ You clicked File', null, null],
      ['system', 'Reopened. The pictures are the ones this session was guided from — guidance follows the app you click into next.', null, null],
    ]);
    expect(backend.argsOf('session_frame')).toEqual([
      { sessionId: 'sess-7', frame: 'f0.jpg', thumb: true },
      { sessionId: 'sess-7', frame: 'f1.jpg', thumb: true },
    ]);
    expect(backend.commands()).not.toContain('new_session');
  });

  it('reopening shows each step of a stored answer on a line of its own, its picture on the first', async () => {
    const { panel, backend } = scriptedPanel();
    backend.on('load_session', { ...session, conversation: [session.conversation[0], { role: 'assistant', content: 'Open File\nExport', frame: 'f0.jpg' }] });
    backend.on('session_frame', 'QUJD');
    await reopenSession(panel, 'sess-7');
    await settle();
    expect(panel.state.chat.value.slice(0, 3).map((e) => [e.role, e.text, e.thumb?.jpegBase64 ?? null])).toEqual([
      ['user', 'Export a PDF', null],
      ['ai', 'Open File', 'QUJD'],
      ['ai', 'Export', null],
    ]);
  });

  it('a panel page that starts again shows each step once, up to the step on show, and Next adds the next one once', async () => {
    const plan = ['Open the File menu', 'Click Save As', 'Press Enter'];
    const reply = (stepIndex: number): StepResponse => ({
      ok: true,
      session_id: 'sess-9',
      request_id: 'request-2',
      steps: plan.map((instruction) => ({ instruction })),
      step_index: stepIndex,
      instruction: plan[stepIndex],
      located: null,
      needs_input: false,
    });
    const { panel, backend } = scriptedPanel();
    backend.on('current_guidance', {
      session: {
        id: 'sess-9',
        task_description: 'Save a copy',
        plan_outline: [],
        plan_completed_count: 0,
        conversation: [
          { role: 'user', content: 'Save a copy' },
          { role: 'assistant', content: 'Open the Edit menu\nClick Preferences' },
          { role: 'user', content: '[User completed: "Click Preferences"]', advanced_by: 'next' },
          { role: 'assistant', content: plan.join('\n') },
        ],
      },
      step: reply(1),
      pointer_hidden: false,
      drawing: true,
    });
    backend.on('next_step', reply(2));
    await startPanel(panel);
    await settle();
    const aiLines = () => panel.state.chat.value.filter((e) => e.role === 'ai').map((e) => e.text);
    expect(aiLines()).toEqual(['Open the Edit menu', 'Click Preferences', 'Open the File menu', 'Click Save As']);
    await next(panel);
    expect(backend.argsOf('next_step')).toEqual([{ stepIndex: 2 }]);
    expect(aiLines()).toEqual(['Open the Edit menu', 'Click Preferences', 'Open the File menu', 'Click Save As', 'Press Enter']);
  });

  it('reopening cancels a request at work first and says what it waits for until the session comes; with none at work it does neither', async () => {
    const WAITING = 'Reopening that session as soon as the request you cancelled has stopped…';
    vi.useFakeTimers();
    try {
      for (const running of [false, true]) {
        const { panel, backend } = scriptedPanel();
        panel.state.conversationState.value = running ? 'thinking' : 'guiding';
        backend.hold('load_session');
        const reopening = reopenSession(panel, 'sess-7');
        expect(backend.commands(), `running: ${running}`).toEqual(running ? ['cancel_guidance', 'speak', 'load_session'] : ['load_session']);
        await vi.advanceTimersByTimeAsync(REOPEN_WAIT_NOTE_MS);
        expect(panel.state.chat.value.map((e) => [e.role, e.text]), `running: ${running}`).toEqual(running ? [['system', WAITING]] : []);
        backend.reply('load_session', session);
        await reopening;
        expect(panel.state.sessionId.value).toBe('sess-7');
        expect(panel.state.chat.value.map((e) => e.text)).not.toContain(WAITING);
      }
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['gone', null, null, 'That session is no longer on disk — it was retired when newer tasks arrived.'],
    ['unreadable', null, 'permission denied', 'That session could not be reopened: permission denied'],
  ])('a session that is %s becomes an error line', async (_name, reply, error, text) => {
    const { panel, backend } = scriptedPanel();
    if (error) backend.fail('load_session', error);
    else backend.on('load_session', reply);
    await reopenSession(panel, 'old');
    expect(panel.state.chat.value.map((e) => [e.role, e.text])).toEqual([['error', text]]);
  });

  it('a file brings its pictures along and does not fetch stored frames', async () => {
    const { panel, backend } = scriptedPanel();
    panel.sessions.pickerOpen.value = true;
    backend.on('open_session_file', { session, pictures: [{ turn: 1, jpeg_base64: 'SU1H' }] });
    await openSessionFile(panel);
    const ai = panel.state.chat.value[1];
    expect([ai.inlineFrame, ai.thumb?.jpegBase64]).toEqual(['SU1H', 'SU1H']);
    expect(backend.commands()).not.toContain('session_frame');
    expect(panel.state.chat.value.at(-1)?.text).toBe('Opened from a file. It joins your recent tasks only if you carry on working in it.');
    expect(panel.sessions.pickerOpen.value).toBe(false);
  });
});

const status = (patch: Partial<ExportStatus> = {}): ExportStatus => ({
  turns: 2, steps: 3, frames: 3, empty: false, app: 'Gimp', suggested_title: 'Crop a photo', suggested_slug: 'crop-a-photo',
  thin_warning: null, destination: '/home/ana/Documents/Korivane/exports',
  detail: [0, 1, 2].map((index) => row(index, 1, index, `step ${index}`)),
  ...patch,
});

function row(index: number, turn: number, place: number, instruction: string) {
  return { index, turn, instruction, has_frame: true, pointer: 'hit', user_kind: 'task', user_typed: true, step_id: `0.${turn}.${place}` };
}

describe('export dialog', () => {
  it('marks travel by index, an empty folder sends null, and reopening forgets the marks', async () => {
    const { panel, backend } = scriptedPanel();
    backend.on('export_status', status());
    backend.on('export_session', '/tmp/out/korivane-1-crop');
    await openExportDialog(panel);
    toggleRedacted(panel, 2);
    toggleRedacted(panel, 0);
    toggleRedacted(panel, 2);
    panel.sessions.exportFolder.value = '';
    panel.sessions.saveClean.value = false;
    await saveExport(panel);
    expect(backend.argsOf('export_session')).toEqual([{
      destination: null, title: 'Crop a photo', slug: null, cropToApp: false, saveClean: false, drawPointer: true, drawCaption: true, redactedSteps: [0],
      listedSteps: ['0.1.0', '0.1.1', '0.1.2'],
    }]);
    expect(panel.sessions.savedFolder.value).toBe('/tmp/out/korivane-1-crop');
    await openExportDialog(panel);
    expect([panel.sessions.redactedSteps.value, panel.sessions.savedFolder.value, panel.sessions.saveClean.value]).toEqual([[], '', false]);
    expect(panel.sessions.exportFolder.value).toBe('/home/ana/Documents/Korivane/exports');
  });

  it('a refused save keeps the form and shows the reason; a failed status shows only the error', async () => {
    const { panel, backend } = scriptedPanel();
    backend.on('export_status', status());
    backend.fail('export_session', 'nothing selected to save — enable the clean screenshots, the pointer, or the caption');
    await openExportDialog(panel);
    await saveExport(panel);
    expect([panel.sessions.savedFolder.value, panel.sessions.exporting.value]).toEqual(['', false]);
    expect(panel.sessions.exportError.value).toMatch(/^nothing selected to save/);
    backend.fail('export_status', 'export_disabled');
    await openExportDialog(panel);
    expect([panel.sessions.exportOpen.value, panel.sessions.exportStatus.value, panel.sessions.exportError.value]).toEqual([true, null, 'export_disabled']);
  });

  // The list was read; then a turn was recorded and the oldest dropped. The backend refuses the
  // save; the list is read again and the step left out is still the one left out, at its new place.
  it('steps that changed under the list are listed again with the same step left out', async () => {
    const { panel, backend } = scriptedPanel();
    const listed = status({ detail: [row(0, 1, 0, 'Open the site'), row(1, 2, 0, 'Type the password'), row(2, 3, 0, 'Sign in')] });
    const moved = status({ detail: [row(0, 2, 0, 'Type the password'), row(1, 3, 0, 'Sign in'), row(2, 4, 0, 'Open the inbox')] });
    backend.on('export_status', listed);
    await openExportDialog(panel);
    toggleRedacted(panel, 1);
    panel.sessions.exportTitle.value = 'Mail';
    backend.on('export_status', moved);
    backend.fail('export_session', 'export_steps_changed');
    await saveExport(panel);
    expect(backend.argsOf('export_session')[0]).toMatchObject({ redactedSteps: [1], listedSteps: ['0.1.0', '0.2.0', '0.3.0'] });
    expect([panel.sessions.exportStatus.value, panel.sessions.redactedSteps.value, panel.sessions.exportTitle.value]).toEqual([moved, [0], 'Mail']);
    expect([panel.sessions.exportError.value, panel.sessions.exporting.value]).toEqual(['export_steps_changed', false]);
    expect(errorText(panel.sessions.exportError.value, 'err.exportDisabled')).toBe('The steps have changed since this list was shown: look at them again and save.');

    backend.on('export_session', '/tmp/out/korivane-1-mail');
    await saveExport(panel);
    expect(backend.argsOf('export_session')[1]).toMatchObject({ redactedSteps: [0], listedSteps: ['0.2.0', '0.3.0', '0.4.0'] });
  });

  it('a save during an answer says to wait; only a switched-off export says it is off', async () => {
    const { panel, backend } = scriptedPanel();
    backend.on('export_status', status());
    await openExportDialog(panel);
    const shown = async (code: string) => {
      backend.fail('export_session', code);
      await saveExport(panel);
      return errorText(panel.sessions.exportError.value, 'err.exportDisabled');
    };
    expect(await shown('export_busy')).toBe('Korivane is busy answering. Save again when the answer has come.');
    expect(await shown('export_disabled')).toBe('Session export is off. Turn it on in Settings → Developer.');
    expect(backend.commands().filter((c) => c === 'export_status')).toHaveLength(1);
  });

  // The user left a step out and pressed Save while an answer was coming: the save was refused.
  // Whatever closes the dialog meanwhile, it opens again with that step still left out, found by
  // its identity among the steps recorded since, until a save goes through.
  it('a refused save keeps its steps left out when the dialog is closed and opened again, until a save goes through', async () => {
    const { panel, backend } = scriptedPanel();
    backend.on('export_status', status());
    await openExportDialog(panel);
    toggleRedacted(panel, 1);
    backend.fail('export_session', 'export_busy');
    await saveExport(panel);
    closeExportDialog(panel);
    expect(panel.sessions.exportOpen.value).toBe(false);
    // A status that cannot be read shows only its error, and loses nothing when closed.
    backend.fail('export_status', 'record locked');
    await openExportDialog(panel);
    closeExportDialog(panel);
    const grown = status({ detail: [row(0, 1, 1, 'step 1'), row(1, 1, 2, 'step 2'), row(2, 2, 0, 'step 3')] });
    backend.on('export_status', grown);
    await openExportDialog(panel);
    expect(panel.sessions.redactedSteps.value).toEqual([0]);
    // Marks changed after the refusal are the ones kept.
    toggleRedacted(panel, 2);
    closeExportDialog(panel);
    await openExportDialog(panel);
    expect(panel.sessions.redactedSteps.value).toEqual([0, 2]);
    backend.on('export_session', '/tmp/out/korivane-1-crop');
    await saveExport(panel);
    expect(backend.argsOf('export_session').map((a) => [a.redactedSteps, a.listedSteps])).toEqual([
      [[1], ['0.1.0', '0.1.1', '0.1.2']],
      [[0, 2], ['0.1.1', '0.1.2', '0.2.0']],
    ]);
    closeExportDialog(panel);
    await openExportDialog(panel);
    expect(panel.sessions.redactedSteps.value).toEqual([]);
  });

  it.each([
    ['closing without a save forgets the marks', 'close', status()],
    ['a failed save with the steps of another session leaves nothing out', 'busy', status({ detail: [0, 1, 2].map((i) => ({ ...row(i, 1, i, `other ${i}`), step_id: `1.1.${i}` })) })],
    ['a save that went through forgets the marks', 'saved', status()],
  ])('%s', async (_name, how, next) => {
    const { panel, backend } = scriptedPanel();
    backend.on('export_status', status());
    await openExportDialog(panel);
    toggleRedacted(panel, 1);
    if (how === 'busy') backend.fail('export_session', 'export_busy');
    if (how === 'saved') backend.on('export_session', '/tmp/out/k');
    if (how !== 'close') await saveExport(panel);
    closeExportDialog(panel);
    backend.on('export_status', next);
    await openExportDialog(panel);
    expect(panel.sessions.redactedSteps.value).toEqual([]);
    // Nothing of the earlier choice is kept for later either.
    closeExportDialog(panel);
    await openExportDialog(panel);
    expect(panel.sessions.redactedSteps.value).toEqual([]);
  });

  it.each([
    ['en', status(), '3 steps across 2 exchanges, 3 with a screenshot · Gimp'],
    ['en', status({ steps: 1, turns: 1, frames: 0, app: null }), '1 step across 1 exchange, 0 with a screenshot'],
    ['zh-Hans', status(), '2 轮对话中的 3 个步骤，其中 3 个带截图 · Gimp'],
    ['zh-Hant', status({ steps: 1, turns: 1, frames: 1 }), '1 輪對話中的 1 個步驟，其中 1 個附截圖 · Gimp'],
  ])('the summary line in %s', (language, shown, text) => {
    applyLanguage(language, 'en-US');
    try {
      expect(exportSummary(shown)).toBe(text);
    } finally {
      applyLanguage('system', 'en-US');
    }
  });

  // The backend's fixed words and sentences read in the interface language; what it says in its
  // own words (a file-system error) stays as it came.
  it.each<[string, (text: string) => string, string, string]>([
    ['a pointer tag', stepTag, 'off-screen', '屏幕外'],
    ['a kind tag', stepTag, 'followup', '追问'],
    ['an unknown tag', stepTag, 'teleported', 'teleported'],
    ['a refusal', exportMessage, 'nothing selected to save — enable the clean screenshots, the pointer, or the caption', '没有选择要保存的内容——请开启原始截图、指针或字幕'],
    ['a code', exportMessage, 'export_busy', 'Korivane 正在回答。请在回答完成后再保存。'],
    ['a file-system error', exportMessage, 'cannot create /media/usb: read-only file system', 'cannot create /media/usb: read-only file system'],
  ])('%s in zh-Hans', (_name, read, text, shown) => {
    applyLanguage('zh-Hans', 'en-US');
    try {
      expect(read(text)).toBe(shown);
    } finally {
      applyLanguage('system', 'en-US');
    }
  });

  it('opening the folder selects session.md, falls back to the folder, then reports', async () => {
    const { panel, backend } = scriptedPanel();
    panel.sessions.savedFolder.value = '/tmp/out/k';
    await openSavedFolder(panel);
    backend.revealRefused.add('/tmp/out/k/session.md');
    await openSavedFolder(panel);
    backend.revealRefused.add('/tmp/out/k');
    await openSavedFolder(panel);
    expect(backend.revealed).toEqual(['/tmp/out/k/session.md', '/tmp/out/k']);
    expect(panel.sessions.exportError.value).toBe("Couldn't open the folder: cannot show /tmp/out/k");
  });

  it('the copied mark lasts 1.8 s from the last copy', async () => {
    vi.useFakeTimers();
    const { panel, backend } = scriptedPanel();
    panel.sessions.savedFolder.value = '/tmp/out/k';
    await copySavedPath(panel);
    vi.advanceTimersByTime(1000);
    await copySavedPath(panel);
    vi.advanceTimersByTime(1000);
    expect(panel.sessions.pathCopied.value).toBe(true);
    vi.advanceTimersByTime(800);
    expect(panel.sessions.pathCopied.value).toBe(false);
    expect(backend.argsOf('copy_text')[0]).toEqual({ text: '/tmp/out/k' });
    vi.useRealTimers();
  });
});

describe('recent-tasks picker', () => {
  const rows = [
    { id: 'a', task_description: 'One', summary_text: null, turns: 1, last_active_at: ago(0) },
    { id: 'b', task_description: '', summary_text: 'sum', turns: 3, last_active_at: ago(0) },
  ];

  it('exports every session with nothing ticked, and the ticked ones otherwise', async () => {
    const { panel, backend } = scriptedPanel();
    backend.on('list_sessions', rows);
    backend.on('session_keep_count', 20);
    backend.on('export_sessions_html', { folder: '/exports/sessions', count: 2 });
    await openSessionPicker(panel);
    await exportSessionsHtml(panel);
    toggleSelected(panel, 'b');
    toggleSelected(panel, 'a');
    await exportSessionsHtml(panel);
    expect(backend.argsOf('export_sessions_html')).toEqual([{ ids: [] }, { ids: ['b', 'a'] }]);
    expect(panel.sessions.selectedIds.value).toEqual([]);
    expect(panel.state.chat.value.at(-1)?.text).toBe('Exported 2 session(s) to /exports/sessions');
  });

  it('a failed list shows no rows and keeps an earlier count', async () => {
    const { panel, backend } = scriptedPanel();
    backend.on('list_sessions', rows);
    backend.on('session_keep_count', 12);
    await openSessionPicker(panel);
    backend.fail('list_sessions', 'unreadable');
    await openSessionPicker(panel);
    expect([panel.sessions.sessionRows.value, panel.sessions.keepCount.value, panel.sessions.loading.value]).toEqual([[], 12, false]);
  });
});

describe('lightbox', () => {
  it.each([
    [{ x: 0, y: 0, width: 1920, height: 1080 }, 1, { width: 1560, height: 800, x: 180, y: 140 }],
    [{ x: 0, y: 0, width: 1280, height: 720 }, 1, { width: 1152, height: 648, x: 64, y: 36 }],
    [{ x: 1920, y: 0, width: 3840, height: 2160 }, 2, { width: 3120, height: 1600, x: 2280, y: 280 }],
  ])('on %o at scale %s', (monitor, scale, frame) => expect(lightboxFrame(monitor, scale)).toEqual(frame));

  it('enlarges the panel for the picture and puts it back; no picture shows nothing', async () => {
    const { panel, backend } = scriptedPanel();
    const w = backend.window;
    w.monitor = { name: null, position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } }, scaleFactor: 1 };
    w.position = { x: 30, y: 40 };
    backend.on('get_chat_full_screenshot', null);
    await openLightbox(panel, { id: 1, role: 'ai', text: 't', thumb: { jpegBase64: 'QQ==', requestId: 'r1' } });
    expect([panel.sessions.lightboxVisible.value, w.calls]).toEqual([false, []]);
    backend.on('get_chat_full_screenshot', 'RlVMTA==');
    await openLightbox(panel, { id: 1, role: 'ai', text: 't', thumb: { jpegBase64: 'QQ==', requestId: 'r1' } });
    expect(backend.argsOf('get_chat_full_screenshot').at(-1)).toEqual({ requestId: 'r1' });
    expect(panel.sessions.lightboxPicture.value).toBe('RlVMTA==');
    await closeLightbox(panel);
    expect(w.calls).toEqual(['physical size 1560x800', 'physical position 180,140', 'physical size 420x600', 'physical position 30,40']);
  });
});
