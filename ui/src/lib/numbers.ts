// The 25 Unicode White_Space code points; the back end trims the same set.
const WHITE_SPACE = '\\u0009-\\u000D\\u0020\\u0085\\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000';
const TRIM = new RegExp(`^[${WHITE_SPACE}]+|[${WHITE_SPACE}]+$`, 'g');

/** Removes white space at both ends, by the same rule as the back end. */
export function trimUnicode(text: string): string {
  return text.replace(TRIM, '');
}

/**
 * A competitor number in its one normal form: the text trimmed, then 1 to 4 ASCII
 * digits with a value from 1 to 9999, written without leading zeros ("007" gives
 * "7"). Anything else gives null.
 */
export function normalizeNumber(text: string): string | null {
  const trimmed = trimUnicode(text);
  if (!/^[0-9]{1,4}$/.test(trimmed)) return null;
  const value = Number(trimmed);
  return value > 0 ? String(value) : null;
}
