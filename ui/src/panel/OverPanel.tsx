import type { ComponentChildren } from 'preact';
import { lookupText } from './i18n';
import { PopOver } from './PopOver';

// What a crowded panel folded away, shown over it like a dialog (the planned route, the notices): Tab
// stays inside, what it covers is inert, and closing it (Escape, the backdrop, its ✕) gives the focus
// back to what opened it, or to `returnFocus` when that is gone.
export function OverPanel(props: {
  class: string;
  title: string;
  onClose: () => void;
  returnFocus: () => HTMLElement | null;
  children: ComponentChildren;
}) {
  return (
    <PopOver class={`over-panel ${props.class}`} role="dialog" label={props.title} onClose={props.onClose} returnFocus={props.returnFocus}>
      {props.children}
    </PopOver>
  );
}

// The heading of such a view, or of the route in the panel, with its close button.
export function PopHead({ title, onClose }: { title: string; onClose: () => void }) {
  return (
    <div class="pop-head">
      <span>{title}</span>
      <button type="button" class="icon-button" title={lookupText('common.close')} aria-label={lookupText('common.close')} onClick={onClose}>
        ✕
      </button>
    </div>
  );
}
