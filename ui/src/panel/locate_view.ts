import type { LocatedElement, LocateTrace } from './types';

// The developer's view of a step's locate record, as plain lines (fixed English, developer-facing).

export interface TraceLine {
  text: string;
  mono?: boolean;
}

export interface TraceBlock {
  head?: string;
  lines: TraceLine[];
  warning?: boolean;
  sample?: { summary: string; items: string[] };
}

export interface TraceView {
  decision: string;
  elapsedMs: number;
  blocks: TraceBlock[];
}

type Json = Record<string, unknown>;

const obj = (value: unknown): Json | null => (value !== null && typeof value === 'object' ? (value as Json) : null);
const text = (value: unknown): string => (value === null || value === undefined ? '' : String(value));
const num = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const list = (value: unknown): Json[] => (Array.isArray(value) ? value.map((v) => obj(v) ?? {}) : []);
const quoted = (value: unknown) => `"${text(value)}"`;
const percent = (value: unknown) => `${Math.round(num(value) * 100)}%`;
const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
const mark = (ok: unknown, yes = '✔', no = '·') => (ok === true ? yes : no);

function locatedBlock(located: LocatedElement | null): TraceBlock {
  if (!located) return { lines: [{ text: 'located: not located' }] };
  return {
    warning: located.role === 'Ocr',
    lines: [{ text: `located: ${located.role} ${percent(located.confidence)} ${quoted(located.name)}` }],
  };
}

function candidatesLine(set: Json, located: boolean): string {
  const boxes = Array.isArray(set.boxes) ? set.boxes.length : 0;
  let line = `candidates: ${text(set.source)} tie · ${boxes} known `;
  if (boxes >= 2) {
    line += `· ${boxes} boxes shown${located ? ' (promoted over the hit — ① is its spot)' : ' (pipeline missed)'}`;
  } else {
    line += '· not shown (a stronger answer stood alone)';
  }
  return line;
}

function selectionBlock(selection: Json): TraceBlock {
  const len = num(selection.snapshot_len);
  const name = selection.snapshot_name ? quoted(selection.snapshot_name) : 'id not in snapshot';
  const detail = selection.detail ? ` — ${text(selection.detail)}` : '';
  return {
    lines: [
      { text: `Selection · id ${text(selection.id)} of ${len} ${len === 1 ? 'element' : 'elements'}` },
      { text: `${mark(selection.verified, '✔', '⊘')} ${name}${detail}` },
    ],
  };
}

function a11yBlock(a11y: Json): TraceBlock {
  // A locate that passed the search over says so rather than showing an empty search.
  if (typeof a11y.skipped === 'string') return { head: `A11y · not run — ${a11y.skipped}`, lines: [] };
  const candidates = list(a11y.candidates);
  const parts = [`A11y · ${plural(candidates.length, 'candidate', 'candidates')}`];
  if (a11y.framework) parts.push(`· ${text(a11y.framework).toLowerCase()}`);
  if (a11y.cached === true) parts.push('· cached');
  if (typeof a11y.element_count === 'number') parts.push(`· ${a11y.element_count} elems`);
  if (a11y.timed_out === true) parts.push('· timed out');
  if (a11y.retried === true) parts.push('· retried');
  const lines: TraceLine[] = [];
  if (a11y.regex_used) lines.push({ text: text(a11y.regex_used), mono: true });
  const probe = obj(a11y.bbox_probe);
  if (probe) {
    const resolved = probe.resolved_name ? ` → ${quoted(probe.resolved_name)}` : '';
    const detail = probe.detail ? ` — ${text(probe.detail)}` : '';
    lines.push({ text: `${mark(probe.accepted)} bbox probe${resolved} ${text(probe.resolved_role)}${detail}`.replace(/\s+$/, '') });
  }
  for (const c of candidates) {
    const reason = c.reject_reason ? ` — ${text(c.reject_reason)}` : '';
    lines.push({ text: `${mark(c.selected)} ${quoted(c.name)} ${text(c.role)}${reason}` });
  }
  return { head: `${parts.join(' ')} · ${num(a11y.elapsed_ms)} ms`, lines };
}

