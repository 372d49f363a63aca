// The progress of a sending and of a block-list operation, as the polls answer them, and the pre-send
// checklist with the digest of its points for the navigation steps.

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
