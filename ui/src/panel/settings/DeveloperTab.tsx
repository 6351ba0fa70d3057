import { usePanel } from '../context';
import { openDebugFolder } from './dialog';
import { Heading, Toggle } from './Controls';
import { patchSettings } from './settings_edit';

// Developer-facing, so fixed English. The data folder is the one the README names.
const DATA_FOLDER = '~/.local/share/com.korivane.app/';

export function DeveloperTab() {
  const panel = usePanel();
  const settings = panel.state.settings.value;
  const set = (change: Parameters<typeof patchSettings>[1]) => patchSettings(panel, change);
  return (
    <div class="set-section developer">
      <Heading>Diagnostics on screen</Heading>
      <Toggle checked={settings.debug_diagnostics_enabled} onChange={(on) => set({ debug_diagnostics_enabled: on })}>
        Locate-trace drawer, per-response info line, and the AI's target_bbox on the overlay
      </Toggle>
      <p class="set-hint">Was three separate switches. Costs nothing and writes nothing — it only changes what is displayed.</p>

      <hr class="set-rule" />
      <Heading>Diagnostic logs</Heading>
      <Toggle checked={settings.debug_log_files_enabled} onChange={(on) => set({ debug_log_files_enabled: on })}>
        Append every locate and every prompt to <code>locate_log.jsonl</code> / <code>prompt_log.jsonl</code>
      </Toggle>
      <p class="set-hint">
        Text only, in {DATA_FOLDER}. One switch for both: a locate trace without the prompt that caused it answers half a
        question.
      </p>
      <Toggle checked={settings.debug_screenshot_enabled} onChange={(on) => set({ debug_screenshot_enabled: on })}>
        Also save screenshots, OCR inputs and per-request prompt text
      </Toggle>
      <p class="set-hint">
        <strong>Kept separate on purpose.</strong> The logs above are text; this writes pictures of whatever is on your
        screen, a few hundred KB each. Merging them would mean switching on locate diagnostics quietly starts capturing
        your screen to disk.
      </p>
      <button type="button" class="secondary small" onClick={() => openDebugFolder(panel)}>
        📂 Open debug folder
      </button>

      <hr class="set-rule" />
      <Heading>Training capture</Heading>
      <Toggle checked={settings.training_capture_enabled} onChange={(on) => set({ training_capture_enabled: on })}>
        Bank complete training triples (screenshot + prompt + response + outcome) locally
      </Toggle>
      <p class="set-hint">
        Saves the exact AI-sent screenshot per request to {DATA_FOLDER}training/, records the AI response in
        prompt_log.jsonl, archives rotated logs instead of deleting them, and mirrors worked/wrong feedback locally — all
        joined by a per-request id. Local only, never uploaded; exempt from the 7-day debug cleanup. Disk ≈ 100–200 KB per
        request.
      </p>

      <hr class="set-rule" />
      <Heading>Session export</Heading>
      <Toggle checked={settings.session_export_enabled} onChange={(on) => set({ session_export_enabled: on })}>
        Show 💾 Save this session in the ··· menu
      </Toggle>
      <p class="set-hint">
        Writes the last 30 steps — screenshots, the conversation, and the locator outcome per step — to a folder you
        choose. The last 30 steps are <em>always</em> held in memory whether this is on or off, so switching it on
        mid-session finds the session already recorded rather than starting from empty. Nothing reaches disk until you
        press Save.
      </p>
    </div>
  );
}
