import { useComputed } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { NoticesWhole } from './BannerText';
import { PinGoneBanner } from './Chrome';
import { usePanel } from './context';
import { nextFocusTarget } from './focus_flow';
import { HeldKeyBanner } from './Hotkeys';
import { lookupText } from './i18n';
import { failureLineId, noticesOnShow, type NoticeKind } from './notices';
import { noticesFocusTarget } from './notices_focus';
import { OverPanel, PopHead } from './OverPanel';
import { AddonBanner } from './settings/AddonBanner';
import type { Panel } from './state';
import { MissNote, NoTargetBanner, ScreenNotice } from './StepBox';

// The notices folded into one line when the panel is too crowded for each to keep a line of its own
// (fit.ts): the line counts them and opens them, whole, over the panel.
export function NoticesLine() {
  const panel = usePanel();
  const count = useComputed(() => noticesOnShow(panel).length).value;
  if (count === 0) return null;
  const open = panel.chrome.noticesOverPanel.value;
  return (
    <button
      type="button"
      class="notices-line"
      aria-haspopup="dialog"
      aria-expanded={open}
      title={lookupText('notices.openTitle')}
      onClick={() => (panel.chrome.noticesOverPanel.value = true)}
    >
      <span class="notices-sign" aria-hidden="true">
        ⚠
      </span>
      <span class="notices-text">{lookupText(count === 1 ? 'notices.one' : 'notices.many', { n: count })}</span>
      <span aria-hidden="true">▸</span>
    </button>
  );
}

function FailureNotice({ panel }: { panel: Panel }) {
  const id = failureLineId(panel);
  const entry = panel.state.chat.value.find((e) => e.id === id);
  if (!entry) return null;
  return (
    <p class="notice-failure" role="alert">
      {entry.text}
    </p>
  );
}

function Notice({ panel, kind }: { panel: Panel; kind: NoticeKind }) {
  switch (kind) {
    case 'stale':
      return <ScreenNotice kind="stale" />;
    case 'heldKey':
      return <HeldKeyBanner />;
    case 'occluded':
      return <ScreenNotice kind="occluded" />;
    case 'miss':
      return <MissNote />;
    case 'failure':
      return <FailureNotice panel={panel} />;
    case 'noTarget':
      return <NoTargetBanner />;
    case 'pinGone':
      return <PinGoneBanner />;
    case 'addon':
      return <AddonBanner />;
  }
}

// Closing it gives the focus back to what opened it (the notices' line, or a folded message), or to
// what stands in the line's place once the notices are shown in place. A notice's button closes it
// too once it has done its part, since what it opens (the target picker, a new request) stands in the
// panel behind. It opens on its first notice, to be read, rather than on its ✕, which an Enter
// pressed once more would press.
function NoticesPop({ panel, kinds }: { panel: Panel; kinds: NoticeKind[] }) {
  const close = () => (panel.chrome.noticesOverPanel.value = false);
  const returnFocus = () => {
    const card = document.querySelector<HTMLElement>('.panel-card');
    return (card && noticesFocusTarget(card)) ?? nextFocusTarget(panel, document);
  };
  return (
    <OverPanel class="notices-pop" title={lookupText('notices.title')} onClose={close} returnFocus={returnFocus}>
      <PopHead title={lookupText('notices.title')} onClose={close} />
      <div
        class="notices-list"
        onClick={(e) => {
          if ((e.target as Element).closest('button')) close();
        }}
      >
        <NoticesWhole.Provider value={true}>
          {kinds.map((kind) => (
            <div key={kind} class="notice-item" tabIndex={-1} data-modal-start>
              <Notice panel={panel} kind={kind} />
            </div>
          ))}
        </NoticesWhole.Provider>
      </div>
    </OverPanel>
  );
}

// Shown while the panel keeps its notices folded (into one line, or each to a line of its own); once
// they stand whole in place again (one was dealt with, the window grew) it closes by itself, so it
// never stands over the same notices shown in the panel. The last notice dealt with closes it too.
export function NoticesOverPanel() {
  const panel = usePanel();
  const kinds = noticesOnShow(panel);
  const asked = panel.chrome.noticesOverPanel.value;
  const folded = panel.chrome.noticesFolded.value;
  const wanted = asked && kinds.length > 0 && folded;
  useEffect(() => {
    if (asked && !wanted) panel.chrome.noticesOverPanel.value = false;
  }, [asked, wanted]);
  return wanted ? <NoticesPop panel={panel} kinds={kinds} /> : null;
}
