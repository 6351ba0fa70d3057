import { usePanel } from '../context';
import { languageState, lookupText, uiLanguageNames, uiLanguages } from '../i18n';
import type { Panel } from '../state';
import { deleteLearnedGuide, openLearnedGuide } from './dialog';
import { Heading, Toggle } from './Controls';
import {
  learnedNotesLine,
  minCellsFromSensitivity,
  SENSITIVITY_MAX,
  SENSITIVITY_MIN,
  SENSITIVITY_STEP,
  sensitivityFromMinCells,
  thicknessLabel,
} from './screen_guide';
import { PointerColorRow } from './PointerColor';
import { patchSettings } from './settings_edit';
import { openSitePage } from './site_links';

function LanguageRow({ panel }: { panel: Panel }) {
  const setting = panel.state.settings.value.ui_language;
  const systemName = uiLanguageNames[languageState.systemResolved.value];
  return (
    <>
      <label class="set-field" for="set-ui-language">
        {lookupText('lang.label')}
      </label>
      <select id="set-ui-language" value={setting} onChange={(e) => patchSettings(panel, { ui_language: e.currentTarget.value })}>
        {uiLanguages.map((value) => (
          <option key={value} value={value}>
            {uiLanguageNames[value]}
          </option>
        ))}
      </select>
      <p class="set-hint">
        {setting === 'system' || setting === ''
          ? `${lookupText('lang.systemHint', { locale: systemName })} · ${lookupText('lang.aiNote')}`
          : lookupText('lang.aiNote')}
      </p>
    </>
  );
}

function LearnedNotes({ panel }: { panel: Panel }) {
  const d = panel.settingsDialog;
  const guides = d.learnedGuides.value;
  return (
    <>
      <Heading>{lookupText('sg.learnedNotes')}</Heading>
      <p class="set-hint">{lookupText('sg.learnedNotesHint')}</p>
      {guides.length === 0 ? (
        <p class="set-hint">{lookupText('sg.learnedNotesEmpty')}</p>
      ) : (
        <ul class="learned-list">
          {guides.map((guide) => (
            <li class="learned-row" key={guide.exe}>
              <span class="learned-text">
                <strong class="learned-app" title={guide.app}>
                  {guide.app}
                </strong>
                <span class="learned-count">{learnedNotesLine(guide.notes, guide.withheld)}</span>
              </span>
              <button type="button" class="secondary small" onClick={() => void openLearnedGuide(panel, guide.exe)}>
                {lookupText('sg.learnedNotesOpen')}
              </button>
              <button type="button" class="secondary small" onClick={() => void deleteLearnedGuide(panel, guide.exe)}>
                {lookupText('sg.learnedNotesDelete')}
              </button>
            </li>
          ))}
        </ul>
      )}
      {d.learnedError.value && (
        <p class="set-error" role="alert">
          {lookupText(d.learnedError.value)}
        </p>
      )}
    </>
  );
}

export function ScreenGuideTab() {
  const panel = usePanel();
  const settings = panel.state.settings.value;
  const set = (change: Parameters<typeof patchSettings>[1]) => patchSettings(panel, change);
  return (
    <div class="set-section">
      <LanguageRow panel={panel} />

      <Heading>{lookupText('sg.taskSuggestions')}</Heading>
      <Toggle checked={settings.task_suggestions} onChange={(on) => set({ task_suggestions: on })}>
        {lookupText('sg.taskSuggestionsToggle')}
      </Toggle>

      <PointerColorRow panel={panel} />

      <label class="set-field" for="set-thickness">
        {thicknessLabel(settings.overlay_thickness)}
      </label>
      <input
        id="set-thickness"
        class="set-range"
        type="range"
        min={1}
        max={10}
        step={1}
        value={settings.overlay_thickness}
        onInput={(e) => set({ overlay_thickness: Number(e.currentTarget.value) })}
      />

      <Heading>{lookupText('sg.liveCaption')}</Heading>
      <Toggle checked={settings.subtitle_enabled} onChange={(on) => set({ subtitle_enabled: on })}>
        {lookupText('sg.liveCaptionToggle')}
      </Toggle>

      <Heading>{lookupText('sg.autopilot')}</Heading>
      <Toggle checked={settings.auto_advance} onChange={(on) => set({ auto_advance: on })}>
        {lookupText('sg.autopilotToggle')}
      </Toggle>
      <div class="set-row">
        <span class="set-scale">{lookupText('sg.less')}</span>
        <input
          class="set-range"
          type="range"
          min={SENSITIVITY_MIN}
          max={SENSITIVITY_MAX}
          step={SENSITIVITY_STEP}
          aria-label={lookupText('sg.sensitivityAria')}
          value={sensitivityFromMinCells(settings.autopilot_min_cells)}
          onInput={(e) => set({ autopilot_min_cells: minCellsFromSensitivity(Number(e.currentTarget.value)) })}
        />
        <span class="set-scale">{lookupText('sg.more')}</span>
      </div>
      <p class="set-hint">{lookupText('sg.sensitivityHint')}</p>

      <LearnedNotes panel={panel} />

      <Heading>{lookupText('sg.savedSessions')}</Heading>
      <Toggle checked={settings.session_screenshots} onChange={(on) => set({ session_screenshots: on })}>
        {lookupText('sg.savedSessionsToggle')}
      </Toggle>
      {/* The count the session list last read from the backend. */}
      <p class="set-hint">{lookupText('sg.savedSessionsHint', { n: panel.sessions.keepCount.value })}</p>

      <Heading>{lookupText('sg.whatYouType')}</Heading>
      <Toggle checked={settings.log_request_text} onChange={(on) => set({ log_request_text: on })}>
        {lookupText('sg.whatYouTypeToggle')}
      </Toggle>
      <div class="set-hint">
        <p>{lookupText('sg.whatYouTypeHint')}</p>
        <p>
          <strong>{lookupText('sg.whatYouTypeLocal')}</strong> {lookupText('sg.whatYouTypeByok')}{' '}
          <button type="button" class="link-button" onClick={() => openSitePage(panel, 'privacy.html')}>
            {lookupText('sg.privacyPolicy')}
          </button>
        </p>
      </div>
    </div>
  );
}
