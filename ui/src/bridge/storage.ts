// The page's local storage: its keys, and JSON values read and written without ever failing.

export const storageKeys = {
  locale: 'plumet.locale',
  notes: (technicalId: string) => `plumet.notes.${technicalId}`,
  notesSeen: (technicalId: string) => `plumet.notes.seen.${technicalId}`,
  exportChoices: 'plumet.export',
  recentEmojis: 'plumet.recentEmojis',
  testNumbers: (accountKey: string) => `plumet.testNumbers.${accountKey}`,
  legacyOauth: 'plumet.oauth',
}

/** A stored JSON value; the fallback when missing or unreadable. */
export function readStored<T>(key: string, fallback: T): T {
  try {
    const raw = localStorage.getItem(key)
    return raw === null ? fallback : (JSON.parse(raw) as T)
  } catch {
    return fallback
  }
}

/** Stores a JSON value; a failure is ignored. */
export function writeStored(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value))
  } catch {
    // ignored
  }
}

/** Done once when the page loads: the key of an earlier version goes. */
export function forgetLegacyStorage(): void {
  try {
    localStorage.removeItem(storageKeys.legacyOauth)
  } catch {
    // ignored
  }
}
