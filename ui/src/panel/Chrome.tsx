import { useEffect, useLayoutEffect, useMemo, useRef } from 'preact/hooks';
import { BannerText } from './BannerText';
import { usePanel } from './context';
import { openExportDialog } from './sessions/export';
import { dock, undock } from './docking';
import { requestAllowed, send } from './conversation';
import { comboDisplayName } from './hotkey_names';
import { lookupText } from './i18n';
import { focusLost, useFocusBackOnClose } from './focus_return';
import { closePopOut, collapse, createIconPress, toggleMenuPopOut } from './icon_mode';
import { menuEntries, splitSymbol, toggleCaption, type MenuEntry } from './menus';
import { noticeShown } from './notices';
import { moveAmongRows } from './pop_rows';
import { OptionRow, PopOver } from './PopOver';
import type { Panel } from './state';
import { chipView, closePicker, flashMonitor, openPicker, pickerRows } from './target';
import { toggleMute } from './voice';
import { MENU_WIDTH, MORE_BUTTON_ID, moreButton, type IconSurface } from './chrome_state';
import { focusStart } from './modal_focus';
import { menuX, menuY, planProgress, RING_LENGTH, RING_RADIUS, ringDashOffset } from './window_geometry';

export function TargetChip() {
  const panel = usePanel();
  const chip = chipView(panel);
  return (
    <button
      type="button"
      class={`target-chip${chip.highlighted ? ' highlighted' : ''}`}
      title={chip.tooltip}
      aria-haspopup="listbox"
      onMouseDown={(e) => e.stopPropagation()}
      onClick={() => void openPicker(panel, 'target')}
    >
      <span class="chip-dot" aria-hidden="true" />
      <span class="chip-label">{chip.label}</span>
      <span class="chip-caret" aria-hidden="true">
        ▾
      </span>
    </button>
  );
}

export function CollapseButton() {
  const panel = usePanel();
  return (
    <button
      type="button"
      class="icon-button collapse"
      title={lookupText('panel.collapse')}
      aria-label={lookupText('panel.collapse')}
      onClick={() => void collapse(panel)}
    >
      <span class="icon icon-collapse" aria-hidden="true" />
    </button>
  );
}

function PickerList({ panel, iconTargets }: { panel: Panel; iconTargets: boolean }) {
  const c = panel.chrome;
  const dockMode = c.pickerMode.value === 'dock';
  const listName = lookupText(dockMode ? 'target.chooseDockApp' : 'target.chooseApp');
  const heading = dockMode
    ? lookupText('target.dockHead')
    : c.dockSide.value && !iconTargets
      ? lookupText('target.pickAlsoFills')
      : null;
  return (
    <div class="picker" role="listbox" aria-label={listName}>
      {heading && <p class="picker-head">{heading}</p>}
      {pickerRows(panel, iconTargets).map((row, i) => (
        <OptionRow
          key={row.key}
          selected={row.checked}
          first={i === 0}
          class={`picker-row${row.checked ? ' checked' : ''}`}
          onChoose={row.choose}
          onMouseEnter={row.hoverMonitor !== undefined ? () => flashMonitor(panel, row.hoverMonitor!) : undefined}
          onFocus={row.hoverMonitor !== undefined ? () => flashMonitor(panel, row.hoverMonitor!) : undefined}
          onMouseLeave={row.hoverMonitor !== undefined ? () => flashMonitor(panel, null) : undefined}
          onBlur={row.hoverMonitor !== undefined ? () => flashMonitor(panel, null) : undefined}
        >
          <span class="picker-check" aria-hidden="true">
            {row.checked ? '✓' : ''}
          </span>
          <span class="picker-text">
            <span class="picker-name">{row.name}</span>
            {row.lines.map((line) => (
              <span class="picker-line" key={line}>
                {line}
              </span>
            ))}
          </span>
        </OptionRow>
      ))}
    </div>
  );
}

