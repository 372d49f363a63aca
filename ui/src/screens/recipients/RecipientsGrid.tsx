// The recipient grid: the rows of the document's view, windowed (only the rows on screen and 12 above and
// below are in the page), fetched 100 at a time for each snapshot version, with the previous version's rows
// shown until the new ones arrive. It selects rows by mouse and keyboard, moves a cursor row, edits the phone
// and the user columns in place (edits reach the native side one at a time, in order, and show at once
// through an overlay until the fetched rows confirm them), resizes the user columns and sorts by header.
// It owns no document data: every change goes to the page through its callbacks.
import { elementScroll, observeElementOffset, Virtualizer, type Rect } from '@tanstack/virtual-core'
import { ArrowDown, ArrowUp } from 'lucide-preact'
import { Component, type ComponentChildren } from 'preact'
import { useEffect, useLayoutEffect, useReducer, useRef, useState } from 'preact/hooks'
import { callOperation, errorText } from '../../bridge'
import { translateText } from '../../i18n'
import type { Column, RecipientRow } from '../../model/document'
import type { Field } from '../../model/view'
import {
  columnWidth, countryFlag, countryTooltip, HEADER_HEIGHT, highlightColour, LEADING_WIDTH, MAX_FITTED_WIDTH, MIN_COLUMN_WIDTH,
  OVERSCAN, ROW_HEIGHT, sentInfo, SentIcon, StateIcon, stateTooltip,
} from './gridCells'
import { bodyScale, type BodyScale } from './bodyScale'
import { RowPages, PAGE_ROWS } from './rowPages'
import { isSelected, selectIds, type FocusRequest, type Selection } from './selection'
import type { Move, TypeAhead } from './typeAhead'
import './RecipientsGrid.css'

/** The phone, or a user column by id. */
export type EditField = 'phone' | number

export type GridCommand = 'selectAll' | 'delete' | 'add' | 'duplicate'

export interface RecipientsGridProps {
  columns: Column[]
  viewLen: number
  version: number
  sortBy: string | null
  sortAsc: boolean
  selection: Selection
  focusRequest: FocusRequest | null
  typeAhead: TypeAhead
  onSelectionChange: (selection: Selection) => void
  onSort: (key: string) => void
  onEdit: (id: number, field: Field, value: string) => Promise<unknown>
  onWidth: (id: number, width: number) => void
  onContextMenu: (x: number, y: number, position: number | null) => void
  onRowFocus: (position: number) => void
  onSent: (id: number, mark: boolean) => void
  onCommand: (name: GridCommand) => void
  onError: (text: string) => void
}

interface EditorState {
  position: number
  id: number
  field: EditField
  initial: string
  /** The row the editor was opened from, when it was drawn: the cell's value when the rows at its position
   * have since moved to another version holding another row there. */
  row: RecipientRow | undefined
  /** Changes for every editor opened, so that each one is drawn anew. */
  serial: number
}

const DEFAULT_HEIGHT = 400

export function fieldOf(field: EditField): Field {
  return field === 'phone' ? { kind: 'phone' } : { kind: 'column', id: field }
}

const overlayKey = (id: number, field: EditField) => `${id}:${field}`

/** A committed cell text shown until the rows confirm it; `settledAt` is the grid's version when the
 * native side accepted it, so that rows of any later version replace it even when they show another text
 * (an undo, a number put in its stored form). */
interface Pending {
  value: string
  settledAt: number | null
}

/** The committed cell texts waiting for the rows to confirm them; `rev` changes with every entry set or
 * dropped, so that the drawn rows know when to draw again. */
class CellOverlay {
  private readonly entries = new Map<string, Pending>()
  rev = 0
  get size() {
    return this.entries.size
  }
  [Symbol.iterator]() {
    return this.entries[Symbol.iterator]()
  }
  get(key: string) {
    return this.entries.get(key)
  }
  set(key: string, pending: Pending) {
    this.entries.set(key, pending)
    this.rev++
  }
  delete(key: string) {
    if (this.entries.delete(key)) this.rev++
  }
}

/** The scroll area's size as it changes; nothing is reported until it has a height, so 400 px stands until
 * the first measurement. */
