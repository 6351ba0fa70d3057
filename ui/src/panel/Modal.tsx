import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { useModalFocus, type InitialFocus } from './modal_focus';
import './modal.css';

interface ModalProps {
  label: string;
  // Absent: only the dialog's own buttons close it (no backdrop click, no Escape).
  onClose?: () => void;
  maxWidth: number;
  class?: string;
  // Where the focus goes when the dialog closes and the control that opened it is gone.
  returnFocus?: () => HTMLElement | null;
  initialFocus?: InitialFocus;
  children: ComponentChildren;
}

// A dialog over a dimmed backdrop. A click closes it only when it began and ended on the backdrop
// itself, so a drag that starts inside the dialog never closes it; Escape closes it from anywhere
// inside. The keyboard stays inside the dialog while it is open (useModalFocus).
export function Modal({ label, onClose, maxWidth, class: extra, returnFocus, initialFocus, children }: ModalProps) {
  const backdropRef = useRef<HTMLDivElement>(null);
  const dialogRef = useRef<HTMLDivElement>(null);
  const pressedOnBackdrop = useRef(false);
  useModalFocus(backdropRef, dialogRef, returnFocus, initialFocus);
  return (
    <div
      class="modal-backdrop"
      ref={backdropRef}
      onMouseDown={(e) => (pressedOnBackdrop.current = e.target === e.currentTarget)}
      onClick={(e) => {
        if (onClose && pressedOnBackdrop.current && e.target === e.currentTarget) onClose();
        pressedOnBackdrop.current = false;
      }}
      onKeyDown={(e) => {
        if (e.key !== 'Escape' || !onClose) return;
        e.stopPropagation();
        onClose();
      }}
    >
      <div
        class={`modal${extra ? ` ${extra}` : ''}`}
        style={{ maxWidth: `${maxWidth}px` }}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        ref={dialogRef}
      >
        {children}
      </div>
    </div>
  );
}

export function ModalHeader({ title, onClose, closeLabel }: { title: string; onClose?: () => void; closeLabel: string }) {
  return (
    <div class="modal-head">
      <h2 class="modal-title">{title}</h2>
      {onClose && (
        <button type="button" class="icon-button modal-close" title={closeLabel} aria-label={closeLabel} onClick={onClose}>
          ✕
        </button>
      )}
    </div>
  );
}
