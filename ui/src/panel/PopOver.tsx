import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { focusStart, useModalFocus } from './modal_focus';

interface PopOverProps {
  class: string;
  // The name of a pop-over with a role of its own; a list inside names itself.
  role?: 'dialog' | 'group';
  label?: string;
  onClose: () => void;
  // Where the focus goes when it closes and the control that opened it is gone.
  returnFocus?: () => HTMLElement | null;
  // Its rows are still being read: it holds the focus itself until they come, then starts on them.
  busy?: boolean;
  onBackdropContextMenu?: (e: MouseEvent) => void;
  children: ComponentChildren;
}

// Something opened over the panel from a control: a list (the target picker, the recent tasks, the
// pointer colours, the right-click menu) or a view a crowded panel folded away (the planned route,
// the notices). A transparent backdrop closes it on a click. While it is open the keyboard stays
// inside and what it covers is inert; it starts on its first row (`data-modal-start`) or else its
// first control; Escape closes it without reaching what stands behind (a Settings dialog it opened
// in stays open), and closing it in any way gives the focus back to what opened it.
export function PopOver(props: PopOverProps) {
  const rootRef = useRef<HTMLDivElement>(null);
  const popRef = useRef<HTMLDivElement>(null);
  const wasBusy = useRef(props.busy === true);
  useModalFocus(rootRef, popRef, props.returnFocus, props.busy ? 'dialog' : 'first-control');
  useLayoutEffect(() => {
    const pop = popRef.current;
    if (wasBusy.current && !props.busy && pop && pop.ownerDocument.activeElement === pop) focusStart(pop);
    wasBusy.current = props.busy === true;
  }, [props.busy]);
  return (
    <div class="pop-over-root" style={{ display: 'contents' }} ref={rootRef}>
      <div
        class="backdrop"
        onClick={props.onClose}
        onContextMenu={props.onBackdropContextMenu}
      />
      <div
        class={props.class}
        role={props.role}
        aria-label={props.label}
        ref={popRef}
        tabIndex={-1}
        onKeyDown={(e) => {
          if (e.key !== 'Escape') return;
          e.stopPropagation();
          props.onClose();
        }}
      >
        {props.children}
      </div>
    </div>
  );
}

// A row of such a list: a stop of the Tab order that Enter and Space choose, as a click does. The
// first row is where the keyboard starts.
export function OptionRow(props: {
  class: string;
  selected: boolean;
  first: boolean;
  label?: string;
  onChoose: () => void;
  onFocus?: () => void;
  onBlur?: () => void;
  onMouseEnter?: () => void;
  onMouseLeave?: () => void;
  children: ComponentChildren;
}) {
  return (
    <div
      role="option"
      tabIndex={0}
      aria-selected={props.selected}
      aria-label={props.label}
      class={props.class}
      data-modal-start={props.first ? '' : undefined}
      onClick={props.onChoose}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          props.onChoose();
        }
      }}
      onFocus={props.onFocus}
      onBlur={props.onBlur}
      onMouseEnter={props.onMouseEnter}
      onMouseLeave={props.onMouseLeave}
    >
      {props.children}
    </div>
  );
}
