import { formatDate, lookupText } from '../i18n';

// "just now", "5 min ago", "2 hours ago", "3 days ago", else the date, in the interface language.
export function relativeTime(text: string, now: number = Date.now()): string {
  const then = Date.parse(text);
  if (Number.isNaN(then)) return '';
  // Halves round up; a time in the future counts as now.
  const minutes = Math.floor((now - then) / 60_000 + 0.5);
  if (minutes < 1) return lookupText('sess.justNow');
  if (minutes < 60) return lookupText('sess.minutesAgo', { n: minutes });
  const hours = Math.floor(minutes / 60 + 0.5);
  if (hours < 24) return hours === 1 ? lookupText('sess.hourAgo') : lookupText('sess.hoursAgo', { n: hours });
  const days = Math.floor(hours / 24 + 0.5);
  if (days < 7) return days === 1 ? lookupText('sess.dayAgo') : lookupText('sess.daysAgo', { n: days });
  return formatDate(new Date(then));
}