// The window list below the title bar. Opened from the chip (or from a menu or an offer that is gone
// once it opens), it hands the focus back to the chip when it closes.
export function TargetPicker() {
  const panel = usePanel();
  if (!panel.chrome.pickerOpen.value) return null;
  return (
    <PopOver
      class="picker-pop"
      onClose={() => closePicker(panel)}
      returnFocus={() => document.querySelector<HTMLElement>('.target-chip')}
    >
      <PickerList panel={panel} iconTargets={false} />
    </PopOver>
  );
}

// An entry's label, in every menu of the panel: it is named by its words, its symbol drawn but hidden
// from a screen reader, so that "🔇 Mute" is read "Mute" and two entries sharing a symbol do not
// begin alike.
function EntryLabel({ label }: { label: string }) {
  const { symbol, text } = splitSymbol(label);
  return (
    <span>
      {symbol && <span aria-hidden="true">{`${symbol} `}</span>}
      {text}
    </span>
  );
}

// The right-click menu's entries, and the icon's. A switch (the caption) is a checkable entry that
// tells its state.
function MenuList({ entries, onChosen }: { entries: MenuEntry[]; onChosen: () => void | Promise<void> }) {
  const first = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => first.current?.focus(), []);
  let firstSet = false;
  return (
    <div class="menu" role="menu" aria-label={lookupText('menu.name')}>
      {entries.map((entry, i) => {
        if (entry === 'separator') return <hr class="menu-separator" key={`sep${i}`} />;
        const isFirst = !firstSet && !entry.disabled;
        if (isFirst) firstSet = true;
        const checkable = entry.checked !== undefined;
        return (
          <button
            type="button"
            role={checkable ? 'menuitemcheckbox' : 'menuitem'}
            aria-checked={checkable ? entry.checked : undefined}
            aria-label={entry.name}
            key={entry.key}
            ref={isFirst ? first : undefined}
            class={`menu-item${entry.danger ? ' danger' : ''}`}
            disabled={entry.disabled}
            onClick={async () => {
              await onChosen();
              void entry.run();
            }}
          >
            <EntryLabel label={entry.label} />
            {entry.hotkey ? <kbd class="keycap">{entry.hotkey}</kbd> : null}
          </button>
        );
      })}
    </div>
  );
}

export function ContextMenu() {
  const panel = usePanel();
  const at = panel.chrome.menuPosition.value;
  const menuRef = useRef<HTMLDivElement>(null);
  // Its height is known once drawn: it then rises as far as it must to stay inside the panel.
  useLayoutEffect(() => {
    const menu = menuRef.current;
    if (!at || !menu) return;
    menu.style.top = `${menuY(at.y, menu.offsetHeight, window.innerHeight)}px`;
  }, [at]);
  if (!at) return null;
  const close = () => {
    panel.chrome.menuPosition.value = null;
  };
  return (
    <PopOver
      class="context-menu-pop"
      onClose={close}
      returnFocus={() => document.querySelector<HTMLElement>('.panel-card')}
      onBackdropContextMenu={(e) => {
        e.preventDefault();
        panel.chrome.menuPosition.value = { x: menuX(e.clientX, window.innerWidth), y: e.clientY };
      }}
    >
      <div class="context-menu" ref={menuRef} style={{ left: `${at.x}px`, top: `${at.y}px`, width: `${MENU_WIDTH}px` }}>
        <MenuList entries={menuEntries(panel, false)} onChosen={close} />
      </div>
    </PopOver>
  );
}

export function MoreButton() {
  const panel = usePanel();
  const open = panel.chrome.quickMenuOpen.value;
  return (
    <button
      type="button"
      id={MORE_BUTTON_ID}
      class={`secondary more${open ? ' active' : ''}`}
      title={lookupText('panel.moreActions')}
      aria-label={lookupText('panel.moreActions')}
      aria-expanded={open}
      onClick={() => (panel.chrome.quickMenuOpen.value = !open)}
      onKeyDown={(e) => {
        if (e.key !== 'Escape' || !open) return;
        e.stopPropagation();
        panel.chrome.quickMenuOpen.value = false;
      }}
    >
      ···
    </button>
  );
}

