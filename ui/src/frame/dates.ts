// How the UI writes a date or a time: always in local time, in one of these forms, whatever the
// system's language. A time that cannot be read gives "".

type Time = string | number | Date;

const two = (value: number) => String(value).padStart(2, "0");

function read(time: Time): Date | null {
  const at = new Date(time);
  return Number.isNaN(at.getTime()) ? null : at;
}

const hoursMinutes = (at: Date) => `${two(at.getHours())}:${two(at.getMinutes())}`;

/** "2026-03-07": also the form in which usage ranges name their days. */
export function formatDate(time: Time = new Date()): string {
  const at = read(time);
  return at ? `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}` : "";
}

/** "03-07 09:05": the form that most screens show. */
export function formatShortDateTime(time: Time): string {
  const at = read(time);
  return at ? `${two(at.getMonth() + 1)}-${two(at.getDate())} ${hoursMinutes(at)}` : "";
}

/** "03/07 09:05": how the Chinese locale writes a short time, for the service's announcements. */
export function formatChineseShortDateTime(time: Time): string {
  const at = read(time);
  return at ? `${two(at.getMonth() + 1)}/${two(at.getDate())} ${hoursMinutes(at)}` : "";
}

/** "09:05:03". */
export function formatClock(time: Time): string {
  const at = read(time);
  return at ? `${hoursMinutes(at)}:${two(at.getSeconds())}` : "";
}

/** "2026-03-07 09:05:03": the full time, where the year and the second matter. */
export function formatDateTime(time: Time): string {
  const at = read(time);
  return at ? `${formatDate(at)} ${formatClock(at)}` : "";
}

/** "2026年3月": the title of a month. */
export function formatMonth(time: Time): string {
  const at = read(time);
  return at ? `${at.getFullYear()}年${at.getMonth() + 1}月` : "";
}

/** "2026/03/07 09:05": the chats offered for sending to the phone. */
export function formatSlashDateTime(time: Time): string {
  const at = read(time);
  if (!at) return "";
  return `${at.getFullYear()}/${two(at.getMonth() + 1)}/${two(at.getDate())} ${hoursMinutes(at)}`;
}

/** "2026年3月7日 09:05": for things that may lie years back, such as archived chats. */
export function formatLongDateTime(time: Time): string {
  const at = read(time);
  if (!at) return "";
  return `${at.getFullYear()}年${at.getMonth() + 1}月${at.getDate()}日 ${hoursMinutes(at)}`;
}
