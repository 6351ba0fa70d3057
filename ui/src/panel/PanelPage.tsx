import { useEffect, useLayoutEffect, useMemo, useRef } from 'preact/hooks';
import { PanelContext, usePanel } from './context';
import {
  CollapseButton,
  ContextMenu,
  Hints,
  IconView,
  PinGoneBanner,
  QuickMenu,
  TargetChip,
  TargetPicker,
} from './Chrome';
import { GoalCard, RouteOverPanel, SuggestionList } from './Assist';
import { AboutDialog } from './about/AboutDialog';
import { PrivacyNotice } from './about/PrivacyNotice';
import { AboutButton, UpdateChip } from './about/UpdateChip';
import { BalanceChip, CoinsDialog } from './account/CoinsDialog';
import { ExportDialog } from './sessions/ExportDialog';
import { Lightbox } from './sessions/Lightbox';
import { SessionPicker } from './sessions/SessionPicker';
import { inEditable, keepKeyboardThroughPresses, selectionForClick } from './blank_press';
import { keepClipboardOnEmptyCopy } from './empty_copy';
import { installFeatures } from './features';
import { keepPanelFitted } from './fit';
import { handFocusOn } from './focus_flow';
import { closePopOut } from './icon_mode';
import { contextMenuDecision } from './menus';
import { dialogOpen, wrapTabInPage } from './modal_focus';
import { menuX } from './window_geometry';
import { createWindowDrag } from './window_drag';
import { statusText } from './frame';
import { HotkeyLegend } from './Hotkeys';
import { History } from './History';
import { lookupText } from './i18n';
import { NoticesLine, NoticesOverPanel } from './Notices';
import { keepFocusOffHiddenLine } from './notices_focus';
import { NoTargetBanner, StepBox } from './StepBox';
import { AddonBanner } from './settings/AddonBanner';
import { SettingsButton, SettingsDialog } from './settings/SettingsDialog';
import { startPanel } from './startup';
import { isTabKey } from './tab_key';
import type { Panel } from './state';
import { ActionRow, TaskSection } from './TaskSection';

function TitleBar() {
  const panel = usePanel();
  const barRef = useRef<HTMLElement>(null);

  // The pointer may leave the bar before it has moved far enough, so the moves are followed on the
  // whole page while the button is held.
  const drag = useMemo(() => createWindowDrag(() => void panel.backend.startDragging().catch(() => {})), [panel]);
  useEffect(() => {
    const onMove = (e: MouseEvent) => drag.move(e.screenX, e.screenY, (e.buttons & 1) === 1);
    const onUp = () => drag.up();
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
    };
  }, [drag]);

  // Popovers sit just below the title bar, which changes height with its contents.
  useLayoutEffect(() => {
    const bar = barRef.current;
    if (!bar || typeof ResizeObserver === 'undefined') return;
    const publish = () =>
      document.documentElement.style.setProperty('--below-titlebar', `${bar.getBoundingClientRect().bottom + 4}px`);
    publish();
    const observer = new ResizeObserver(publish);
    observer.observe(bar);
    return () => observer.disconnect();
  }, []);

  return (
    <header
      class="title-bar"
      ref={barRef}
      onMouseDown={(e) => {
        if (e.button !== 0 || (e.target as Element).closest('button, a, input, select, textarea')) return;
        // The title bar is a handle: a press there, on its word too, selects nothing and leaves the
        // keyboard where it was.
        e.preventDefault();
        drag.down(e.screenX, e.screenY);
      }}
    >
      <img class="mark" src="/goldfish.svg" alt="" />
      <span class="title">Korivane</span>
      <TargetChip />
      <BalanceChip />
      <UpdateChip />
      <span class="spacer" />
      <AboutButton />
      <SettingsButton />
      <CollapseButton />
      <button
        type="button"
        class="icon-button quit"
        title={lookupText('panel.quit')}
        aria-label={lookupText('panel.quit')}
        onClick={() => panel.backend.closeWindow().catch(() => {})}
      >
        <span class="icon icon-close" aria-hidden="true" />
      </button>
    </header>
  );
}

function Footer() {
  const panel = usePanel();
  const { state } = panel;
  const session = state.sessionId.value;
  return (
    <footer class="footer">
      <p class="status-line" role="status">
        <span class={`status-dot dot-${state.conversationState.value}`} aria-hidden="true" />
        <span class="status-text">{statusText(panel)}</span>
        {session && <span class="session-id">{session.slice(0, 8)}</span>}
      </p>
      <HotkeyLegend />
    </footer>
  );
}

