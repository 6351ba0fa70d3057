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