function QuickEntry(props: { label: string; title?: string; pressed?: boolean; onChoose: () => void }) {
  return (
    <button
      type="button"
      class={`chip${props.pressed ? ' active' : ''}`}
      title={props.title}
      aria-pressed={props.pressed}
      data-pop-row=""
      onClick={props.onChoose}
    >
      <EntryLabel label={props.label} />
    </button>
  );
}

// The row of actions behind ···. Opening it hands the keyboard to its first entry; Tab walks its
// entries, and ↑, ↓, Home and End move among them as in a pop-over. Escape, and an entry that opens
// nothing (Mute, Caption, Undock, a dock that fails), close it with the keyboard back on ···; an entry
// that opens something (a picker, the export dialog) hands the keyboard on to it from there.
export function QuickMenu() {
  const panel = usePanel();
  return panel.chrome.quickMenuOpen.value ? <QuickMenuRow panel={panel} /> : null;
}

function QuickMenuRow({ panel }: { panel: Panel }) {
  const c = panel.chrome;
  const s = panel.state;
  const menuRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => menuRef.current?.querySelector<HTMLButtonElement>('button')?.focus(), []);
  useFocusBackOnClose(menuRef, moreButton);
  const docked = c.dockSide.value !== null;
  return (
    <div
      class="quick-menu"
      ref={menuRef}
      role="group"
      aria-label={lookupText('panel.moreActions')}
      onKeyDown={(e) => {
        if (e.key !== 'Escape') {
          moveAmongRows(e.currentTarget, e);
          return;
        }
        e.stopPropagation();
        c.quickMenuOpen.value = false;
      }}
    >
      <QuickEntry
        label={lookupText('menu.switchApp')}
        title={lookupText('target.chipDefault')}
        onChoose={() => {
          c.quickMenuOpen.value = false;
          void openPicker(panel, 'target');
        }}
      />
      {docked ? (
        <>
          <QuickEntry
            label={lookupText('dock.fillRest')}
            title={lookupText('target.chooseDockApp')}
            onChoose={() => {
              c.quickMenuOpen.value = false;
              void openPicker(panel, 'dock');
            }}
          />
          <QuickEntry label={lookupText('dock.undock')} title={lookupText('dock.undockTitle')} onChoose={() => void undock(panel)} />
        </>
      ) : (
        <>
          <QuickEntry label={lookupText('menu.dockLeft')} title={lookupText('dock.leftTitle')} onChoose={() => void dock(panel, 'left')} />
          <QuickEntry label={lookupText('menu.dockRight')} title={lookupText('dock.rightTitle')} onChoose={() => void dock(panel, 'right')} />
        </>
      )}
      {/* A switch keeps its words and tells its state by being pressed: with the words of the
          right-click menu's action it was read "Unmute, pressed". */}
      <QuickEntry label={lookupText('menu.mute')} pressed={s.muted.value} onChoose={() => toggleMute(panel)} />
      <QuickEntry
        label={lookupText(s.settings.value.subtitle_enabled ? 'menu.captionOn' : 'menu.captionOff')}
        pressed={s.settings.value.subtitle_enabled}
        onChoose={() => toggleCaption(panel)}
      />
      {s.settings.value.session_export_enabled && (
        <QuickEntry label={lookupText('sess.saveThis')} title={lookupText('sess.saveThisTitle')} onChoose={() => void openExportDialog(panel)} />
      )}
    </div>
  );
}

export function PinGoneBanner() {
  const panel = usePanel();
  if (!noticeShown(panel, 'pinGone')) return null;
  return (
    <div class="banner banner-offer" role="alert">
      <span class="banner-sign" aria-hidden="true">
        📌
      </span>
      <BannerText text={lookupText('panel.pinGoneOffer')} />
      <div class="banner-actions">
        <button type="button" class="primary small" onClick={() => void openPicker(panel, 'target')}>
          {lookupText('panel.pickWindowAgain')}
        </button>
      </div>
    </div>
  );
}

