import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyAutopilotSettings, tick, toggleAutopilot, turnAutopilotOff } from './autopilot';
import { installFeatures } from './features';
import { applyLanguage } from './i18n';
import { describeTrace } from './locate_view';
import { followLanguage, startPanel } from './startup';
import { holdStored } from './stored_settings';
import type { Panel } from './state';
import { closeSuggestions, offerStarters, offerSuggestions, otherSuggestions, starterTasks } from './suggestions';
import { ScriptedBackend, scriptedPanel, settle } from './testing/scripted_backend';
import type { StepResponse } from './types';

let panel: Panel;
let backend: ScriptedBackend;

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  applyLanguage('en', 'en-US');
  ({ panel, backend } = scriptedPanel());
});

afterEach(() => vi.useRealTimers());

const stepReply = (instruction: string, patch: Partial<StepResponse> = {}): StepResponse => ({
  ok: true,
  session_id: 's-1',
  request_id: 'r-1',
  steps: [{ instruction }],
  instruction,
  located: null,
  needs_input: false,
  ...patch,
});

function guidingOn(instruction: string) {
  panel.state.steps.value = [{ instruction }];
  panel.state.stepIndex.value = 0;
  panel.state.instruction.value = instruction;
  panel.state.conversationState.value = 'guiding';
  panel.state.sessionId.value = 's-1';
}

const systemLines = () => panel.state.chat.value.filter((e) => e.role === 'system').map((e) => e.text);

describe('autopilot', () => {
  it('advances on a changed screen, then waits 5 s from that advance before checking again', async () => {
    backend.on('check_screen_changed', { changed: true });
    let n = 0;
    backend.on('guide', () => stepReply(`Step ${++n}`));
    guidingOn('Click File');
    toggleAutopilot(panel);
    await vi.advanceTimersByTimeAsync(500);
    expect(backend.argsOf('check_screen_changed')).toEqual([{ minCells: 16 }]);
    expect(backend.argsOf('guide')).toEqual([{ task: '[User completed: "Click File"]', isReply: false, advance: 'autopilot' }]);
    expect(systemLines()).toEqual(['Screen changed — checking next step…']);
    await vi.advanceTimersByTimeAsync(4000);
    expect(backend.argsOf('check_screen_changed')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.argsOf('check_screen_changed')).toHaveLength(2);
  });

  it('three advances that leave the same step pause it with the message', async () => {
    backend.on('check_screen_changed', { changed: true });
    backend.on('guide', stepReply('Click File'));
    guidingOn('Click File');
    toggleAutopilot(panel);
    await vi.advanceTimersByTimeAsync(500 + 5000 + 5000);
    expect(backend.argsOf('guide')).toHaveLength(3);
    expect(panel.state.autopilotOn.value).toBe(false);
    expect(panel.state.settings.value.auto_advance).toBe(false);
    expect(systemLines().at(-1)).toBe(
      "Autopilot paused — the screen kept changing without a clear next step. Turn it back on when you're ready.",
    );
    await vi.advanceTimersByTimeAsync(10_000);
    expect(backend.argsOf('guide')).toHaveLength(3);
  });

  it('a question stops the ticks and resets the count', async () => {
    backend.on('check_screen_changed', { changed: true });
    backend.on('guide', stepReply('Which folder?', { steps: [], needs_input: true }));
    guidingOn('Click File');
    panel.assist.advancesWithoutChange = 2;
    toggleAutopilot(panel);
    panel.assist.advancesWithoutChange = 2;
    await vi.advanceTimersByTimeAsync(500);
    expect(panel.state.conversationState.value).toBe('needs_input');
    expect(panel.assist.advancesWithoutChange).toBe(0);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(backend.argsOf('check_screen_changed')).toHaveLength(1);
    expect(panel.state.autopilotOn.value).toBe(true);
  });

  it.each([
    ['an unchanged screen', () => backend.on('check_screen_changed', { changed: false })],
    ['a failed check', () => backend.fail('check_screen_changed', 'unknown command check_screen_changed')],
  ])('%s does not advance', async (_name, arrange) => {
    arrange();
    guidingOn('Click File');
    toggleAutopilot(panel);
    await vi.advanceTimersByTimeAsync(1500);
    expect(backend.argsOf('check_screen_changed')).toHaveLength(3);
    expect(backend.commands()).not.toContain('guide');
  });

  it('a second tick that finds a change while the first Next runs does nothing', async () => {
    backend.on('check_screen_changed', { changed: true });
    backend.hold('guide');
    guidingOn('Click File');
    panel.state.autopilotOn.value = true;
    const first = tick(panel);
    await settle();
    panel.assist.lastAdvanceAt = 0;
    await tick(panel);
    expect(backend.argsOf('guide')).toHaveLength(1);
    backend.reply('guide', stepReply('Click Save'));
    await first;
  });

  it('the button saves the settings without waiting and then sends the full overlay theme', async () => {
    panel.state.storedSettings.value = { ...panel.state.settings.value };
    backend.hold('save_settings');
    toggleAutopilot(panel);
    expect(backend.argsOf('save_settings')[0].payload).toMatchObject({ auto_advance: true });
    expect(backend.emitted).toEqual([]);
    backend.reply('save_settings', null);
    await settle();
    expect(backend.emitted[0]).toMatchObject({ event: 'overlay:theme', payload: { show_ai_bbox: false } });
    toggleAutopilot(panel);
    expect(panel.assist.timer).toBeNull();
  });

  it('a stored auto_advance true does not start it; a Settings save does', async () => {
    backend.on('get_settings', { auto_advance: true, autopilot_min_cells: 30 });
    await startPanel(panel);
    expect(panel.state.autopilotOn.value).toBe(false);
    expect(panel.assist.timer).toBeNull();
    panel.state.settings.value = { ...panel.state.settings.value, auto_advance: true, autopilot_min_cells: 30 };
    applyAutopilotSettings(panel);
    expect(panel.state.autopilotOn.value).toBe(true);
    expect(panel.assist.timer).not.toBeNull();
    turnAutopilotOff(panel);
    expect(panel.assist.timer).toBeNull();
    expect(systemLines()).not.toContain(undefined);
  });
});

