import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { lookupText } from './i18n';
import { useModalFocus } from './modal_focus';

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
  const rootRef = useRef<HTMLDivElement>(null);
  const dialogRef = useRef<HTMLDivElement>(null);
  useModalFocus(rootRef, dialogRef, props.returnFocus);
  return (
    <div class="over-panel-root" style={{ display: 'contents' }} ref={rootRef}>
      <div class="backdrop" onClick={props.onClose} />
      <div
        class={`over-panel ${props.class}`}
        role="dialog"
        aria-label={props.title}
        ref={dialogRef}
        tabIndex={-1}
        onKeyDown={(e) => {
          if (e.key === 'Escape') props.onClose();
        }}
      >
        {props.children}
      </div>
    </div>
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