export function Hints() {
  const panel = usePanel();
  const c = panel.chrome;
  // First-use hints wait until the privacy notice has been acknowledged.
  const noticeShown = panel.about.privacyShown.value;
  const chip = c.chipHintShown.value && panel.state.targetInfo.value !== null && !c.pickerOpen.value && !noticeShown;
  const collapseHint = c.collapseHintShown.value && !c.iconMode.value && !noticeShown;
  if (!chip && !collapseHint) return null;
  // In the card's flow just below the title bar, one above the other: they push the goal card and
  // the step down rather than covering them or each other.
  return (
    <div class="hints">
      {chip && (
        <button type="button" class="hint hint-chip" onClick={() => void openPicker(panel, 'target')}>
          {lookupText('hint.targetChip')}
        </button>
      )}
      {collapseHint && (
        <button type="button" class="hint hint-collapse" onClick={() => void collapse(panel)}>
          {lookupText('hint.collapse')}
        </button>
      )}
    </div>
  );
}

// ---- icon mode ---------------------------------------------------------------------------------

export function iconTooltip(panel: Panel, progress: number | null): string {
  const s = panel.state;
  if (s.failed.value) return lookupText('icon.tipFailed');
  if (s.conversationState.value === 'thinking') return lookupText('icon.tipThinking');
  if (s.conversationState.value === 'needs_input') return lookupText('icon.tipNeedsInput');
  if (progress !== null) {
    const params = { n: s.stepIndex.value + 1, total: s.steps.value.length };
    const hotkey = comboDisplayName(s.settings.value.hotkey_next);
    return hotkey ? lookupText('icon.tipStepHotkey', { ...params, hotkey }) : lookupText('icon.tipStep', params);
  }
  return lookupText('icon.tipExpand');
}

export function iconProgress(panel: Panel): number | null {
  const s = panel.state;
  return planProgress({
    outline: s.planOutline.value.length,
    completed: s.planCompletedCount.value,
    steps: s.steps.value.length,
    stepIndex: s.stepIndex.value,
  });
}

function Ring({ panel, progress }: { panel: Panel; progress: number | null }) {
  const s = panel.state;
  const state = s.conversationState.value;
  let ring: 'thinking' | 'failed' | 'question' | 'progress' | null = null;
  if (state === 'thinking') ring = 'thinking';
  else if (s.failed.value) ring = 'failed';
  else if (state === 'needs_input') ring = 'question';
  else if (progress !== null) ring = 'progress';
  return (
    <>
      <svg class={`ring ring-${ring ?? 'none'}`} viewBox="0 0 56 56" aria-hidden="true">
        {ring === 'progress' && <circle class="ring-track" cx="28" cy="28" r={RING_RADIUS} />}
        {ring && (
          <circle
            class="ring-arc"
            cx="28"
            cy="28"
            r={RING_RADIUS}
            stroke-dasharray={RING_LENGTH}
            stroke-dashoffset={ring === 'progress' ? ringDashOffset(progress!) : ring === 'thinking' ? RING_LENGTH * 0.7 : 0}
            transform="rotate(-90 28 28)"
          />
        )}
      </svg>
      {ring === 'failed' && <span class="icon-badge badge-failed">!</span>}
      {ring === 'question' && <span class="icon-badge badge-question">?</span>}
    </>
  );
}

function IconChat({ panel }: { panel: Panel }) {
  const c = panel.chrome;
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const timer = setTimeout(() => input.current?.focus(), 60);
    return () => clearTimeout(timer);
  }, []);
  const text = c.iconChatText.value;
  // While a request runs the text waits here, as Next waits; the ring shows the panel thinking.
  const busy = !requestAllowed(panel);
  const sendText = async () => {
    const trimmed = text.trim();
    if (!trimmed || !requestAllowed(panel)) return;
    await closePopOut(panel);
    panel.state.taskText.value = trimmed;
    panel.state.taskPrefilled.value = false;
    await send(panel);
  };
  const placeholder = lookupText(panel.state.conversationState.value === 'needs_input' ? 'icon.askAnswer' : 'icon.askFollowUp');
  return (
    <div class="icon-chat">
      <input
        ref={input}
        type="text"
        aria-label={placeholder}
        placeholder={placeholder}
        value={text}
        onInput={(e) => (c.iconChatText.value = e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey) {
            e.preventDefault();
            void sendText();
          } else if (e.key === 'Escape') void closePopOut(panel);
        }}
      />
      <div class="icon-chat-actions">
        <button type="button" class="primary small" disabled={text.trim() === '' || busy} onClick={() => void sendText()}>
          {lookupText('panel.send')}
        </button>
        <button type="button" class="secondary" onClick={() => void closePopOut(panel)}>
          Esc
        </button>
      </div>
    </div>
  );
}

