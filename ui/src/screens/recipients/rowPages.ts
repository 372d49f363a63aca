// The grid's rows of the view, fetched 100 at a time and kept by page number for one snapshot version. A new
// version sets the old pages aside as a fallback, so that the rows shown stay on screen until their new
// values arrive; the fallback goes once no fetch of the new version remains. An answer asked for an older
// version is dropped.
import type { RecipientRow } from '../../model/document'

export const PAGE_ROWS = 100

export interface PageSet {
  version: number
  pages: Map<number, RecipientRow[]>
  fetching: Set<number>
}

function emptySet(version: number): PageSet {
  return { version, pages: new Map(), fetching: new Set() }
}

export class RowPages {
  current: PageSet
  fallback: PageSet | null = null

  constructor(version: number) {
    this.current = emptySet(version)
  }

  /** Starts the pages of a new version (nothing changes for the same version). */
  setVersion(version: number): void {
    if (version === this.current.version) return
    // Pages of the version before stay the fallback while the one that replaced it has not loaded anything.
    if (this.current.pages.size > 0 || !this.fallback) this.fallback = this.current
    this.current = emptySet(version)
  }

  /** The row at a view position: from the current pages, else from the fallback. */
  rowAt(position: number): RecipientRow | undefined {
    const page = Math.floor(position / PAGE_ROWS)
    const at = position - page * PAGE_ROWS
    return this.current.pages.get(page)?.[at] ?? this.fallback?.pages.get(page)?.[at]
  }

  /** The page numbers that the drawn positions [first, last) need and that are neither kept nor being
   * fetched; they are marked as being fetched. */
  claim(first: number, last: number): number[] {
    if (last <= first) return []
    const out: number[] = []
    for (let p = Math.floor(first / PAGE_ROWS); p <= Math.floor((last - 1) / PAGE_ROWS); p++) {
      if (this.current.pages.has(p) || this.current.fetching.has(p)) continue
      this.current.fetching.add(p)
      out.push(p)
    }
    return out
  }

  /** Keeps a fetched page; false when it was asked for a set that is no longer the current one. */
  store(set: PageSet, page: number, rows: RecipientRow[]): boolean {
    if (set !== this.current) return false
    set.pages.set(page, rows)
    this.settle(set, page)
    return true
  }

  /** A fetch failed: the page may be asked again. */
  fail(set: PageSet, page: number): boolean {
    if (set !== this.current) return false
    this.settle(set, page)
    return true
  }

  private settle(set: PageSet, page: number): void {
    set.fetching.delete(page)
    if (set.fetching.size === 0) this.fallback = null
  }
}
