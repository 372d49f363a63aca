// The rows a list tool applies to: the selection, the rows that the search or filter shows, or the whole
// list; which of them a dialog starts on, and the target and count of each.
import type { Target } from '../../model/view'
import type { ToolScope } from './recipientTools'

export type ScopeChoice = 'selection' | 'view' | 'all'

/** The selection when rows are selected (unless the dialog never starts there), else the filtered view when
 * a filter is on, else the whole list. */
export function firstChoice(scope: ToolScope, startOnSelection = true): ScopeChoice {
  if (startOnSelection && scope.selection) return 'selection'
  return scope.view !== null ? 'view' : 'all'
}

/** A choice that exists in the scope (the whole list otherwise), as a target with its count. */
export function scopeTarget(scope: ToolScope, choice: ScopeChoice): { target: Target; count: number } {
  if (choice === 'selection' && scope.selection) return scope.selection
  if (choice === 'view' && scope.view !== null) return { target: { kind: 'view' }, count: scope.view }
  return { target: { kind: 'all' }, count: scope.total }
}
