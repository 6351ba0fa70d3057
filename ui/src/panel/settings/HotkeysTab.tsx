import { useRef, useState } from 'preact/hooks';
import { usePanel } from '../context';
import { comboDisplayName } from '../hotkey_names';
import { HOTKEY_ROLES } from '../hotkeys';
import { lookupText } from '../i18n';
import { hotkeyRecording } from './dialog';
import { comboFromKeyPress, isSuperKey, movesFocus, NO_HOTKEY } from './hotkey_input';
import { patchSettings } from './settings_edit';

// The hotkey capture control: a click starts recording, the next combination with a modifier is the
// new value, and leaving the control stops recording with the value kept.
export function HotkeyInput({
  value,
  onChange,
  labelId,
  onRecording,
}: {
  value: string;
  onChange: (combo: string) => void;
  labelId?: string;
  onRecording?: (recording: boolean) => void;
}) {
  const [recording, setRecordingState] = useState(false);
  const setRecording = (on: boolean) => {
    if (on === recording) return;
    setRecordingState(on);
    onRecording?.(on);
  };
  const superDown = useRef(false);
  const shown = comboDisplayName(value) || NO_HOTKEY;
  return (
    <div class="hotkey-input">
      <button
        type="button"
        class={`hotkey-box${recording ? ' recording' : ''}`}
        aria-describedby={labelId}
        onClick={() => setRecording(true)}
        onBlur={() => {
          setRecording(false);
          superDown.current = false;
        }}
        onKeyUp={(e) => {
          if (isSuperKey(e)) superDown.current = false;
        }}
        onKeyDown={(e) => {
          const superPress = isSuperKey(e);
          if (movesFocus(e, superDown.current)) return;
          if (!recording) {
            if (superPress) superDown.current = true;
            return;
          }
          e.preventDefault();
          e.stopPropagation();
          const combo = comboFromKeyPress(e, superDown.current);
          if (superPress) superDown.current = true;
          if (combo === null) return;
          onChange(combo);
          setRecording(false);
        }}
      >
        {/* The control's name is the sentence; what is drawn repeats only part of it. */}
        <span class="visually-hidden">{lookupText('hk.inputAria', { key: shown })}</span>
        <span class="hotkey-shown" aria-hidden="true">
          {recording ? (
            <span class="hotkey-recording">{lookupText('hk.pressCombo')}</span>
          ) : (
            <>
              <kbd class="keycap">{shown}</kbd>
              <span class="hotkey-change">{lookupText('hk.clickToChange')}</span>
            </>
          )}
        </span>
      </button>
      {value !== '' && (
        <button
          type="button"
          class="icon-button hotkey-clear"
          title={lookupText('hk.clearTitle')}
          aria-label={lookupText('hk.clearAria')}
          onClick={() => {
            setRecording(false);
            onChange('');
          }}
        >
          ×
        </button>
      )}
    </div>
  );
}

export function HotkeysTab() {
  const panel = usePanel();
  const settings = panel.state.settings.value;
  return (
    <div class="set-section">
      <p class="set-hint">{lookupText('hk.intro')}</p>
      {HOTKEY_ROLES.map((role, index) => {
        const value = String(settings[role.setting] ?? '');
        const labelId = `hk-label-${role.role}`;
        return (
          <div class="hotkey-row" key={role.role}>
            <span class="set-field" id={labelId}>
              {lookupText(role.label)}
            </span>
            <HotkeyInput
              value={value}
              labelId={labelId}
              onChange={(combo) => patchSettings(panel, { [role.setting]: combo })}
              onRecording={(on) => void hotkeyRecording(panel, on)}
            />
            {index === 0 && settings.hotkey_next.includes('Backquote') && <p class="set-hint">{lookupText('hk.backquoteHint')}</p>}
          </div>
        );
      })}
    </div>
  );
}