// Once a request that took the focus's control away is over (a Wrong reason, Next from its button),
// the focus goes on to what comes next (focus_flow.ts).
function useFocusHandedOn() {
  const panel = usePanel();
  const bumped = panel.state.focusAfterReason.value;
  const conversation = panel.state.conversationState.value;
  useEffect(() => {
    // An effect of an earlier drawing can run when the state has moved on but the panel has not drawn
    // it yet; the effect of that drawing hands the focus on.
    const s = panel.state;
    if (s.conversationState.value !== conversation || s.focusAfterReason.value !== bumped) return;
    handFocusOn(panel, document);
  }, [bumped, conversation]);
}

function PanelCard() {
  const panel = usePanel();
  const cardRef = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const card = cardRef.current;
    if (!card) return;
    return keepPanelFitted(card, (waiting) => {
      panel.chrome.hintsWaiting.value = waiting.includes('hints');
      panel.chrome.noticesFolded.value = waiting.includes('banner-line') || waiting.includes('notices');
      keepFocusOffHiddenLine(card);
    });
  }, []);
  useFocusHandedOn();
  // The quick menu follows its ··· button in the Tab order; its place on screen, between the task
  // section and the action row, comes from the style sheet.
  // The card can take the focus (it is no Tab stop): a right click on it while nothing had the
  // keyboard opens the menu from here, and the menu gives the keyboard back to the card, named so that
  // a reader says what it landed on, rather than to the page's body.
  return (
    <main class="panel-card" ref={cardRef} tabIndex={-1} aria-label={lookupText('panel.cardName')}>
      <TitleBar />
      <Hints />
      <GoalCard />
      <StepBox />
      <NoticesLine />
      <History />
      <div class="banners">
        <NoTargetBanner />
        <PinGoneBanner />
        <AddonBanner />
      </div>
      <TaskSection />
      <SuggestionList />
      <ActionRow />
      <QuickMenu />
      <Footer />
      <SessionPicker />
      <TargetPicker />
      <RouteOverPanel />
      <NoticesOverPanel />
      <SettingsDialog />
      <ExportDialog />
      <Lightbox />
      <AboutDialog />
      <CoinsDialog />
      <PrivacyNotice />
      <ContextMenu />
    </main>
  );
}

// The whole panel: one card, top to bottom as the user reads it.
export function PanelPage({ panel }: { panel: Panel }) {
  useEffect(() => {
    const uninstall = installFeatures(panel);
    void startPanel(panel);
    return uninstall;
  }, [panel]);
  useEffect(() => {
    const c = panel.chrome;
    const onBlur = () => void closePopOut(panel);
    const onKey = (e: KeyboardEvent) => {
      const card = document.querySelector<HTMLElement>('.panel-card');
      if (card && isTabKey(e)) wrapTabInPage(card, e);
      if (e.key !== 'Escape') return;
      if (c.iconSurface.value) void closePopOut(panel);
      panel.assist.routeOverPanel.value = false;
      c.menuPosition.value = null;
      if (c.pickerOpen.value) c.pickerOpen.value = false;
    };
    const onContextMenu = (e: MouseEvent) => {
      const target = e.target as Element | null;
      if (target?.closest('.icon-window')) return;
      const editing = !!target && inEditable(target);
      const decision = contextMenuDecision(
        panel,
        { shiftKey: e.shiftKey, selectedText: target ? selectionForClick(target) : '', inEditable: editing, clientX: e.clientX, clientY: e.clientY, pageWidth: window.innerWidth },
        c.pickerOpen.value || panel.sessions.pickerOpen.value || dialogOpen(document),
      );
      if (decision === 'native') return;
      e.preventDefault();
      if (decision === 'menu') c.menuPosition.value = { x: menuX(e.clientX, window.innerWidth), y: e.clientY };
    };
    window.addEventListener('blur', onBlur);
    window.addEventListener('keydown', onKey);
    window.addEventListener('contextmenu', onContextMenu);
    const stopKeepingKeyboard = keepKeyboardThroughPresses(window);
    const stopKeepingClipboard = keepClipboardOnEmptyCopy(window);
    return () => {
      window.removeEventListener('blur', onBlur);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('contextmenu', onContextMenu);
      stopKeepingKeyboard();
      stopKeepingClipboard();
    };
  }, [panel]);
  return (
    <PanelContext.Provider value={panel}>
      {panel.chrome.iconMode.value ? (
        <IconView />
      ) : (
        <PanelCard />
      )}
    </PanelContext.Provider>
  );
}