function ocrBlock(ocr: Json): TraceBlock {
  const parts = [`OCR · ${plural(num(ocr.line_count), 'line', 'lines')}, ${plural(num(ocr.word_count), 'word', 'words')}`];
  if (ocr.strategy_used) parts.push(`· ${text(ocr.strategy_used)}`);
  const lines: TraceLine[] = list(ocr.candidates).map((c) => {
    const score = typeof c.score === 'number' ? ` ${percent(c.score)}` : '';
    const reason = c.reject_reason ? ` — ${text(c.reject_reason)}` : '';
    return { text: `${mark(c.selected)} ${quoted(c.text)} ${text(c.strategy)}${score}${reason}` };
  });
  const co = obj(ocr.corroboration);
  if (co) {
    const uia = co.uia_control_type ? `${text(co.uia_control_type)}${co.uia_interactive === true ? '✓' : ''}` : '—';
    const iso = `${num(co.isolation).toFixed(2)}/${num(co.isolation_line_len)}${co.isolation_ok === true ? '✓' : ''}`;
    lines.push({
      text:
        `${mark(co.accepted, '✔', '⊘')} corroboration ${co.accepted === true ? 'accepted' : 'rejected'} ` +
        `uia=${uia} · iso=${iso} · anchor=${co.near_anchor === true ? '✓' : '✗'} · bbox=${co.near_ai_bbox === true ? '✓' : '✗'}`,
    });
  }
  const samples = Array.isArray(ocr.sample_texts) ? ocr.sample_texts.map(text) : [];
  return {
    head: `${parts.join(' ')} · ${num(ocr.elapsed_ms)} ms`,
    lines,
    sample: samples.length ? { summary: `OCR sample (${samples.length} of first 30)`, items: samples.map(quoted) } : undefined,
  };
}

function templateBlock(t: Json): TraceBlock {
  let head = `Template · ${plural(num(t.templates_tried), 'icon', 'icons')}`;
  if (typeof t.scale_prior === 'number' && t.scale_prior !== 1) head += ` · dpi prior ${t.scale_prior.toFixed(2)}×`;
  const best = t.best_icon ? quoted(t.best_icon) : 'no icon decoded';
  const pos = Array.isArray(t.best_pos) ? ` · @(${num(t.best_pos[0])},${num(t.best_pos[1])})` : '';
  const below = t.accepted === true ? '' : ' — below 90% threshold';
  return {
    head,
    lines: [{ text: `${mark(t.accepted, '✔', '⊘')} ${best} ${percent(t.best_score)} · scale ${num(t.best_scale).toFixed(2)}×${pos}${below}` }],
  };
}

function decisionBlock(decision: Json | null): TraceBlock | null {
  if (decision?.kind === 'rejected_uncorroborated') {
    return { head: '⊘ Uncorroborated — no pointer (content text?)', lines: [{ text: `detail: ${text(decision.detail)}` }], warning: true };
  }
  if (decision?.kind === 'rejected_by_hit_test') {
    return { head: '⊘ C5 hit-test rejected', lines: [{ text: `leaf class: ${text(decision.leaf_class)}` }], warning: true };
  }
  return null;
}

export function describeTrace(trace: LocateTrace, located: LocatedElement | null, targetText: string | null): TraceView {
  const t = trace as unknown as Json;
  const decision = obj(t.final_decision);
  const blocks: TraceBlock[] = [locatedBlock(located)];
  const facts: TraceLine[] = [{ text: `target: ${quoted(t.target_text ?? targetText)}` }];
  if (t.target_role) facts.push({ text: `role: ${text(t.target_role)}` });
  if (t.nearby_text) facts.push({ text: `nearby: ${quoted(t.nearby_text)}` });
  const bbox = obj(t.ai_bbox);
  if (bbox) facts.push({ text: `ai_bbox: ${num(bbox.x)}, ${num(bbox.y)} · ${num(bbox.width)}×${num(bbox.height)}` });
  const ambiguity = obj(t.ambiguity_set);
  if (ambiguity) facts.push({ text: candidatesLine(ambiguity, located !== null) });
  blocks.push({ lines: facts });
  const selection = obj(t.selection);
  if (selection) blocks.push(selectionBlock(selection));
  const a11y = obj(t.a11y);
  if (a11y) blocks.push(a11yBlock(a11y));
  const ocr = obj(t.ocr);
  if (ocr && ocr.ran === true) blocks.push(ocrBlock(ocr));
  const template = obj(t.template);
  if (template) blocks.push(templateBlock(template));
  const last = decisionBlock(decision);
  if (last) blocks.push(last);
  return { decision: text(decision?.kind), elapsedMs: num(t.elapsed_ms), blocks };
}
