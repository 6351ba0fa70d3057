import { formatDate } from '../i18n';

// "just now", "5 min ago", "2 hours ago", "3 days ago", else the date. English in every language.
export function relativeTime(text: string, now: number = Date.now()): string {
  const then = Date.parse(text);
  if (Number.isNaN(then)) return '';
  // Halves round up; a time in the future counts as now.
  const minutes = Math.floor((now - then) / 60_000 + 0.5);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(minutes / 60 + 0.5);
  if (hours < 24) return `${hours} hour${hours === 1 ? '' : 's'} ago`;
  const days = Math.floor(hours / 24 + 0.5);
  if (days < 7) return `${days} day${days === 1 ? '' : 's'} ago`;
  return formatDate(new Date(then));
}
