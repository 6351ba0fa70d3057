import { useLayoutEffect } from 'preact/hooks';
import { toggleAutopilot } from './autopilot';
import { usePanel } from './context';
import { lookupText } from './i18n';
import { OverPanel, PopHead } from './OverPanel';
import { chooseSuggestion, otherSuggestions } from './suggestions';
import type { Panel } from './state';
import type { LocateTrace } from './types';
import { describeTrace, type TraceBlock } from './locate_view';

export function AutopilotButton() {
  const panel = usePanel();
  const on = panel.state.autopilotOn.value;
  return (
    <button
      type="button"
      class={`secondary autopilot${on ? ' active' : ''}`}
      title={lookupText(on ? 'panel.autopilotOnTitle' : 'panel.autopilotOffTitle')}
      aria-pressed={on}
      onClick={() => toggleAutopilot(panel)}
    >
      {lookupText(on ? 'panel.autopilotOn' : 'panel.autopilotOff')}
    </button>
  );
}

export function SuggestionToggle() {
  const panel = usePanel();
  if (otherSuggestions(panel).length === 0) return null;
  const open = panel.assist.suggestionMenuOpen.value;
  return (
    <button
      type="button"
      class="icon-button suggestion-toggle"
      title={lookupText('task.otherSuggestions')}
      aria-label={lookupText('task.showOtherSuggestions')}
      aria-expanded={open}
      onClick={() => (panel.assist.suggestionMenuOpen.value = !open)}
    >
      ▾
    </button>
  );
}

export function SuggestionList() {
  const panel = usePanel();
  const others = otherSuggestions(panel);
  if (!panel.assist.suggestionMenuOpen.value || others.length === 0) return null;
  return (
    <ul class="suggestion-list" aria-label={lookupText('task.otherSuggestions')}>
      {others.map((task) => (
        <li key={task}>
          <button type="button" class="link-button" onClick={() => chooseSuggestion(panel, task)}>
            {task}
          </button>
        </li>
      ))}
    </ul>
  );
}

function closeRoute(panel: Panel): void {
  panel.assist.routeOpen.value = false;
  panel.assist.routeOverPanel.value = false;
}

// The planned route's heading with its close button, and the route itself.
function RouteBody({ panel }: { panel: Panel }) {
  const s = panel.state;
  const outline = s.planOutline.value;
  const done = s.planCompletedCount.value;
  return (
    <>
      <PopHead title={lookupText('status.plannedRoute')} onClose={() => closeRoute(panel)} />
      {outline.length === 0 ? (
        <p class="route-empty">{lookupText('status.planEmpty')}</p>
      ) : (
        <>
          <ol class="route-list">
            {outline.map((item, i) => {
              const kind = i < done ? 'done' : i === done ? 'current' : 'later';
              return (
                <li key={`${i}:${item}`} class={`route-${kind}`}>
                  <span class="route-mark" aria-hidden="true">
                    {kind === 'done' ? '✓' : kind === 'current' ? '▸' : ''}
                  </span>
                  {item}
                </li>
              );
            })}
          </ol>
          <p class="route-foot">{lookupText('status.planFootnote')}</p>
        </>
      )}
    </>
  );
}

// The open route in one line, for a panel too crowded to show it whole (fit.ts); it opens the route
// over the panel.
function RouteSummary({ panel }: { panel: Panel }) {
  const s = panel.state;
  const outline = s.planOutline.value;
  const done = s.planCompletedCount.value;
  const current = outline[Math.min(done, outline.length - 1)];
  const where = outline.length > 0 ? ` · ${Math.min(done + 1, outline.length)}/${outline.length} ${current ?? ''}` : '';
  return (
    <button
      type="button"
      class="route-summary"
      aria-haspopup="dialog"
      aria-expanded={panel.assist.routeOverPanel.value}
      onClick={() => (panel.assist.routeOverPanel.value = true)}
    >
      <span class="route-summary-text">{`${lookupText('status.plannedRoute')}${where}`}</span>
      <span aria-hidden="true">▸</span>
    </button>
  );
}

