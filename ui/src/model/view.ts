// The grid view, the search pane's conditions, search-and-replace, and which rows and which field an
// operation acts on, as they cross the bridge; with the default view and the empty search.

/** One condition on one field of a row: the search pane, the send filters and the merge functions share it. */
export interface Rule {
  field: string
  op: string
  value: string
}

/** A group of the sending results. */
export interface ResultsFilter {
  segment: string
  sending: number | null
}

/** The search pane's conditions; a flag that is null keeps both the rows where it holds and the others. */
export interface Finder {
  text: string
  field: string | null
  mode: string
  highlights: number[]
  highlightNone: boolean
  rules: Rule[]
  any: boolean
  states: string[]
  sent: boolean | null
  countries: string[]
  mobile: boolean | null
  statuses: string[]
  replied: boolean | null
  results: ResultsFilter | null
}

/** Which recipients the grid shows, and in what order. */
export interface ViewSpec {
  search: string
  state: string | null
  highlight: number | null
  sortBy: string | null
  sortAsc: boolean
  finder: Finder | null
}

/** The rows an operation applies to: these ids, the rows of the current view, or every row. */
export type Target = { kind: 'ids'; ids: number[] } | { kind: 'view' } | { kind: 'all' }

/** One field of a row: the phone number or a user column. */
export type Field = { kind: 'phone' } | { kind: 'column'; id: number }

/** What a search-and-replace looks for and writes; no field means every field. */
export interface Replace {
  field: Field | null
  find: string
  replace: string
  matchCase: boolean
  wholeCell: boolean
}

export const defaultViewSpec: ViewSpec = {
  search: '', state: null, highlight: null, sortBy: null, sortAsc: true, finder: null,
}

export const emptyFinder: Finder = {
  text: '', field: null, mode: 'contains', highlights: [], highlightNone: false, rules: [], any: false,
  states: [], sent: null, countries: [], mobile: null, statuses: [], replied: null, results: null,
}

/** True when a condition of the search pane keeps rows out; a field missing or of another kind sets none. */
export function isFinderActive(finder: Finder | null | undefined): boolean {
  if (!finder) return false
  const f = finder as unknown as Record<string, unknown>
  const some = (v: unknown) => Array.isArray(v) && v.length > 0
  const set = (v: unknown) => v !== null && v !== undefined
  return (
    (typeof f.text === 'string' && f.text.trim() !== '') || some(f.highlights) || f.highlightNone === true ||
    some(f.rules) || some(f.states) || set(f.sent) || some(f.countries) || set(f.mobile) || some(f.statuses) ||
    set(f.replied) || set(f.results)
  )
}
