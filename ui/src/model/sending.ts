// The progress of a sending and of a block-list operation, as the polls answer them, and the pre-send
// checklist with the digest of its points for the navigation steps.

import type { Rule } from './view'

export interface SendProgress {
  test: boolean
  scheduled: boolean
  phase: 'prepare' | 'send' | 'finish'
  done: number
  total: number
  ok: number
  batch: number
  batches: number
}

export type BlocklistKind = 'blacklist' | 'bouncelist'

export interface ListsProgress {
  op: 'sync' | 'add' | 'remove' | 'export'
  kind: BlocklistKind
  phase: 'download' | 'store' | 'backup' | 'write' | 'export'
  done: number
  /** 0 while the count is still open. */
  total: number
}

export type ChecklistStatus = 'ok' | 'info' | 'warn' | 'error' | 'unknown'

/** One point of the pre-send checklist; its texts are in the interface language. */
export interface ChecklistItem {
  id: string
  group: string
  label: string
  status: ChecklistStatus
  summary: string
  details: string[]
  /** Where the point can be fixed ("recipients", "send", "message", "senders", "test", "credits", "invalid"). */
  fix: string | null
  /** The element highlighted there. */
  show: string | null
}

/** The answer of `checklist_run`; `at` is UTC, RFC 3339. */
export interface ChecklistAnswer {
  items: ChecklistItem[]
  errors: number
  warnings: number
  at: string
  online: boolean
}

/** A warning or an error of the checklist, under the step of its group. */
export interface StepPoint {
  step: 'recipients' | 'message' | 'send'
  id: string
  status: string
  summary: string
  fix: string | null
  show: string | null
}

/** The answer of `steps`; the times are RFC 3339. */
export interface StepsDigest {
  total: number
  points: StepPoint[]
  selected: number
  lastSent: string | null
  nextScheduled: string | null
  upcoming: number
}

/** The batches a sending is split into, as the document keeps them. */
export interface Batches {
  enabled: boolean
  size: number
  intervalMinutes: number
}

/** The send filters: which recipients a sending keeps. */
export interface Filters {
  allowDuplicates: boolean
  colors: number[]
  colorNone: boolean
  rules: Rule[]
  any: boolean
  limit: number | null
}

/** Every recipient counts once, in the first of these that applies to it. */
export interface SelectionCounts {
  selected: number
  invalid: number
  duplicate: number
  blocked: number
  alreadySent: number
  byColor: number
  byRules: number
  byLimit: number
  filtered: number
  landlines: number
  /** Kept recipients per French metropolitan and overseas place (only those with at least one). */
  territories: Record<string, number>
}

/** A sending made from the document (one batch of a group); the times are RFC 3339. */
export interface SendingRecord {
  id: number
  groupId: number
  kind: 'test' | 'real' | 'legacy'
  campaignName: string
  apiSendingId: string | null
  status: string
  requestedAt: string
  scheduledFor: string | null
  nbRequested: number
  nbOk: number
  nbInvalid: number
  nbFiltered: number
  totalCost: number
  error: string | null
  batchIndex: number | null
  batchCount: number | null
  statusesAt: string | null
}

/** The answer of `send_state`. */
export interface SendState {
  filters: Filters
  selection: SelectionCounts
  /** The problems of the stored message that forbid a sending, in the interface language. */
  blockers: string[]
  testNumbers: string[]
  sendings: SendingRecord[]
  batches: Batches
  /** Larger in a state built later: of two states that answer in the other order, the later one is kept. */
  revision?: number
}

/** One batch of a planned sending; `at` is null for a batch that leaves at once. */
export interface BatchSlot {
  count: number
  at: string | null
}

/** The answer of `batches_plan`. */
export interface BatchPlan {
  slots: BatchSlot[]
  error: string | null
  minInterval: number
}

/** What `send_campaign` reports of a sending. */
export interface SendResult {
  sendingIds: (string | null)[]
  ok: number
  invalid: number
  filtered: number
  /** Rows the web API's answers named in none of their lists: not taken, free to be sent again. */
  notTaken: number
  cost: number | null
  error: string | null
  test: boolean
  saveError: string | null
  scheduled: string | null
  batches: number
  lastAt: string | null
}

/** The answer of `scheduled_cancel`, beside the document's info and send state. */
export interface GroupCancellation {
  cancelled: number
  errors: string[]
}

/** The cost of the retained recipients at one destination. */
export interface DestinationCost {
  prefix: string
  country: string
  recipients: number
  sms: number
  cost: number
}

/** A sending priced against the account's rates. */
export interface CostEstimate {
  recipients: number
  sms: number
  cost: number
  minParts: number
  maxParts: number
  notCovered: number
  notCoveredCountries: string[]
  unicode: number
  tooLong: number
  byDestination: DestinationCost[]
}

/** The answer of `cost_estimate`; the balance is a number, or a number written with a decimal comma. */
export interface CostEstimateAnswer {
  estimate: CostEstimate
  credits: number | string | null
  creditsValidBefore: string | null
}

/** The answer of `api_cost`: the web API's price of the sending. */
export interface ServerPrice {
  insufficientCredits: boolean | null
  totalCost: number | null
  credits: number | string | null
  ok: number
  filtered: number
  invalid: number
}
