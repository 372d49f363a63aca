// The grid's body for a list of any length. The web view paints nothing of a scrolled area past 2^24 px
// (16,777,216 px: about 699,000 rows of 24 px), so a longer list is drawn on a body of at most
// MAX_BODY_HEIGHT: the scroll position is spread in proportion over the whole list, and the rows drawn are
// moved up by the difference. A list that fits keeps its rows where they are, at position * 24 px.
import { HEADER_HEIGHT, ROW_HEIGHT } from './gridCells'

export const MAX_BODY_HEIGHT = 8_000_000

export interface BodyScale {
  /** The body's height as drawn. */
  height: number
  /** The offset into the whole list (its rows at position * 24 px) that a scroll position shows. */
  toRows: (scrollTop: number) => number
  /** The scroll position that shows an offset into the whole list. */
  toScroll: (offset: number) => number
}

/** The body of `rows` rows seen through a scroll area `visible` px high (its header included). */
export function bodyScale(rows: number, visible: number): BodyScale {
  const full = rows * ROW_HEIGHT
  const height = Math.min(full, MAX_BODY_HEIGHT)
  const fullRange = full + HEADER_HEIGHT - visible
  const range = height + HEADER_HEIGHT - visible
  if (height === full || range <= 0) return { height, toRows: (top) => top, toScroll: (offset) => offset }
  const ratio = fullRange / range
  return { height, toRows: (top) => top * ratio, toScroll: (offset) => offset / ratio }
}