// The route over a crowded panel: closing it gives the focus back to what opened it (the route's
// summary).
function RoutePop({ panel }: { panel: Panel }) {
  const a = panel.assist;
  const summaryOrCard = () => document.querySelector<HTMLElement>('.route-summary') ?? document.querySelector<HTMLElement>('.goal-card');
  // Its ✕ closes the route itself, and the summary that opened it goes too: the goal card, which
  // opens the route again, then takes the focus.
  useLayoutEffect(
    () => () =>
      queueMicrotask(() => {
        const active = document.activeElement;
        if (!active || active === document.body) summaryOrCard()?.focus();
      }),
    [],
  );
  return (
    <OverPanel class="route route-pop" title={lookupText('status.plannedRoute')} onClose={() => (a.routeOverPanel.value = false)} returnFocus={summaryOrCard}>
      <RouteBody panel={panel} />
    </OverPanel>
  );
}

export function RouteOverPanel() {
  const panel = usePanel();
  const a = panel.assist;
  if (!(a.routeOpen.value && a.routeOverPanel.value)) return null;
  return <RoutePop panel={panel} />;
}

export function GoalCard() {
  const panel = usePanel();
  const s = panel.state;
  const a = panel.assist;
  const goal = s.goal.value;
  if (!goal) return null;
  const outline = s.planOutline.value;
  const done = s.planCompletedCount.value;
  const open = a.routeOpen.value;
  // The card and the route stand in the panel's column by themselves: the card keeps its size, the
  // route folds to its summary when the panel is crowded.
  return (
    <>
      <button
        type="button"
        class="goal-card"
        title={lookupText(open ? 'status.goalTitleOpen' : 'status.goalTitle')}
        aria-expanded={open}
        onClick={() => (open ? closeRoute(panel) : (a.routeOpen.value = true))}
      >
        <span class="goal-icon" aria-hidden="true">
          🎯
        </span>
        <span class="goal-text">
          <span class="goal-label">{lookupText('status.workingOn')}</span>
          <span class="goal-goal">{goal}</span>
        </span>
        {!open && outline.length > 0 && (
          <span class="goal-progress">
            <span class="progress-bar" aria-hidden="true">
              <span style={{ width: `${Math.min(100, (done / outline.length) * 100)}%` }} />
            </span>
            <span class="progress-label">{lookupText('status.routeProgress', { n: Math.min(done + 1, outline.length), total: outline.length })}</span>
          </span>
        )}
      </button>
      {open && (
        <div class="route">
          <RouteBody panel={panel} />
        </div>
      )}
      {open && <RouteSummary panel={panel} />}
    </>
  );
}

function Block({ block }: { block: TraceBlock }) {
  return (
    <div class={`trace-block${block.warning ? ' warning' : ''}`}>
      {block.head && <p class="trace-head">{block.head}</p>}
      {block.lines.map((line, i) => (
        <p key={i} class={line.mono ? 'trace-line mono' : 'trace-line'}>
          {line.text}
        </p>
      ))}
      {block.sample && (
        <details>
          <summary>{block.sample.summary}</summary>
          {block.sample.items.map((item, i) => (
            <p key={i} class="trace-line">
              {item}
            </p>
          ))}
        </details>
      )}
    </div>
  );
}

export function LocateView() {
  const panel = usePanel();
  const s = panel.state;
  const trace = s.locateTrace.value as LocateTrace | null;
  if (!s.settings.value.debug_diagnostics_enabled || !trace) return null;
  const open = panel.assist.developerViewOpen.value;
  const view = describeTrace(trace, s.located.value, s.steps.value[s.stepIndex.value]?.target_text ?? null);
  return (
    <div class="locate-view">
      <button
        type="button"
        class="link-button locate-toggle"
        aria-expanded={open}
        onClick={() => (panel.assist.developerViewOpen.value = !open)}
      >
        {`${open ? '▾' : '▸'} Debug · ${view.decision} · ${view.elapsedMs} ms`}
      </button>
      {open && view.blocks.map((block, i) => <Block key={i} block={block} />)}
    </div>
  );
}

