// The account's block lists as the native side answers them: each list's status, a page of entries, and the
// answers of an addition, a removal, a synchronisation and an export.
import type { BlocklistKind } from './sending'

export type { BlocklistKind }

/** A list's state on this computer. */
export interface BlocklistStatus {
  kind: BlocklistKind
  count: number
  /** UTC time of the last synchronisation, null before the first. */
  syncedAt: string | null
  /** Text of the last failed synchronisation, null when it went well. */
  error: string | null
}

export interface BlocklistEntry {
  msisdn: string
  /** The number as shown. */
  display: string
  /** Two-letter country code (empty when unknown). */
  country: string
  /** UTC time the number was added, null for old entries. */
  addedAt: string | null
  /** "sms", "detected", "manual", or null for old entries. */
  source: string | null
}

/** The entries matching a search: their number, and this page of them. */
export interface BlocklistPage {
  total: number
  entries: BlocklistEntry[]
}

export interface ListsSyncAnswer {
  status: BlocklistStatus[]
  /** False when another synchronisation was already running. */
  done: boolean
}

export interface ListsEditAnswer {
  status: BlocklistStatus[]
  /** Numbers added or removed. */
  count: number
  /** The pieces that were no readable number. */
  rejected: string[]
  /** Path of the copy of the removed entries, null when none was made. */
  backup: string | null
}

export interface ListsExportAnswer {
  rows: number
  path: string
}
