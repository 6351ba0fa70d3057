import { useComputed } from '@preact/signals';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { BannerText } from './BannerText';
import { usePanel } from './context';
import {
  chooseReason,
  closeWrongMenu,
  dismissNoTarget,
  guideOnScreen,
  pickAnApp,
  reanalyse,
  reasonLabel,
  requestAllowed,
  wrong,
  wrongReasons,
} from './conversation';
import { hidePointer, showPointer, stepCounterText } from './frame';
import { comboDisplayName } from './hotkey_names';
import { LocateView } from './Assist';
import { HeldKeyBanner } from './Hotkeys';
import { rescueFocus } from './focus_flow';
import { lookupText, type TextKey } from './i18n';
import { missNoteKey, noticeShown, stepBoxShown } from './notices';

// The two notices that offer to look at the screen again: the screen changed while the model was
// thinking (the step may be out of date), and the pointed-at window is covered. Their buttons are
// named after the notice they belong to: the step box can show both at once.
const SCREEN_NOTICES = {
  stale: { sign: '⚠', text: 'panel.staleText', reanalyse: 'panel.reanalyseStale', dismiss: 'panel.dismissStale' },
  occluded: { sign: '⊘', text: 'panel.occludedText', reanalyse: 'panel.reanalyseOccluded', dismiss: 'panel.dismissOccluded' },
} as const satisfies Record<string, { sign: string; text: TextKey; reanalyse: TextKey; dismiss: TextKey }>;

export function ScreenNotice({ kind }: { kind: keyof typeof SCREEN_NOTICES }) {
  const panel = usePanel();
  if (!noticeShown(panel, kind)) return null;
  const notice = SCREEN_NOTICES[kind];
  return (
    <div class={`banner banner-${kind}`} role="alert">
      <span class="banner-sign" aria-hidden="true">
        {notice.sign}
      </span>
      <BannerText text={lookupText(notice.text)} />
      <button
        type="button"
        class="chip"
        title={lookupText('panel.reanalyseTitle')}
        aria-label={lookupText(notice.reanalyse)}
        onClick={() => void reanalyse(panel, kind)}
      >
        {lookupText('panel.reanalyse')}
      </button>
      <button
        type="button"
        class="icon-button dismiss"
        title={lookupText('panel.dismiss')}
        aria-label={lookupText(notice.dismiss)}
        onClick={() => (panel.state[kind].value = false)}
      >
        ✕
      </button>
    </div>
  );
}

// Why the pointer is missing, under the step.
export function MissNote() {
  const panel = usePanel();
  const key = missNoteKey(panel);
  if (!key) return null;
  return <p class="miss-note">{lookupText(key)}</p>;
}

function WrongMenu({ onClosed }: { onClosed: () => void }) {
  const panel = usePanel();
  const firstChip = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  // Whether the keyboard is in the menu: set when the focus enters it, cleared only when it moves on
  // to something else (a window losing the focus leaves it set).
  const holdsFocus = useRef(false);
  // The notes wait behind "More…" while the panel is crowded (fit.ts); once asked for, they stay, a
  // few lines of them in sight, and the keyboard goes on to them from the link that goes.
  const [notesAsked, setNotesAsked] = useState(false);
  const notesRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (notesAsked) notesRef.current?.focus({ preventScroll: true });
  }, [notesAsked]);
  // Focus moves in the same commit that draws the menu, so a key pressed next lands on it.
  // Without scrolling: the step's text keeps its first lines in sight.
  useLayoutEffect(() => {
    firstChip.current?.focus({ preventScroll: true });
    const menu = menuRef.current;
    // Closed under the focus (a reason, the autopilot, the Next hotkey), the menu hands the keyboard to
    // what is in sight once the panel has drawn what comes instead; Cancel gives it to the Wrong button
    // first.
    return () => {
      if (holdsFocus.current || menu?.contains(document.activeElement)) queueMicrotask(() => rescueFocus(panel, document));
    };
  }, []);
  const cancelMenu = () => {
    closeWrongMenu(panel);
    onClosed();
  };
  return (
    <div
      class="wrong-menu"
      role="group"
      ref={menuRef}
      aria-label={lookupText('wrong.prompt')}
      onFocusIn={() => (holdsFocus.current = true)}
      onFocusOut={(e) => {
        const to = e.relatedTarget as Node | null;
        if (to && !menuRef.current?.contains(to)) holdsFocus.current = false;
      }}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          cancelMenu();
        }
      }}
    >
      <div class="wrong-head">
        <span>{lookupText('wrong.prompt')}</span>
        {!notesAsked && (
          <button type="button" class="link-button wrong-more" onClick={() => setNotesAsked(true)}>
            {lookupText('wrong.moreNotes')}
          </button>
        )}
        <button type="button" class="link-button" onClick={cancelMenu}>
          {lookupText('common.cancel')}
        </button>
      </div>
      <div class="chips">
        {wrongReasons(panel).map((reason, i) => (
          <button
            type="button"
            class="chip chip-amber"
            key={reason}
            ref={i === 0 ? firstChip : undefined}
            onClick={() => void chooseReason(panel, reason)}
          >
            {reasonLabel(reason)}
          </button>
        ))}
      </div>
      {/* The notes give way first when the panel is crowded: they scroll, then wait behind "More…";
          the reasons stay whole. */}
      <div
        class={notesAsked ? 'wrong-notes asked' : 'wrong-notes'}
        ref={notesRef}
        tabIndex={0}
        role="region"
        aria-label={lookupText('wrong.notesLabel')}
      >
        <p class="wrong-hint">{lookupText('wrong.hintOther')}</p>
        <p class="wrong-hint">{lookupText('wrong.hintApp')}</p>
        <p class="wrong-hint small">{lookupText('wrong.shareNote')}</p>
      </div>
    </div>
  );
}

