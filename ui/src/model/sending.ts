// The progress of a sending and of a block-list operation, as the polls answer them.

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