function observeRect(instance: Virtualizer<HTMLDivElement, HTMLDivElement>, cb: (rect: Rect) => void) {
  const el = instance.scrollElement
  if (!el) return
  const report = () => {
    if (el.clientHeight > 0) cb({ width: el.clientWidth, height: el.clientHeight })
  }
  report()
  if (typeof ResizeObserver === 'undefined') return
  const observer = new ResizeObserver(report)
  observer.observe(el)
  return () => observer.disconnect()
}

function CellEditor({
  initial, typeAhead, onDone,
}: {
  initial: string
  typeAhead: TypeAhead
  /** value null: cancelled. */
  onDone: (value: string | null, move: Move | null) => void
}) {
  const input = useRef<HTMLInputElement>(null)
  const done = useRef(false)
  const finish = (value: string | null, move: Move | null) => {
    if (done.current) return
    done.current = true
    onDone(value, move)
  }
  // At once, in the drawing that puts the input in the page: nothing else can run before it holds the focus
  // with the caret at the end. Later, a key would reach the grid, or the web view's own focusing of a text
  // field would select its whole value for the next key to replace.
  useLayoutEffect(() => {
    const el = input.current!
    el.focus()
    const { text, move } = typeAhead.drain()
    if (move) {
      finish(el.value + text, move)
      return
    }
    el.value += text
    el.setSelectionRange(el.value.length, el.value.length)
  }, [])
  const onKeyDown = (e: KeyboardEvent) => {
    const value = (e.target as HTMLInputElement).value
    if (e.key === 'Enter') finish(value, 'down')
    else if (e.key === 'Tab') finish(value, e.shiftKey ? 'previous' : 'next')
    else if (e.key === 'Escape') finish(null, null)
    else return
    e.preventDefault()
    e.stopPropagation()
  }
  return (
    <input
      ref={input}
      class="grid-editor"
      type="text"
      aria-label={translateText('Modifier la cellule')}
      spellcheck={false}
      defaultValue={initial}
      onKeyDown={onKeyDown}
      onBlur={(e) => finish((e.target as HTMLInputElement).value, null)}
      onMouseDown={(e) => e.stopPropagation()}
      onDblClick={(e) => e.stopPropagation()}
    />
  )
}

/** What a drawn row asks of the grid: one object for the grid's life, so that a row whose other properties
 * are the same is not drawn again. */
interface RowActions {
  cellValue: (row: RecipientRow | undefined, id: number, field: EditField) => string | undefined
  open: (position: number, row: RecipientRow, field: EditField) => void
  commit: (ed: EditorState, value: string | null, move: Move | null) => void
  sent: (id: number, mark: boolean) => void
  readonly typeAhead: TypeAhead
}

interface GridRowProps {
  position: number
  /** The position drawn at the top of the rows' frame. */
  base: number
  /** The row drawn there; undefined for a loading row, or under an editor open on a row not loaded. */
  row: RecipientRow | undefined
  /** The editor when it is open on this position. */
  editing: EditorState | null
  selected: boolean
  cursor: boolean
  columns: Column[]
  widths: ReadonlyMap<number, number>
  totalWidth: number
  overlayRev: number
  actions: RowActions
}

/** One row of the body, drawn again only when one of its properties changes: a scroll draws the rows that
 * come into view, not every row on screen. (The texts' language is read by the row's body, which a change of
 * language draws again by itself.) */
class GridRow extends Component<GridRowProps> {
  shouldComponentUpdate(next: GridRowProps) {
    const now = this.props as GridRowProps
    return (Object.keys(next) as Array<keyof GridRowProps>).some((k) => next[k] !== now[k])
  }

  render(props: GridRowProps) {
    return <GridRowBody {...props} />
  }
}

/** The number cell; a number of seven digits (the millionth row) takes a smaller type to fit it. */
const numberClass = (position: number) => (position + 1 >= 1_000_000 ? 'gc gc-num gc-num-long' : 'gc gc-num')