function IconHint({ panel }: { panel: Panel }) {
  return (
    <div class="icon-hint">
      <p class="icon-hint-title">{lookupText('hint.stillDriving')}</p>
      <p>
        {lookupText('hint.pressBefore')} <kbd class="keycap">{comboDisplayName(panel.state.settings.value.hotkey_next)}</kbd>{' '}
        {lookupText('hint.pressAfter')}
      </p>
      <button type="button" class="secondary" onClick={() => void closePopOut(panel)}>
        {lookupText('hint.gotIt')}
      </button>
    </div>
  );
}

const iconButton = () => document.querySelector<HTMLElement>('.icon-button-main');

// The pop-out beside the icon. The list of windows, opened from the icon's menu, takes the keyboard
// on its first row as the menu takes it on its first entry; however a pop-out closes (Escape, a
// choice, a click on the icon, the window losing the focus), the keyboard it held goes back to the
// icon.
function IconPopOut({ panel, surface }: { panel: Panel; surface: IconSurface }) {
  const popRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (surface === 'targets' && popRef.current) focusStart(popRef.current);
  }, []);
  useFocusBackOnClose(popRef, iconButton);
  return (
    <div class={`icon-pop pop-${surface}`} ref={popRef} onKeyDown={(e) => moveAmongRows(e.currentTarget, e)}>
      {surface === 'menu' && <MenuList entries={menuEntries(panel, true)} onChosen={() => closePopOut(panel)} />}
      {surface === 'targets' && <PickerList panel={panel} iconTargets={true} />}
      {surface === 'chat' && <IconChat panel={panel} />}
      {surface === 'hint' && <IconHint panel={panel} />}
    </div>
  );
}

// The collapsed panel: the mark over its progress ring, and at most one pop-out beside it. Collapsing
// took away the control that had the keyboard; the icon takes it.
export function IconView() {
  const panel = usePanel();
  const c = panel.chrome;
  const press = useMemo(() => createIconPress(panel), [panel]);
  const iconRef = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => {
    if (focusLost(document)) iconRef.current?.focus();
  }, []);
  const progress = iconProgress(panel);
  const surface = c.iconSurface.value;
  const thinking = panel.state.conversationState.value === 'thinking';
  const classes = ['icon-window', c.flipAcross.value ? 'flip-across' : '', c.flipUp.value ? 'flip-up' : ''].join(' ');
  return (
    <div class={classes}>
      <button
        type="button"
        ref={iconRef}
        class={`icon-button-main${thinking ? ' breathing' : ''}`}
        title={iconTooltip(panel, progress)}
        aria-label={iconTooltip(panel, progress)}
        onContextMenu={(e) => {
          e.preventDefault();
          void toggleMenuPopOut(panel);
        }}
        onMouseDown={(e) => {
          if (e.button === 0) press.down(e.screenX, e.screenY);
        }}
        onMouseMove={(e) => press.move(e.screenX, e.screenY, (e.buttons & 1) === 1)}
        onMouseUp={() => press.up()}
        onClick={() => press.click()}
      >
        <Ring panel={panel} progress={progress} />
        <img class="icon-mark" src="/goldfish.svg" alt="" />
      </button>
      {surface && <IconPopOut key={surface} panel={panel} surface={surface} />}
    </div>
  );
}
