import { formatNumber, lookupText } from '../i18n';
import { relativeTime } from './relative_time';

// The texts of a row of the recent tasks, in the interface language.

export function sessionTitle(task: string): string {
  return task || lookupText('sess.untitled');
}

// The name of the row's check box.
export function sessionCheckName(task: string): string {
  return task ? lookupText('sess.select', { task }) : lookupText('sess.selectUntitled');
}

// "2 days ago · 1 turn".
export function sessionWhen(lastActiveAt: string, turns: number, now: number = Date.now()): string {
  const count = turns === 1 ? lookupText('sess.oneTurn') : lookupText('sess.turns', { n: formatNumber(turns) });
  return `${relativeTime(lastActiveAt, now)} · ${count}`;
}
