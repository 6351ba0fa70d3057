import { useRef, useState } from 'preact/hooks';
import { lookupText } from '../i18n';
import { OptionRow, PopOver } from '../PopOver';
import type { Panel } from '../state';
import { DEFAULT_POINTER_COLOR, POINTER_COLORS, pointerColorName, samePointerColor } from './screen_guide';
import { patchSettings } from './settings_edit';

// The pointer colour. WebKitGTK leaves a colour input out of the Tab order, so the colour is chosen
// from a swatch button that names it and opens the named colours as a list; the list's last row
// opens the system's colour chooser, for any other colour.
export function PointerColorRow({ panel }: { panel: Panel }) {
  const [open, setOpen] = useState(false);
  const freeInput = useRef<HTMLInputElement>(null);
  const color = panel.state.settings.value.overlay_color;
  const name = pointerColorName(color);
  const set = (value: string) => patchSettings(panel, { overlay_color: value });
  const named = POINTER_COLORS.some((c) => samePointerColor(c.value, color));
  return (
    <>
      <label class="set-field" for="set-pointer-color">
        {lookupText('sg.pointerColor')}
      </label>
      <div class="set-row">
        <button
          type="button"
          id="set-pointer-color"
          class="secondary small color-swatch"
          aria-haspopup="listbox"
          aria-expanded={open}
          aria-label={lookupText('sg.pointerColorIs', { name })}
          onClick={() => setOpen(!open)}
        >
          <span class="swatch" style={{ background: color }} aria-hidden="true" />
          <span aria-hidden="true">{name}</span>
          <span aria-hidden="true">▾</span>
        </button>
        <code class="set-value">{color}</code>
        <button type="button" class="secondary small" onClick={() => set(DEFAULT_POINTER_COLOR)}>
          {lookupText('sg.reset')}
        </button>
        <input
          ref={freeInput}
          class="visually-hidden"
          type="color"
          tabIndex={-1}
          aria-hidden="true"
          value={color}
          onInput={(e) => set(e.currentTarget.value.toUpperCase())}
        />
      </div>
      {open && (
        <PopOver class="color-list" onClose={() => setOpen(false)} anchor={() => document.getElementById('set-pointer-color')}>
          <div role="listbox" aria-label={lookupText('sg.pointerColor')}>
            {POINTER_COLORS.map((choice, i) => {
              const selected = samePointerColor(choice.value, color);
              return (
                <OptionRow
                  key={choice.value}
                  class="picker-row color-option"
                  selected={selected}
                  first={i === 0}
                  onChoose={() => {
                    set(choice.value);
                    setOpen(false);
                  }}
                >
                  <span class="swatch" style={{ background: choice.value }} aria-hidden="true" />
                  <span class="color-name">{lookupText(choice.name)}</span>
                  <span class="picker-check" aria-hidden="true">
                    {selected ? '✓' : ''}
                  </span>
                </OptionRow>
              );
            })}
            <OptionRow
              class="picker-row color-option"
              selected={!named}
              first={false}
              onChoose={() => {
                setOpen(false);
                freeInput.current?.click();
              }}
            >
              <span class="swatch swatch-free" aria-hidden="true" />
              <span class="color-name">{lookupText('sg.colorOther')}</span>
              <span class="picker-check" aria-hidden="true">
                {named ? '' : '✓'}
              </span>
            </OptionRow>
          </div>
        </PopOver>
      )}
    </>
  );
}
