// The rows the user selected in the grid: the whole view, or a set of row ids; with the operations' target it
// gives and its count.
import type { Target } from '../../model/view'

export interface Selection {
  all: boolean
  ids: ReadonlySet<number>
}

export const emptySelection: Selection = { all: false, ids: new Set() }

export function selectIds(ids: Iterable<number>): Selection {
  return { all: false, ids: new Set(ids) }
}

export const selectView: Selection = { all: true, ids: new Set() }

export function selectionCount(selection: Selection, viewLen: number): number {
  return selection.all ? viewLen : selection.ids.size
}

export function selectionTarget(selection: Selection): Target {
  return selection.all ? { kind: 'view' } : { kind: 'ids', ids: [...selection.ids] }
}

export function isSelected(selection: Selection, id: number): boolean {
  return selection.all || selection.ids.has(id)
}

/** A request that the grid bring a row into view and make it the cursor row, its phone editor open when
 * `edit`; a new nonce asks again. */
export interface FocusRequest {
  index: number
  id: number
  edit: boolean
  nonce: number
}