function GridRowBody({ position, base, row, editing, selected, cursor, columns, widths, totalWidth, actions }: GridRowProps) {
  const top = { top: `${(position - base) * ROW_HEIGHT}px`, width: `${totalWidth}px` }
  if (!row && !editing)
    return (
      <div role="row" class="gr gr-loading" style={top} data-position={position} aria-rowindex={position + 2}>
        <div role="gridcell" class={numberClass(position)}>{position + 1}</div>
      </div>
    )
  // Both kinds of row have the same cells, so that the editor stays the same input when its row arrives.
  const id = row ? row.id : editing!.id
  const tint = row ? highlightColour(row.highlight) : null
  const sent = row ? sentInfo(row) : null
  const phone = actions.cellValue(row, id, 'phone') ?? ''
  const open = (field: EditField) => () => row && actions.open(position, row, field)
  const editorCell = (field: EditField) =>
    editing && editing.id === id && editing.field === field ? (
      <CellEditor key={editing.serial} initial={editing.initial} typeAhead={actions.typeAhead} onDone={(v, m) => actions.commit(editing, v, m)} />
    ) : null
  const state = row && stateTooltip(row)
  const country = row && countryTooltip(row)
  return (
    <div
      role="row"
      class={`gr${selected ? ' gr-selected' : tint ? ' gr-tinted' : ''}${cursor ? ' gr-cursor' : ''}`}
      aria-selected={row ? selected : undefined}
      aria-rowindex={position + 2}
      data-position={position}
      data-id={row?.id}
      style={{ ...top, ...(tint ? { '--row-tint': tint } : {}) }}
    >
      <div role="gridcell" class={numberClass(position)}>{position + 1}</div>
      <div role="gridcell" class="gc gc-icon">
        {row && <span class="grid-swatch" style={tint ? { background: tint } : undefined} />}
      </div>
      <div role="gridcell" class="gc gc-icon" title={state} aria-label={state}>
        {row && <StateIcon state={row.state} />}
      </div>
      <div
        role="gridcell"
        class="gc gc-icon gc-sent"
        title={sent?.tooltip}
        aria-label={sent?.tooltip.split('\n')[0]}
        onDblClick={() => row && actions.sent(row.id, row.sentAt === null)}
      >
        {row?.sentAt && <SentIcon future={sent!.future} />}
      </div>
      <div role="gridcell" class="gc gc-icon" title={country} aria-label={country}>
        {row && countryFlag(row.country)}
      </div>
      <div role="gridcell" class="gc gc-phone" onDblClick={open('phone')}>
        {editorCell('phone') ?? (!row ? null : phone ? phone : <span class="gc-empty">{translateText('(numéro vide)')}</span>)}
      </div>
      {columns.map((c) => (
        <div key={c.id} role="gridcell" class="gc" style={{ width: `${columnWidth(c, widths)}px` }} onDblClick={open(c.id)}>
          {editorCell(c.id) ?? (row ? actions.cellValue(row, row.id, c.id) : null)}
        </div>
      ))}
    </div>
  )
}