function WrongControl() {
  const panel = usePanel();
  const { state } = panel;
  const buttonRef = useRef<HTMLButtonElement>(null);
  const giveFocusBack = useRef(false);
  const open = state.wrongMenuOpen.value;
  useLayoutEffect(() => {
    if (!open && giveFocusBack.current) {
      giveFocusBack.current = false;
      buttonRef.current?.focus();
    }
  }, [open]);
  if (open) return <WrongMenu onClosed={() => (giveFocusBack.current = true)} />;
  const hotkey = comboDisplayName(state.settings.value.hotkey_wrong);
  return (
    <button
      type="button"
      ref={buttonRef}
      class="wrong-button"
      title={hotkey ? lookupText('panel.wrongTitle', { hotkey }) : lookupText('panel.wrongTitleNoKey')}
      onClick={() => void wrong(panel)}
    >
      {lookupText('panel.wrong')}
    </button>
  );
}

// The step on show: counter, banners, the instruction (the one part a streamed chunk re-renders),
// the miss note and the Wrong control.
export function StepBox() {
  const panel = usePanel();
  const { state } = panel;
  const conversation = state.conversationState.value;
  // Through a computed flag, so the growing instruction re-renders only its own text node.
  const visible = useComputed(() => stepBoxShown(panel)).value;
  if (!visible) return null;
  const thinking = conversation === 'thinking';
  const step = state.steps.value[state.stepIndex.value];
  const counter = stepCounterText(panel);
  return (
    <section class={`step-box state-${conversation}`} aria-label={counter ?? undefined}>
      <header class="step-head">
        <span class="step-counter">{counter}</span>
        {!thinking && step?.clipboard ? (
          <span class="badge" title={lookupText('status.copiedTitle')}>
            {lookupText('status.copied')}
          </span>
        ) : null}
        {!thinking &&
          (state.pointerHidden.value ? (
            <button type="button" class="link-button" title={lookupText('panel.showPointer')} onClick={() => showPointer(panel)}>
              {lookupText('st.show')}
            </button>
          ) : (
            <button type="button" class="link-button" title={lookupText('panel.hidePointer')} onClick={() => hidePointer(panel)}>
              {lookupText('st.clear')}
            </button>
          ))}
      </header>
      <ScreenNotice kind="stale" />
      {/* Focusable, so that a keyboard user can scroll a long step, and the focus has the step to go
          to when the Wrong menu is done with. */}
      <div class="step-text" tabIndex={0} aria-label={counter ?? undefined} data-focus-step="">
        <p class="instruction" aria-live="off">
          {state.instruction}
        </p>
      </div>
      <HeldKeyBanner />
      <ScreenNotice kind="occluded" />
      <MissNote />
      {conversation === 'guiding' && <WrongControl />}
      <LocateView />
    </section>
  );
}

export function NoTargetBanner() {
  const panel = usePanel();
  if (!noticeShown(panel, 'noTarget')) return null;
  // While another request runs the offer waits: neither of its ways forward may start a second one.
  const busy = !requestAllowed(panel);
  return (
    <div class="banner banner-offer" role="alert">
      <BannerText text={lookupText('panel.noTargetOffer')} />
      <div class="banner-actions">
        <button type="button" class="primary small" disabled={busy} onClick={() => void guideOnScreen(panel)}>
          {lookupText('panel.guideOnScreen')}
        </button>
        <button type="button" class="secondary small" disabled={busy} onClick={() => void pickAnApp(panel)}>
          {lookupText('panel.pickAnApp')}
        </button>
        <button
          type="button"
          class="link-button"
          aria-label={lookupText('panel.dismissNoTarget')}
          onClick={() => dismissNoTarget(panel)}
        >
          {lookupText('panel.dismiss')}
        </button>
      </div>
    </div>
  );
}
