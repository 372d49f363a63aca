// The results of the campaign's sendings as the results operations answer them: the send groups with their
// delivery counts, one page of a group's numbers and the replies received.
import type { DeliveryState, DocInfo } from './document'

/** The delivery counts of one send group. */
export interface ResultsSummary {
  /** Numbers the web API accepted; those without a status yet count here only. */
  sent: number
  delivered: number
  pending: number
  failed: number
  unknown: number
  replies: number
  /** Distinct recipients among the replies. */
  repliers: number
  cost: number
}

/** One send: the real sendings (batches) that share the id of the first one. */
export interface SendingGroup {
  groupId: number
  campaignName: string
  requestedAt: string
  scheduledFor: string | null
  batches: number
  /** The oldest refresh among the group's sendings; null while none was refreshed. */
  statusesAt: string | null
  counts: ResultsSummary
}

/** One accepted number of a group. */
export interface ResultRow {
  /** Null when the recipient was deleted since. */
  rowId: number | null
  phone: string
  /** Null while no status was read. */
  state: DeliveryState | null
  label: string | null
  sentAt: string | null
  updatedAt: string | null
  firstValue: string
}

export interface ReplyRow {
  rowId: number | null
  fromNumber: string
  message: string
  receivedAt: string
  firstValue: string
}

export interface ResultsRefresh {
  info: DocInfo
  send: unknown
  /** Sendings there were to read. */
  batches: number
  statuses: number
  /** Replies that were new. */
  replies: number
  groups: SendingGroup[]
  /** One sentence per sending whose results the web API did not give. */
  errors: string[]
}

/**
 * What to write to a file and how (the recipient list export, the history spreadsheet). Every key but `path`
 * may be left out: CSV, ";", UTF-8 with a byte-order mark, no optional column, no highlight name.
 */
export interface ExportSpec {
  path: string
  format?: 'csv' | 'xlsx'
  /** "," a comma, a tab or "tab" a tab, anything else ";" (CSV only). */
  separator?: string
  /** CSV only. */
  encoding?: 'utf8Bom' | 'utf8' | 'windows1252'
  /** The columns "Pays", "État", "Surlignage" and "Envoyé". */
  country?: boolean
  state?: boolean
  highlight?: boolean
  sent?: boolean
  /** Highlight code (decimal text) to the name written for it; others are written "Couleur {h}". */
  highlightNames?: Record<string, string>
}

/** The rows written to a file. */
export interface ExportResult {
  /** The rows the target named. */
  rows: number
  path: string
  /** Characters written "?" in a windows-1252 file; 0 otherwise. */
  replacedChars: number
  /** Cells cut to the 32,767 characters an XLSX cell holds; 0 in CSV. */
  cutCells: number
}

/** The account's history written to a spreadsheet. */
export interface HistoryExportResult {
  path: string
  /** The sendings written. */
  sendings: number
  /** The rows written, one a message sent (or one for a sending without details). */
  rows: number
  /** "<campaign> (<date sent>)" of each sending whose statuses could not be read. */
  failed: string[]
  /** Cells cut to the 32,767 characters an XLSX cell holds; 0 in CSV. */
  cutCells: number
}
