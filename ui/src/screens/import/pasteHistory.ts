// The paste area's own undo history. Before each change the previous text and selection are kept, except
// when the change is typing that follows other typing by less than a second (a run of typing is one step);
// at most 100 steps are kept, the oldest dropped; any change empties what could be redone.

export interface PasteState {
  text: string
  start: number
  end: number
}

export const TYPING_RUN_MS = 1_000
export const HISTORY_STEPS = 100

export class PasteHistory {
  private undos: PasteState[] = []
  private redos: PasteState[] = []
  private lastTyped = Number.NEGATIVE_INFINITY

  /** A change is about to replace `before`; `typed` when it is typing, at time `now` (ms). */
  change(before: PasteState, typed: boolean, now: number): void {
    const sameRun = typed && now - this.lastTyped < TYPING_RUN_MS
    this.lastTyped = typed ? now : Number.NEGATIVE_INFINITY
    this.redos = []
    if (sameRun) return
    this.undos.push(before)
    if (this.undos.length > HISTORY_STEPS) this.undos.shift()
  }

  /** The state to show instead of `current`, or null when there is nothing to undo. */
  undo(current: PasteState): PasteState | null {
    const step = this.undos.pop()
    if (!step) return null
    this.redos.push(current)
    this.lastTyped = Number.NEGATIVE_INFINITY
    return step
  }

  redo(current: PasteState): PasteState | null {
    const step = this.redos.pop()
    if (!step) return null
    this.undos.push(current)
    this.lastTyped = Number.NEGATIVE_INFINITY
    return step
  }
}
