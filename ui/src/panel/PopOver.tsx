import type { ComponentChildren } from 'preact';
import { createPortal } from 'preact/compat';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { placeByAnchor } from './anchored_place';
import { focusStart, useModalFocus } from './modal_focus';
import { moveAmongRows } from './pop_rows';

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
  // The control it opens from inside a dialog that scrolls (Settings' body): it then opens over the
  // dialog, beside that control and whole inside the window, instead of inside the body under the
  // dialog's footer.
  anchor?: () => HTMLElement | null;
  children: ComponentChildren;
}

// Something opened over the panel from a control: a list (the target picker, the recent tasks, the
// pointer colours, the right-click menu) or a view a crowded panel folded away (the planned route,
// the notices). A transparent backdrop closes it on a click. While it is open the keyboard stays
// inside and what it covers is inert; it starts on its first row (`data-modal-start`) or else its
// first control; ↑, ↓, Home and End move among its rows; Escape closes it without reaching what
// stands behind (a Settings dialog it opened in stays open), and closing it in any way gives the
// focus back to what opened it.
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
  useLayoutEffect(() => {
    const pop = popRef.current;
    if (!props.anchor || !pop) return;
    const place = () => {
      const anchor = props.anchor?.();
      if (!anchor) return;
      // Its whole height, borders and all, as the greatest height set below counts it.
      pop.style.maxHeight = '';
      const at = placeByAnchor(anchor.getBoundingClientRect(), { width: pop.offsetWidth, height: pop.offsetHeight }, {
        width: window.innerWidth,
        height: window.innerHeight,
      });
      pop.style.top = `${at.top}px`;
      pop.style.left = `${at.left}px`;
      pop.style.maxHeight = `${at.maxHeight}px`;
    };
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, []);
  const layer = (
    <div class={`pop-over-root${props.anchor ? ' over-dialog' : ''}`} style={{ display: 'contents' }} ref={rootRef}>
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
          if (e.key !== 'Escape') {
            moveAmongRows(e.currentTarget, e);
            return;
          }
          e.stopPropagation();
          props.onClose();
        }}
      >
        {props.children}
      </div>
    </div>
  );
  // Over the dialog, outside its scrolling body: the last layer of the page, on top of every dialog.
  return props.anchor ? createPortal(layer, document.body) : layer;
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
