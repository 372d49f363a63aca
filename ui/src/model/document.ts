// The open campaign as the page sees it: the document snapshot (DocInfo) that most operations answer, its
// columns and counts, the recipient rows of the grid, and the answers that carry a snapshot beside their own
// result.
import type { Message } from './campaignMessage'
import type { ViewSpec } from './view'

/** A user column of the recipient list; no width until one is set. */
export interface Column {
  id: number
  label: string
  mergeKey: string
  position: number
  width: number | null
}

/** The rows of the document in each state; `total` is the sum of the six others. */
export interface RecipientCounts {
  total: number
  ok: number
  invalid: number
  duplicate: number
  blacklist: number
  bouncelist: number
  filtered: number
}

/** The list-source link as the snapshot shows it. */
export interface ListLink {
  label: string
  lastSync: string | null
  linkedAt: string
}

/** The document snapshot; every answer that carries one replaces the page's copy. */
export interface DocInfo {
  fileName: string
  path: string | null
  suggestedPath: string | null
  dirty: boolean
  columns: Column[]
  counts: RecipientCounts
  viewLen: number
  view: ViewSpec
  message: Message
  /** Highlight code (decimal text) to the document's own name of it. */
  highlightLabels: Record<string, string>
  warning: string | null
  undo: string | null
  redo: string | null
  hasSendings: boolean
  listSource: ListLink | null
  functions: string[]
  dateFields: string[]
  /** The snapshot's place among those the native side built (a later one has a larger number); absent from
   * the records that the page makes itself. */
  revision?: number
}

/** The answer of the operations that create rows: the new ids, and the view position of the first one. */
export interface ViewIndex {
  info: DocInfo
  ids: number[]
  index: number | null
}

/** The snapshot beside an operation's own result, under the key the operation names. */
export type WithInfo<K extends string, V> = { info: DocInfo } & { [key in K]: V }

export type RecipientState = 'ok' | 'invalid' | 'duplicate' | 'blacklist' | 'bouncelist' | 'filtered'

/** One recipient as the grid shows it; `values` holds one cell a column, in the order of the columns. */
export interface RecipientRow {
  id: number
  phone: string
  /** International digits without "+"; empty when the number cannot be read. */
  msisdn: string
  country: string
  state: RecipientState
  highlight: number | null
  sentAt: string | null
  sentMarkedAt: string | null
  /** Why an invalid number is invalid, in the interface language. */
  problem: string | null
  values: string[]
}

/** One row to append: the phone as typed, and one [column id, cell text] pair a filled cell. */
export interface RowIn {
  phone: string
  values?: Array<[number, string]>
}

/** The cells that a search-and-replace changes (or would change) and the rows that hold them. */
export interface ReplaceResult {
  cells: number
  rows: number
}

/** A recipient's state in the newest real sending that stored one. */
export type DeliveryState = 'delivered' | 'pending' | 'failed' | 'unknown'