describe('suggestions and starters', () => {
  it.each([
    // Translated, the pack's first starter is the generic one, so it is not added again.
    [['Show me around Blender', 'Help me add a cube to the scene'], 'Blender', 'zh-Hans', ['带我熟悉 Blender', '帮我在场景中添加一个立方体']],
    [['SHOW ME AROUND GIMP', 'Crop'], 'Gimp', 'en', ['SHOW ME AROUND GIMP', 'Crop']],
    [[], null, 'en', ['Explore this app']],
    [['Help me find something on this page'], 'Firefox', 'en', ['Help me find something on this page', 'Show me around Firefox']],
  ])('pack starters %j for %s in %s', (pack, app, locale, starters) => {
    applyLanguage(locale, 'en-US');
    expect(starterTasks(pack, app)).toEqual(starters);
  });

  it('offers the generic starter alone when the packs do not answer', async () => {
    holdStored(panel, panel.state.settings.value);
    backend.fail('get_pack_starters', 'unknown command get_pack_starters');
    panel.state.targetInfo.value = { hwnd: 7, rect: { x: 0, y: 0, width: 1, height: 1 }, app_name: 'gedit', exe_name: 'gedit' };
    await offerStarters(panel);
    expect(backend.argsOf('get_pack_starters')).toEqual([{ hwnd: 7 }]);
    expect([panel.state.taskText.value, panel.state.taskPrefilled.value]).toEqual(['Show me around gedit', true]);
    expect(otherSuggestions(panel)).toEqual([]);
  });

  it('offers nothing with suggestions off, over typed text, or while busy', async () => {
    panel.state.settings.value = { ...panel.state.settings.value, task_suggestions: false };
    await offerStarters(panel);
    offerSuggestions(panel, ['Save it']);
    expect(panel.state.taskText.value).toBe('');
    panel.state.settings.value = { ...panel.state.settings.value, task_suggestions: true };
    panel.state.taskText.value = 'my own words';
    offerSuggestions(panel, ['Save it']);
    await offerStarters(panel);
    expect(panel.state.taskText.value).toBe('my own words');
    panel.state.taskText.value = '';
    panel.state.conversationState.value = 'thinking';
    offerSuggestions(panel, ['Save it']);
    expect(panel.state.taskText.value).toBe('');
  });

  // A slow start-up read: the page runs on the defaults (English, suggestions on) until the user's
  // settings come.
  it.each([
    ['zh-Hans', true, '探索这个应用'],
    ['zh-Hant', true, '探索這個應用'],
    ['zh-Hans', false, ''],
    ['en', false, ''],
    ['en', true, 'Explore this app'],
  ])('the starter follows the settings read slowly: %s, suggestions %s', async (language, suggestions, box) => {
    const stopLanguage = followLanguage(panel);
    const uninstall = installFeatures(panel);
    backend.hold('get_settings');
    const started = startPanel(panel);
    await settle();
    await vi.advanceTimersByTimeAsync(2000);
    backend.reply('get_settings', { ui_language: language, task_suggestions: suggestions });
    await started;
    await settle();
    expect([panel.state.taskText.value, panel.state.taskPrefilled.value]).toEqual([box, box !== '']);
    uninstall();
    stopLanguage();
  });

  it('takes a starter back when suggestions are turned off, and leaves the user\'s own words', async () => {
    holdStored(panel, panel.state.settings.value);
    await offerStarters(panel);
    expect(panel.state.taskText.value).toBe('Explore this app');
    panel.state.settings.value = { ...panel.state.settings.value, task_suggestions: false };
    await offerStarters(panel);
    expect([panel.state.taskText.value, panel.state.taskPrefilled.value]).toEqual(['', false]);
    panel.state.taskText.value = 'my own words';
    await offerStarters(panel);
    expect(panel.state.taskText.value).toBe('my own words');
  });

  it('keeps three, shows the others, and closing keeps the text as the user\'s', () => {
    offerSuggestions(panel, ['A', 'B', 'C', 'D']);
    expect(panel.assist.suggestions.value).toEqual(['A', 'B', 'C']);
    expect(otherSuggestions(panel)).toEqual(['B', 'C']);
    closeSuggestions(panel);
    expect([panel.state.taskText.value, panel.state.taskPrefilled.value, otherSuggestions(panel)]).toEqual(['A', false, []]);
  });

  it('the model\'s suggested follow-ups prefill the box after a reply', async () => {
    installFeatures(panel);
    backend.on('guide', stepReply('Click File', { suggested_tasks: ['Export as PDF', 'Print it'] }));
    panel.state.taskText.value = 'Save my file';
    const { send } = await import('./conversation');
    await send(panel);
    expect([panel.state.taskText.value, panel.state.taskPrefilled.value]).toEqual(['Export as PDF', true]);
  });
});