export function RecipientsGrid(props: RecipientsGridProps) {
  const { columns, viewLen, version, sortBy, sortAsc, selection } = props
  const latest = useRef(props)
  latest.current = props
  const scroller = useRef<HTMLDivElement>(null)
  const [, redraw] = useReducer((n: number) => n + 1, 0)
  const [pages] = useState(() => new RowPages(version))
  pages.setVersion(version)
  const [overlay] = useState(() => new CellOverlay())
  const [widths, setWidths] = useState<ReadonlyMap<number, number>>(new Map())
  const [cursor, setCursorState] = useState<number | null>(null)
  const cursorRef = useRef<number | null>(null)
  const setCursor = (c: number | null) => {
    cursorRef.current = c
    setCursorState(c)
  }
  const [editor, setEditor] = useState<EditorState | null>(null)
  const serial = useRef(0)
  const chain = useRef<Promise<unknown>>(Promise.resolve())

  // The virtualizer works in offsets into the whole list; the scroll area's positions are mapped to them.
  const scale = useRef<BodyScale>(bodyScale(viewLen, DEFAULT_HEIGHT))
  const [virtualizer] = useState(
    () =>
      new Virtualizer<HTMLDivElement, HTMLDivElement>({
        count: viewLen,
        getScrollElement: () => scroller.current,
        estimateSize: () => ROW_HEIGHT,
        overscan: OVERSCAN,
        scrollToFn: (offset, options, instance) =>
          elementScroll(scale.current.toScroll(offset), { ...options, adjustments: scale.current.toScroll(options.adjustments ?? 0) }, instance),
        observeElementRect: observeRect,
        observeElementOffset: (instance, cb) =>
          observeElementOffset(instance, (offset, scrolling) => cb(scale.current.toRows(offset), scrolling)),
        initialRect: { width: 0, height: DEFAULT_HEIGHT },
        onChange: () => redraw(0),
      }),
  )
  virtualizer.setOptions({ ...virtualizer.options, count: viewLen, onChange: () => redraw(0) })
  useLayoutEffect(() => virtualizer._didMount(), [])
  useLayoutEffect(() => virtualizer._willUpdate())

  const items = viewLen > 0 ? virtualizer.getVirtualItems() : []
  const first = items[0]?.index ?? 0
  const last = items.length > 0 ? items[items.length - 1].index + 1 : 0
  const visibleHeight = () => virtualizer.scrollRect?.height || DEFAULT_HEIGHT
  scale.current = bodyScale(viewLen, visibleHeight())
  const scaled = scale.current.height < viewLen * ROW_HEIGHT
  // When the list or the area changes size, the offset shown is read again through the new mapping.
  useLayoutEffect(() => {
    scroller.current?.dispatchEvent(new Event('scroll'))
  }, [viewLen, visibleHeight()])
  // The rows are drawn in a frame that the scroll position's mapping moves up; inside it they stay within a
  // few thousand rows of its top, far from the heights the web view no longer paints.
  const offset = virtualizer.scrollOffset ?? 0
  const base = scaled ? Math.floor(first / 1000) * 1000 : 0
  const frameTop = base * ROW_HEIGHT - (offset - scale.current.toScroll(offset))

  // The pages that the drawn rows need.
  useEffect(() => {
    const set = pages.current
    for (const page of pages.claim(first, last)) {
      callOperation('view_rows', { offset: page * PAGE_ROWS, limit: PAGE_ROWS }).then(
        (rows) => {
          if (!pages.store(set, page, rows)) return
          confirmOverlay(rows, set.version)
          redraw(0)
        },
        (e) => {
          if (pages.fail(set, page)) latest.current.onError(errorText(e))
        },
      )
    }
  }, [first, last, version])

  /** Drops the overlay entries that the fetched rows now show, or that rows newer than their edit replace. */
  const confirmOverlay = (rows: RecipientRow[], rowsVersion: number) => {
    if (overlay.size === 0) return
    const position = new Map(latest.current.columns.map((c, i) => [c.id, i]))
    for (const row of rows) {
      for (const [key, pending] of overlay) {
        const [id, field] = key.split(':')
        if (Number(id) !== row.id) continue
        const shown = field === 'phone' ? row.phone : row.values[position.get(Number(field)) ?? -1]
        if (shown === pending.value || (pending.settledAt !== null && rowsVersion > pending.settledAt)) overlay.delete(key)
      }
    }
  }

  const rowAtPosition = (position: number) => pages.rowAt(position)

  /** The cell's text as shown: the overlay first, then the row; undefined when the row is not loaded. */
  const cellValue = (row: RecipientRow | undefined, id: number, field: EditField): string | undefined => {
    const pending = overlay.get(overlayKey(id, field))
    if (pending !== undefined) return pending.value
    if (!row || row.id !== id) return undefined
    if (field === 'phone') return row.phone
    const at = latest.current.columns.findIndex((c) => c.id === field)
    return at >= 0 ? (row.values[at] ?? '') : ''
  }

  const bringIntoView = (position: number) => {
    const el = scroller.current
    if (!el) return
    const top = position * ROW_HEIGHT
    const height = visibleHeight()
    const shown = scale.current.toRows(el.scrollTop)
    if (top < shown) el.scrollTop = scale.current.toScroll(top)
    else if (top + ROW_HEIGHT > shown + height - HEADER_HEIGHT) el.scrollTop = scale.current.toScroll(top + ROW_HEIGHT - height + HEADER_HEIGHT)
    el.dispatchEvent(new Event('scroll'))
  }

  /** A keyboard move: the cursor goes there, in view, and that row alone is selected. */
  const moveTo = (target: number) => {
    const len = latest.current.viewLen
    if (len === 0) return
    const position = Math.max(0, Math.min(len - 1, target))
    bringIntoView(position)
    setCursor(position)
    const row = rowAtPosition(position)
    if (row) latest.current.onSelectionChange(selectIds([row.id]))
    else
      callOperation('view_ids', { offset: position, limit: 1 }).then(
        (ids) => cursorRef.current === position && ids.length > 0 && latest.current.onSelectionChange(selectIds(ids)),
        () => {},
      )
  }

  const focusGrid = () => scroller.current?.focus({ preventScroll: true })

  /** Opens the editor on a cell of the row drawn at a position. The value is the one of that drawn row: the
   * page cache may already hold a newer version's row there (another row, after a sort or a search) that the
   * grid has not drawn yet. */
  const openEditor = (position: number, row: RecipientRow | undefined, id: number, field: EditField, initial?: string) => {
    const value = initial ?? cellValue(row, id, field) ?? ''
    setEditor({ position, id, field, initial: value, row, serial: ++serial.current })
  }

  /** The row of the editor's cell as known now: the one at its position when it is still that row, else the
   * one it was opened from. */
  const editedRow = (ed: EditorState) => {
    const here = rowAtPosition(ed.position)
    return here?.id === ed.id ? here : ed.row
  }

  const editFields = (): EditField[] => ['phone', ...latest.current.columns.map((c) => c.id)]

  const commit = (ed: EditorState, value: string | null, move: Move | null) => {
    if (value === null) {
      setEditor(null)
      props.typeAhead.stop()
      focusGrid()
      return
    }
    const current = cellValue(editedRow(ed), ed.id, ed.field)
    const changed = current === undefined ? ed.field !== 'phone' || value !== '' : value !== current
    if (changed) {
      const key = overlayKey(ed.id, ed.field)
      const pending: Pending = { value, settledAt: null }
      overlay.set(key, pending)
      chain.current = chain.current
        .then(() => latest.current.onEdit(ed.id, fieldOf(ed.field), value))
        .then(
          () => {
            pending.settledAt = latest.current.version
          },
          (e) => {
            if (overlay.get(key) === pending) overlay.delete(key)
            redraw(0)
            latest.current.onError(errorText(e))
          },
        )
    }
    if (move === 'next' || move === 'previous') {
      const order = editFields()
      const next = order.indexOf(ed.field) + (move === 'next' ? 1 : -1)
      if (next >= 0 && next < order.length) {
        openEditor(ed.position, editedRow(ed), ed.id, order[next])
        return
      }
    }
    setEditor(null)
    props.typeAhead.stop()
    if (move === 'down' && ed.position + 1 < latest.current.viewLen) moveTo(ed.position + 1)
    // Leaving the input for another control keeps the focus there.
    if (move !== null || document.activeElement === document.body || document.activeElement === null) focusGrid()
  }

  // A focus request: the row in view as the cursor, its phone editor open when asked.
  useEffect(() => {
    const request = props.focusRequest
    if (!request) return
    bringIntoView(request.index)
    setCursor(request.index)
    if (request.edit) openEditor(request.index, undefined, request.id, 'phone', '')
    else focusGrid()
  }, [props.focusRequest?.nonce])

  const positionOf = (target: EventTarget | null): number | null => {
    const el = (target as HTMLElement | null)?.closest?.('[data-position]') as HTMLElement | null
    return el ? Number(el.dataset.position) : null
  }

  const onMouseDown = (e: MouseEvent) => {
    const position = positionOf(e.target)
    if (position === null) return
    const row = rowAtPosition(position)
    const { selection: current, onSelectionChange } = latest.current
    if (e.button === 2 && row && isSelected(current, row.id)) return
    latest.current.onRowFocus(position)
    if ((e.target as HTMLElement).closest('.grid-editor')) return
    const ctrl = e.ctrlKey || e.metaKey
    // No text selection with Shift or Ctrl; the grid still takes the focus for the keys that follow.
    if (e.shiftKey || ctrl) {
      e.preventDefault()
      focusGrid()
    }
    const anchor = cursorRef.current
    if (e.shiftKey && anchor !== null) {
      const from = Math.min(anchor, position)
      callOperation('view_ids', { offset: from, limit: Math.abs(position - anchor) + 1 }).then(
        (ids) => {
          const now = latest.current.selection
          onSelectionChange(selectIds(ctrl && !now.all ? [...now.ids, ...ids] : ids))
        },
        (err) => latest.current.onError(errorText(err)),
      )
      return
    }
    if (!row) return
    if (ctrl) {
      const ids = new Set(current.all ? [] : current.ids)
      if (ids.has(row.id)) ids.delete(row.id)
      else ids.add(row.id)
      onSelectionChange(selectIds(ids))
    } else {
      onSelectionChange(selectIds([row.id]))
    }
    setCursor(position)
  }

  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault()
    if ((e.target as HTMLElement).closest('.grid-editor')) return
    latest.current.onContextMenu(e.clientX, e.clientY, positionOf(e.target))
  }

  const onKeyDown = (e: KeyboardEvent) => {
    // Keys typed in the cell editor or on a header button are theirs.
    if (editor || e.target !== scroller.current) return
    const ctrl = e.ctrlKey || e.metaKey
    const page = Math.max(1, Math.floor(visibleHeight() / ROW_HEIGHT) - 1)
    const c = cursorRef.current
    let handled = true
    if (ctrl && e.key.toLowerCase() === 'a') props.onCommand('selectAll')
    else if (e.key === 'Delete' || e.key === 'Backspace') props.onCommand('delete')
    else if (e.key === 'F2') props.onCommand('add')
    else if (e.key === 'F4') props.onCommand('duplicate')
    else if (e.key === 'Enter') {
      const row = c !== null ? rowAtPosition(c) : undefined
      if (c !== null && row) openEditor(c, row, row.id, 'phone')
    } else if (e.key === 'ArrowDown') moveTo(c === null ? 0 : c + 1)
    else if (e.key === 'ArrowUp') moveTo(c === null ? 0 : c - 1)
    else if (e.key === 'PageDown') moveTo((c ?? 0) + page)
    else if (e.key === 'PageUp') moveTo((c ?? 0) - page)
    else if (e.key === 'Home') moveTo(0)
    else if (e.key === 'End') moveTo(viewLen - 1)
    else handled = false
    if (handled) e.preventDefault()
  }

  const startResize = (e: MouseEvent, column: Column) => {
    e.preventDefault()
    e.stopPropagation()
    const startX = e.clientX
    const startWidth = columnWidth(column, widths)
    let width = startWidth
    const move = (m: MouseEvent) => {
      width = Math.max(MIN_COLUMN_WIDTH, startWidth + m.clientX - startX)
      setWidths((w) => new Map(w).set(column.id, width))
    }
    const up = () => {
      document.removeEventListener('mousemove', move)
      document.removeEventListener('mouseup', up)
      if (width !== startWidth) latest.current.onWidth(column.id, Math.round(width))
    }
    document.addEventListener('mousemove', move)
    document.addEventListener('mouseup', up)
  }

  // A column of no width of its own (the user never resized it) is widened, once drawn, to show its whole name,
  // up to MAX_FITTED_WIDTH; the width is not written to the campaign.
  useLayoutEffect(() => {
    const grid = scroller.current
    if (!grid) return
    const wider = new Map<number, number>()
    for (const column of columns) {
      if (column.width != null || widths.has(column.id)) continue
      const label = grid.querySelector<HTMLElement>(`[data-sort="c${column.id}"] .gh-label`)
      if (!label || label.scrollWidth <= label.clientWidth + 1) continue
      const fitted = Math.min(MAX_FITTED_WIDTH, columnWidth(column, widths) + label.scrollWidth - label.clientWidth + 2)
      if (fitted > columnWidth(column, widths)) wider.set(column.id, Math.ceil(fitted))
    }
    if (wider.size) setWidths((w) => new Map([...w, ...wider]))
  }, [columns])

  const totalWidth = LEADING_WIDTH + columns.reduce((sum, c) => sum + columnWidth(c, widths), 0)
  const sortMark = (key: string) =>
    sortBy === key ? sortAsc ? <ArrowUp size={12} aria-hidden="true" /> : <ArrowDown size={12} aria-hidden="true" /> : null
  const ariaSort = (key: string) => (sortBy === key ? (sortAsc ? 'ascending' : 'descending') : undefined)

  const header = (key: string, cls: string, content: ComponentChildren, tooltip: string, label: string, width?: number, column?: Column) => (
    <div
      key={key}
      role="columnheader"
      class={`gh ${cls}`}
      aria-sort={ariaSort(key)}
      style={width !== undefined ? { width: `${width}px` } : undefined}
      title={tooltip}
    >
      <button type="button" class="gh-button" data-sort={key} aria-label={label} onClick={() => props.onSort(key)}>
        {content}
        {sortMark(key)}
      </button>
      {column && (
        <span
          class="gh-resize"
          aria-hidden="true"
          onMouseDown={(e) => startResize(e, column)}
          onClick={(e) => e.stopPropagation()}
        />
      )}
    </div>
  )

  // The rows' callbacks, always those of this drawing, behind one object that keeps its identity.
  const handlers = useRef<RowActions | null>(null)
  handlers.current = {
    cellValue,
    open: (position, row, field) => openEditor(position, row, row.id, field),
    commit,
    sent: (id, mark) => latest.current.onSent(id, mark),
    typeAhead: props.typeAhead,
  }
  const [actions] = useState<RowActions>(() => ({
    cellValue: (row, id, field) => handlers.current!.cellValue(row, id, field),
    open: (position, row, field) => handlers.current!.open(position, row, field),
    commit: (ed, value, move) => handlers.current!.commit(ed, value, move),
    sent: (id, mark) => handlers.current!.sent(id, mark),
    get typeAhead() {
      return handlers.current!.typeAhead
    },
  }))

  const drawRow = (position: number) => {
    const loaded = rowAtPosition(position)
    const editing = editor?.position === position ? editor : null
    // An editor open on a row not loaded (or moved away by a new view) is drawn on an empty row.
    const row = loaded && (!editing || editing.id === loaded.id) ? loaded : undefined
    return (
      <GridRow
        key={position}
        position={position}
        base={base}
        row={row}
        editing={editing}
        selected={row ? isSelected(selection, row.id) : false}
        cursor={cursor === position}
        columns={columns}
        widths={widths}
        totalWidth={totalWidth}
        overlayRev={overlay.rev}
        actions={actions}
      />
    )
  }

  return (
    <div
      ref={scroller}
      class="recipients-grid"
      role="grid"
      aria-label={translateText('Liste des destinataires')}
      aria-rowcount={viewLen + 1}
      aria-multiselectable="true"
      tabIndex={0}
      onKeyDown={onKeyDown}
      onMouseDown={onMouseDown}
      onContextMenu={onContextMenu}
    >
      <div role="rowgroup" class="grid-head" style={{ width: `${totalWidth}px`, height: `${HEADER_HEIGHT}px` }}>
        <div role="row" class="gr-head" aria-rowindex={1}>
          <div role="columnheader" class="gh gc-num" aria-label={translateText('Numéro de ligne')} />
          {header('highlight', 'gc-icon', <span class="grid-swatch" />, translateText('Surlignage'), translateText('Surlignage'))}
          {header('state', 'gc-icon', <StateIcon state="ok" />, translateText('État du numéro'), translateText('État du numéro'))}
          {header('sent', 'gc-icon', <SentIcon future={false} />, translateText('Envoyé (date du dernier envoi)'), translateText('Envoyé (date du dernier envoi)'))}
          {header('country', 'gc-icon', <span>🌐</span>, translateText('Pays'), translateText('Pays'))}
          {header(
            'phone', 'gc-phone', <span>{translateText('Téléphone')}</span>,
            translateText('Champ de fusion : {{phone}} (numéro au format international)'), translateText('Téléphone'),
          )}
          {columns.map((c) =>
            header(
              `c${c.id}`, '', <span class="gh-label">{c.label}</span>,
              translateText('Champ de fusion : {field}', { field: `{{${c.label}}}` }), c.label, columnWidth(c, widths), c,
            ),
          )}
        </div>
      </div>
      <div role="rowgroup" class="grid-body" style={{ height: `${scale.current.height}px`, width: `${totalWidth}px` }}>
        <div class="grid-rows" style={{ top: `${frameTop}px` }}>
          {items.map((item) => drawRow(item.index))}
        </div>
      </div>
    </div>
  )
}
