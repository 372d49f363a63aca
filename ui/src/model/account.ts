// The messaging web API's answers, passed on as they came save for what the bridge reshapes (answers.ts):
// only those fields have a type here.
import type { DocInfo } from './document'

/** A record of the web API, with the web API's own keys. */
export type WebApiRecord = Record<string, unknown>

/** An answer of the web API that the page takes as it came. */
export type WebApiAnswer = unknown

export type AccountUser = WebApiRecord & { Credits: number; Rates: Array<WebApiRecord & { Cost: number }> }

/** The declared senders, by state. */
export interface Senders {
  ok: unknown[]
  pending: unknown[]
  blocked: unknown[]
}

/** A sending scheduled on the account; the list comes by ScheduledDateTime, unreadable dates first. */
export type ScheduledSending = WebApiRecord & { ScheduledDateTime?: string }

/** The sendings cancelled, a sentence for each one that was not, and the snapshot (null when none could be made). */
export interface ScheduledCancellation {
  cancelled: string[]
  errors: string[]
  info: DocInfo | null
}