describe('developer locate view', () => {
  it('describes a recorded trace row by row', () => {
    const view = describeTrace(
      {
        target_text: 'Save',
        target_role: 'button',
        nearby_text: 'File',
        ai_bbox: { x: 10, y: 20, width: 30, height: 40 },
        ambiguity_set: { source: 'ocr', boxes: [{}, {}] },
        selection: { id: 4, snapshot_len: 1, snapshot_name: 'Save', verified: true, detail: 'exact' },
        a11y: {
          candidates: [{ name: 'Save', role: 'push button', selected: true, reject_reason: null }, { name: 'Save as', role: 'menu item', selected: false, reject_reason: 'not exact' }],
          framework: 'GTK', cached: true, element_count: 241, timed_out: false, retried: true, regex_used: '^Save$', elapsed_ms: 150,
          bbox_probe: { resolved_role: 'push button', resolved_name: 'Save', accepted: true, detail: 'inside' },
        },
        ocr: { ran: false },
        template: { templates_tried: 1, best_icon: 'save.png', best_score: 0.8, best_scale: 1, best_pos: [5, 6], scale_prior: 1.25, accepted: false },
        final_decision: { kind: 'rejected_by_hit_test', leaf_class: 'GtkLabel' },
        elapsed_ms: 312,
      },
      { bbox: { x: 0, y: 0, width: 1, height: 1 }, name: 'Save', role: 'Ocr', confidence: 0.914 },
      null,
    );
    expect([view.decision, view.elapsedMs]).toEqual(['rejected_by_hit_test', 312]);
    expect(view.blocks.map((b) => [b.head ?? '', b.lines.map((l) => l.text), b.warning ?? false])).toEqual([
      ['', ['located: Ocr 91% "Save"'], true],
      ['', ['target: "Save"', 'role: button', 'nearby: "File"', 'ai_bbox: 10, 20 · 30×40', 'candidates: ocr tie · 2 known · 2 boxes shown (promoted over the hit — ① is its spot)'], false],
      ['', ['Selection · id 4 of 1 element', '✔ "Save" — exact'], false],
      ['A11y · 2 candidates · gtk · cached · 241 elems · retried · 150 ms', ['^Save$', '✔ bbox probe → "Save" push button — inside', '✔ "Save" push button', '· "Save as" menu item — not exact'], false],
      ['Template · 1 icon · dpi prior 1.25×', ['⊘ "save.png" 80% · scale 1.00× · @(5,6) — below 90% threshold'], false],
      ['⊘ C5 hit-test rejected', ['leaf class: GtkLabel'], true],
    ]);
  });

  it('says why the accessibility search did not run in this locate', () => {
    const view = describeTrace(
      {
        a11y: { ran: false, timed_out: false, candidates: [], elapsed_ms: 0, skipped: 'an earlier accessibility search is still running' },
        ocr: { ran: false },
        final_decision: { kind: 'miss' },
        elapsed_ms: 5,
      },
      null,
      'Save',
    );
    const a11y = view.blocks.find((b) => b.head?.startsWith('A11y'))!;
    expect([a11y.head, a11y.lines]).toEqual(['A11y · not run — an earlier accessibility search is still running', []]);
  });

  it('shows an OCR run with its corroboration and samples, and a step not located', () => {
    const view = describeTrace(
      {
        ocr: {
          ran: true, line_count: 1, word_count: 12, strategy_used: 'exact', elapsed_ms: 80, sample_texts: ['File', 'Edit'],
          candidates: [{ text: 'Save', strategy: 'fuzzy', score: 0.5, selected: false, reject_reason: 'weak' }],
          corroboration: { uia_control_type: null, uia_interactive: false, isolation: 0.5, isolation_line_len: 3, isolation_ok: true, near_anchor: false, near_ai_bbox: true, accepted: false },
        },
        final_decision: { kind: 'rejected_uncorroborated', detail: 'content text' },
        elapsed_ms: 90,
      },
      null,
      'Save',
    );
    const ocr = view.blocks.find((b) => b.head?.startsWith('OCR'))!;
    expect(ocr.head).toBe('OCR · 1 line, 12 words · exact · 80 ms');
    expect(ocr.lines.map((l) => l.text)).toEqual([
      '· "Save" fuzzy 50% — weak',
      '⊘ corroboration rejected uia=— · iso=0.50/3✓ · anchor=✗ · bbox=✓',
    ]);
    expect(ocr.sample).toEqual({ summary: 'OCR sample (2 of first 30)', items: ['"File"', '"Edit"'] });
    expect(view.blocks[0].lines[0].text).toBe('located: not located');
    expect(view.blocks[1].lines[0].text).toBe('target: "Save"');
    expect(view.blocks.at(-1)?.head).toBe('⊘ Uncorroborated — no pointer (content text?)');
  });
});
