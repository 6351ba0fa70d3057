import type { ComponentChildren } from 'preact';

// A check box with its label, the way every toggle of the dialog is drawn.
export function Toggle({ checked, onChange, children }: { checked: boolean; onChange: (on: boolean) => void; children: ComponentChildren }) {
  return (
    <label class="set-check">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.currentTarget.checked)} />
      <span>{children}</span>
    </label>
  );
}

export function Heading({ children }: { children: ComponentChildren }) {
  return <h3 class="set-heading">{children}</h3>;
}

// A labelled one-line text input bound to a text setting; spell checking is off, since these hold
// addresses and model names.
export function TextField({
  id,
  label,
  value,
  placeholder,
  onInput,
}: {
  id: string;
  label: string;
  value: string;
  placeholder: string;
  onInput: (text: string) => void;
}) {
  return (
    <>
      <label class="set-field" for={id}>
        {label}
      </label>
      <input id={id} type="text" spellcheck={false} placeholder={placeholder} value={value} onInput={(e) => onInput(e.currentTarget.value)} />
    </>
  );
}

// The text input under a model select while the model is typed rather than chosen.
export function CustomModelInput({ value, placeholder, label, onInput }: { value: string; placeholder: string; label: string; onInput: (text: string) => void }) {
  return (
    <input
      class="set-custom-model"
      type="text"
      spellcheck={false}
      aria-label={label}
      placeholder={placeholder}
      value={value}
      onInput={(e) => onInput(e.currentTarget.value)}
    />
  );
}
