// The grid view and the search pane's conditions: their default records.

type Json = Record<string, unknown>

export const defaultViewSpec = { search: '', state: null, highlight: null, sortBy: null, sortAsc: true, finder: null }

export const emptyFinder = {
  text: '', field: null, mode: 'contains', highlights: [], highlightNone: false, rules: [], any: false,
  states: [], sent: null, countries: [], mobile: null, statuses: [], replied: null, results: null,
}

type Finder = Json

export function isFinderActive(f: Finder | null | undefined): boolean {
  if (!f) return false
  const some = (v: unknown) => Array.isArray(v) && v.length > 0
  const set = (v: unknown) => v !== null && v !== undefined
  return (
    (typeof f.text === 'string' && f.text.trim() !== '') || some(f.highlights) || f.highlightNone === true ||
    some(f.rules) || some(f.states) || set(f.sent) || some(f.countries) || set(f.mobile) || some(f.statuses) ||
    set(f.replied) || set(f.results)
  )
}
