import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { options } from 'preact'
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { setLanguage } from '../../i18n'
import { setUserTimeZone } from '../../i18n/dates'
import type { Column, RecipientRow } from '../../model/document'
import { installFakeNative, type FakeTable } from '../../test/fakeNative'
import { RecipientsGrid, type RecipientsGridProps } from './RecipientsGrid'
import { sentInfo, stateTooltip } from './gridCells'
import { emptySelection, selectIds, type Selection } from './selection'
import { TypeAhead } from './typeAhead'

beforeAll(() => setUserTimeZone('Europe/Paris'))
afterAll(() => setUserTimeZone(null))

const columns: Column[] = [
  { id: 7, label: 'Nom', mergeKey: 'nom', position: 0, width: null },
  { id: 9, label: 'Ville', mergeKey: 'ville', position: 1, width: 120 },
]

/** Row of view position i: its id is 1000 + i. */
const row = (i: number, fields: Partial<RecipientRow> = {}): RecipientRow => ({
  id: 1000 + i, phone: `06 00 00 ${String(i).padStart(4, '0')}`, msisdn: '', country: 'FR', state: 'ok', highlight: null,
  sentAt: null, sentMarkedAt: null, problem: null, values: [`Nom ${i}`, `Ville ${i}`], ...fields,
})

function viewRows(viewLen: number, make: (i: number) => RecipientRow = row) {
  return (args: Record<string, unknown>) => {
    const offset = Number(args.offset)
    const end = Math.min(viewLen, offset + Number(args.limit))
    return Array.from({ length: Math.max(0, end - offset) }, (_, k) => make(offset + k))
  }
}

function show(viewLen: number, props: Partial<RecipientsGridProps> = {}, operations: FakeTable['operations'] = {}) {
  const fake = installFakeNative({
    operations: {
      view_rows: viewRows(viewLen),
      view_ids: (a) => Array.from({ length: Number(a.limit) }, (_, k) => 1000 + Number(a.offset) + k),
      ...operations,
    },
  })
  let selection: Selection = props.selection ?? emptySelection
  const calls = {
    onSelectionChange: vi.fn((s: Selection) => {
      selection = s
      rerender()
    }),
    onSort: vi.fn(), onEdit: vi.fn(async () => {}), onWidth: vi.fn(), onContextMenu: vi.fn(), onRowFocus: vi.fn(),
    onSent: vi.fn(), onCommand: vi.fn(), onError: vi.fn(),
  }
  const all = (): RecipientsGridProps => ({
    columns, viewLen, version: 1, sortBy: null, sortAsc: true, focusRequest: null, typeAhead: new TypeAhead(),
    ...calls, ...props, selection,
  })
  let current = all()
  const view = render(<RecipientsGrid {...current} />)
  function rerender(change: Partial<RecipientsGridProps> = {}) {
    Object.assign(props, change)
    current = all()
    view.rerender(<RecipientsGrid {...current} />)
  }
  const grid = screen.getByRole('grid')
  return { fake, calls, grid, rerender, selection: () => selection }
}

const bodyRows = (grid: HTMLElement) => [...grid.querySelectorAll<HTMLElement>('.grid-body [role="row"]')]
const drawn = (grid: HTMLElement) => bodyRows(grid).map((r) => Number(r.dataset.position))
const rowAt = (grid: HTMLElement, position: number) => grid.querySelector<HTMLElement>(`[data-position="${position}"]`)!
const fetched = (fake: ReturnType<typeof installFakeNative>) =>
  fake.operations.filter((o) => o.cmd === 'view_rows').map((o) => o.args.offset)

async function scrollTo(grid: HTMLElement, top: number) {
  await act(() => {
    grid.scrollTop = top
    grid.dispatchEvent(new Event('scroll'))
  })
}

describe('windowed rows', () => {
  it('draws the rows on screen and 12 around them, and fetches only the pages they need', async () => {
    const { fake, grid } = show(250)
    await waitFor(() => expect(rowAt(grid, 0).textContent).toContain('06 00 00 0000'))
    expect(drawn(grid)).toEqual(Array.from({ length: 29 }, (_, i) => i))
    expect(fetched(fake)).toEqual([0])
    expect(fake.operations[0].args).toEqual({ offset: 0, limit: 100 })

    await scrollTo(grid, 90 * 24)
    await waitFor(() => expect(rowAt(grid, 118).textContent).toContain('Nom 118'))
    expect(drawn(grid)).toEqual(Array.from({ length: 41 }, (_, i) => 78 + i))
    expect(fetched(fake)).toEqual([0, 100])
    expect(grid.querySelector<HTMLElement>('.grid-body')!.style.height).toBe(`${250 * 24}px`)
  })

  it('drops a page answered for an older snapshot, fetches it again and shows the old rows until then', async () => {
    let release: (rows: RecipientRow[]) => void = () => {}
    const rows = viewRows(400)
    let page3 = 0
    const { fake, grid, rerender } = show(400, {}, {
      view_rows: (args) => {
        if (Number(args.offset) !== 300) return rows(args)
        if (page3++ === 0) return new Promise((r) => (release = r))
        return rows(args).map((r) => ({ ...r, values: ['Neuf', ''] }))
      },
    })
    await scrollTo(grid, 290 * 24)
    await waitFor(() => expect(rowAt(grid, 290).textContent).toContain('Nom 290'))
    expect(rowAt(grid, 300).textContent).toBe('301')

    rerender({ version: 2 })
    // The rows of version 1 stay until version 2's arrive.
    expect(rowAt(grid, 290).textContent).toContain('Nom 290')
    await waitFor(() => expect(fetched(fake).filter((o) => o === 300)).toHaveLength(2))
    await waitFor(() => expect(rowAt(grid, 300).textContent).toContain('Neuf'))
    await act(async () => release(rows({ offset: 300, limit: 100 })))
    expect(rowAt(grid, 300).textContent).toContain('Neuf')
  })

  it('draws a list taller than the web view paints on a bounded body, the scroll spread over every row', async () => {
    const { grid } = show(1_000_000)
    const body = grid.querySelector<HTMLElement>('.grid-body')!
    const frame = grid.querySelector<HTMLElement>('.grid-rows')!
    // Where a row is drawn in the body, and the rows drawn.
    const drawnAt = (position: number) => parseFloat(frame.style.top) + parseFloat(rowAt(grid, position).style.top)
    expect(body.style.height).toBe('8000000px')
    // 400 px seen, the header's 26 included.
    const range = 8_000_000 + 26 - 400
    await scrollTo(grid, range)
    await waitFor(() => expect(rowAt(grid, 999_999).textContent).toContain('Nom 999999'))
    expect(drawnAt(999_999)).toBeCloseTo(8_000_000 - 24)
    expect(drawn(grid).at(-1)).toBe(999_999)
    // Half way down the scroll, half way down the list, drawn where the scroll shows it.
    await scrollTo(grid, range / 2)
    const middle = (1_000_000 * 24 + 26 - 400) / 2 / 24
    await waitFor(() => expect(drawn(grid)).toContain(Math.floor(middle)))
    expect(drawn(grid)[0]).toBe(Math.floor(middle) - 12)
    expect(drawnAt(Math.floor(middle))).toBeCloseTo(range / 2 - (middle - Math.floor(middle)) * 24)
  })

  it('shows a failed fetch as an error and loading rows, and asks again for the next version', async () => {
    const { calls, grid, rerender, fake } = show(50, {}, {
      view_rows: (args, n) => (n === 0 ? new Error('Base de données verrouillée.') : viewRows(50)(args)),
    })
    await waitFor(() => expect(calls.onError).toHaveBeenCalledWith('Base de données verrouillée.'))
    expect(rowAt(grid, 0).classList.contains('gr-loading')).toBe(true)
    rerender({ version: 2 })
    await waitFor(() => expect(rowAt(grid, 0).textContent).toContain('Nom 0'))
    expect(fetched(fake)).toEqual([0, 0])
  })
})

describe('cells and header', () => {
  it.each<[string, Partial<RecipientRow>, string]>([
    ['not sent', {}, 'Pas encore envoyé\nDouble-cliquez pour marquer comme envoyé'],
    ['marked', { sentAt: '2026-03-02T09:00:00Z', sentMarkedAt: '2026-03-02T09:00:00Z' }, 'Marqué comme envoyé le 2 mars 2026, 10:00\nDouble-cliquez pour marquer comme non envoyé'],
    ['sent', { sentAt: '2026-03-02T09:00:00Z' }, 'Envoyé le 2 mars 2026, 10:00\nDouble-cliquez pour marquer comme non envoyé'],
    ['planned', { sentAt: '2099-01-05T09:00:00Z' }, 'Envoi planifié pour le 5 janv. 2099, 10:00\nDouble-cliquez pour marquer comme non envoyé'],
    ['an unreadable date', { sentAt: 'hier' }, 'Envoyé (ancienne version)\nDouble-cliquez pour marquer comme non envoyé'],
  ])('the sent tooltip of a row %s', (_case, fields, tooltip) => {
    expect(sentInfo({ sentAt: null, sentMarkedAt: null, ...fields }).tooltip).toBe(tooltip)
  })

  it('words the state with the problem of an invalid number, and shows a clock for a planned send', async () => {
    expect(stateTooltip({ state: 'invalid', problem: 'trop court' })).toBe('Invalide : trop court')
    expect(stateTooltip({ state: 'invalid', problem: null })).toBe('Invalide')
    const { grid } = show(2, {}, {
      view_rows: [row(0, { sentAt: '2099-01-05T09:00:00Z', phone: '', highlight: 3 }), row(1, { state: 'blacklist' })],
    })
    await waitFor(() => expect(rowAt(grid, 0).textContent).toContain('(numéro vide)'))
    expect(rowAt(grid, 0).querySelector('.gc-sent svg')!.classList.contains('lucide-clock')).toBe(true)
    expect(rowAt(grid, 0).style.getPropertyValue('--row-tint')).toBe('#ffc38e')
    expect(rowAt(grid, 1).querySelectorAll('[role="gridcell"]')[2].getAttribute('title')).toBe('STOP')
  })

  it('sorts by header, shows the direction, and never marks a column that is gone', async () => {
    const { calls, grid, rerender } = show(3, { sortBy: 'c9', sortAsc: false })
    const header = (name: string) => within(grid).getByRole('button', { name })
    expect(header('Ville').closest('[role="columnheader"]')!.getAttribute('aria-sort')).toBe('descending')
    await userEvent.click(header('État du numéro'))
    await userEvent.click(header('Nom'))
    expect(calls.onSort.mock.calls).toEqual([['state'], ['c7']])
    expect((header('Nom').closest('[role="columnheader"]') as HTMLElement).title).toBe('Champ de fusion : {{Nom}}')
    rerender({ columns: [columns[0]] })
    expect(grid.querySelector('[aria-sort]')).toBeNull()
  })

  it('drags a column width live, no narrower than 40 px, and reports it rounded on release', async () => {
    const { calls, grid } = show(3)
    const handle = within(grid).getByRole('button', { name: 'Ville' }).parentElement!.querySelector('.gh-resize')!
    fireEvent.mouseDown(handle, { clientX: 500 })
    fireEvent.mouseMove(document, { clientX: 530.4 })
    await waitFor(() => expect(within(grid).getByRole('button', { name: 'Ville' }).parentElement!.style.width).toBe('150.4px'))
    fireEvent.mouseMove(document, { clientX: 300 })
    fireEvent.mouseUp(document)
    expect(calls.onWidth).toHaveBeenCalledWith(9, 40)
    expect(calls.onSort).not.toHaveBeenCalled()
    // The rows on screen follow, as they do a change of language.
    await waitFor(() => expect(within(rowAt(grid, 2)).getByText('Ville 2').style.width).toBe('40px'))
    expect(rowAt(grid, 2).querySelectorAll('[role="gridcell"]')[2].getAttribute('title')).toBe('Valide')
    try {
      act(() => setLanguage('en'))
      await waitFor(() => expect(rowAt(grid, 2).querySelectorAll('[role="gridcell"]')[2].getAttribute('title')).toBe('Valid'))
    } finally {
      act(() => setLanguage('fr'))
    }
  })
})

describe('column widths fitted to their names', () => {
  // Each character of a header's name takes 8 px; the name has the column's width less 12 px of padding.
  const width = (e: Element) => parseFloat((e.closest('.gh') as HTMLElement | null)?.style.width ?? '0')
  beforeAll(() => {
    vi.spyOn(HTMLElement.prototype, 'scrollWidth', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('gh-label') ? (this.textContent ?? '').length * 8 : 0
    })
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('gh-label') ? Math.min((this.textContent ?? '').length * 8, width(this) - 12) : 0
    })
  })
  afterAll(() => vi.restoreAllMocks())

  it.each<[string, string, number | null, number]>([
    ['a name wider than the column widens it to show whole', 'Téléphone (ancienne colonne)', null, 238],
    ['a short name keeps the usual width', 'Ville', null, 150],
    ['a width the user gave is kept', 'Téléphone (ancienne colonne)', 120, 120],
    ['a very long name is shown up to 400 px', 'x'.repeat(80), null, 400],
  ])('%s', async (_, label, stored, expected) => {
    const { calls, grid } = show(3, { columns: [{ id: 4, label, mergeKey: 'c', position: 0, width: stored }] })
    const header = () => within(grid).getByRole('button', { name: label }).parentElement!
    await waitFor(() => expect(header().style.width).toBe(`${expected}px`))
    await waitFor(() => expect(within(rowAt(grid, 0)).getAllByRole('gridcell').at(-1)!.style.width).toBe(`${expected}px`))
    expect(calls.onWidth).not.toHaveBeenCalled()
  })
})

describe('selection by mouse and keyboard', () => {
  it('selects by plain, ctrl and shift presses; shift ranges come from view_ids', async () => {
    const { calls, grid, fake, selection } = show(20)
    await waitFor(() => expect(rowAt(grid, 5).textContent).toContain('Nom 5'))
    // Shift with no cursor row is a plain press.
    fireEvent.mouseDown(rowAt(grid, 3), { shiftKey: true })
    expect([...selection().ids]).toEqual([1003])
    fireEvent.mouseDown(rowAt(grid, 5), { ctrlKey: true })
    expect([...selection().ids]).toEqual([1003, 1005])
    fireEvent.mouseDown(rowAt(grid, 3), { ctrlKey: true })
    expect([...selection().ids]).toEqual([1005])
    // The ctrl press moved the cursor to row 3, the anchor of the range.
    fireEvent.mouseDown(rowAt(grid, 8), { shiftKey: true })
    await waitFor(() => expect([...selection().ids]).toEqual([1003, 1004, 1005, 1006, 1007, 1008]))
    expect(fake.operations.find((o) => o.cmd === 'view_ids')!.args).toEqual({ offset: 3, limit: 6 })
    expect(calls.onRowFocus.mock.calls.map((c) => c[0])).toEqual([3, 5, 3, 8])
    expect(rowAt(grid, 6).getAttribute('aria-selected')).toBe('true')
  })

  it('keeps the selection on a right press over a selected row, and selects an unselected one alone', async () => {
    const { calls, grid, selection } = show(10, { selection: selectIds([1001, 1002]) })
    await waitFor(() => expect(rowAt(grid, 2).textContent).toContain('Nom 2'))
    fireEvent.mouseDown(rowAt(grid, 2), { button: 2 })
    fireEvent.contextMenu(rowAt(grid, 2), { clientX: 40, clientY: 60 })
    expect([...selection().ids]).toEqual([1001, 1002])
    expect(calls.onContextMenu).toHaveBeenLastCalledWith(40, 60, 2)
    fireEvent.mouseDown(rowAt(grid, 4), { button: 2 })
    expect([...selection().ids]).toEqual([1004])
  })

  it('moves the cursor by keys and selects the row there, asking the id of a row not loaded', async () => {
    const { calls, grid, fake, selection } = show(1_000_000)
    await waitFor(() => expect(rowAt(grid, 0).textContent).toContain('Nom 0'))
    grid.focus()
    fireEvent.keyDown(grid, { key: 'ArrowDown' })
    expect([...selection().ids]).toEqual([1000])
    fireEvent.keyDown(grid, { key: 'PageDown' })
    expect([...selection().ids]).toEqual([1015])
    fireEvent.keyDown(grid, { key: 'End' })
    await waitFor(() => expect([...selection().ids]).toEqual([1000 + 999_999]))
    expect(fake.operations.filter((o) => o.cmd === 'view_ids').at(-1)!.args).toEqual({ offset: 999_999, limit: 1 })
    // The end of the body, which a million rows overflow (see below).
    expect(grid.scrollTop).toBe(8_000_000 + 26 - 400)
    await waitFor(() => expect(rowAt(grid, 999_999).textContent).toContain('Nom 999999'))
    expect(fetched(fake).at(-1)).toBe(999_900)

    const keys: Array<[Record<string, unknown>, string]> = [
      [{ key: 'a', ctrlKey: true }, 'selectAll'], [{ key: 'Delete' }, 'delete'], [{ key: 'Backspace' }, 'delete'],
      [{ key: 'F2' }, 'add'], [{ key: 'F4' }, 'duplicate'],
    ]
    for (const [key] of keys) fireEvent.keyDown(grid, key)
    expect(calls.onCommand.mock.calls.map((c) => c[0])).toEqual(keys.map((k) => k[1]))
  })
})

describe('editing in place', () => {
  const editor = () => screen.getByRole('textbox', { name: 'Modifier la cellule' }) as HTMLInputElement

  it('commits with Enter and moves down; Tab goes along the row and closes after the last cell', async () => {
    const { calls, grid, selection } = show(3)
    await waitFor(() => expect(rowAt(grid, 0).textContent).toContain('Nom 0'))
    fireEvent.dblClick(rowAt(grid, 0).querySelector('.gc-phone')!)
    expect(editor().value).toBe('06 00 00 0000')
    await userEvent.clear(editor())
    await userEvent.type(editor(), '0611223344{Enter}')
    expect(calls.onEdit).toHaveBeenCalledWith(1000, { kind: 'phone' }, '0611223344')
    expect(rowAt(grid, 0).textContent).toContain('0611223344')
    expect([...selection().ids]).toEqual([1001])

    fireEvent.dblClick(within(rowAt(grid, 1)).getByText('Nom 1'))
    await userEvent.type(editor(), ' fils{Tab}')
    expect(editor().value).toBe('Ville 1')
    await userEvent.type(editor(), '{Tab}')
    await waitFor(() => expect(screen.queryByRole('textbox')).toBeNull())
    // An unchanged cell sends nothing; the edits reach the native side in order.
    await waitFor(() => expect(calls.onEdit).toHaveBeenCalledTimes(2))
    expect(calls.onEdit).toHaveBeenLastCalledWith(1001, { kind: 'column', id: 7 }, 'Nom 1 fils')
    expect([...selection().ids]).toEqual([1001])
  })

  it('holds the focus, the caret after the value, from the moment it is drawn', async () => {
    const { grid } = show(3)
    await waitFor(() => expect(rowAt(grid, 0).textContent).toContain('Nom 0'))
    grid.focus()
    // The double-click outside act(), so that the page draws at its own pace as in the window: whatever looks
    // at the page next (a key typed, a test driver) finds the editor ready. A key reaching the grid or a whole
    // selected value there would lose the text or replace it.
    const drawnEditor = new Promise<HTMLInputElement>((resolve) => {
      const watch = new MutationObserver(() => {
        const input = grid.querySelector<HTMLInputElement>('.grid-editor')
        if (!input) return
        watch.disconnect()
        resolve(input)
      })
      watch.observe(grid, { childList: true, subtree: true })
    })
    within(rowAt(grid, 0)).getByText('Nom 0').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    const input = await drawnEditor
    expect(document.activeElement).toBe(input)
    expect([input.value, input.selectionStart, input.selectionEnd]).toEqual(['Nom 0', 5, 5])
  })

  it('cancels with Escape without sending, and takes the focus back', async () => {
    const { calls, grid } = show(3)
    await waitFor(() => expect(rowAt(grid, 0).textContent).toContain('Nom 0'))
    fireEvent.dblClick(within(rowAt(grid, 0)).getByText('Ville 0'))
    await userEvent.type(editor(), 'xyz{Escape}')
    expect(screen.queryByRole('textbox')).toBeNull()
    expect(rowAt(grid, 0).textContent).toContain('Ville 0')
    expect(document.activeElement).toBe(grid)
    expect(calls.onEdit).not.toHaveBeenCalled()
  })

  it('sends edits one at a time, and puts a failed cell back with its error while later edits still run', async () => {
    const settle: Array<() => void> = []
    const onEdit = vi.fn(
      (_id: number, _f: unknown, value: string) =>
        new Promise<void>((resolve, reject) => settle.push(() => (value === 'Refusé' ? reject(new Error('Valeur refusée.')) : resolve()))),
    )
    const { calls, grid } = show(3, { onEdit })
    await waitFor(() => expect(rowAt(grid, 0).textContent).toContain('Nom 0'))
    for (const [position, value] of [[0, 'Refusé'], [1, 'Accepté']] as const) {
      fireEvent.dblClick(within(rowAt(grid, position)).getByText(`Nom ${position}`))
      await userEvent.clear(editor())
      await userEvent.type(editor(), `${value}{Enter}`)
    }
    expect(rowAt(grid, 0).textContent).toContain('Refusé')
    await waitFor(() => expect(onEdit).toHaveBeenCalledTimes(1))
    await act(async () => settle[0]())
    await waitFor(() => expect(calls.onError).toHaveBeenCalledWith('Valeur refusée.'))
    expect(rowAt(grid, 0).textContent).toContain('Nom 0')
    await waitFor(() => expect(onEdit).toHaveBeenCalledTimes(2))
    await act(async () => settle[1]())
    expect(rowAt(grid, 1).textContent).toContain('Accepté')
  })

  it('shows an edit made while the new window loads over the old row, until the fetched row confirms it', async () => {
    let release: (rows: RecipientRow[]) => void = () => {}
    const { grid, rerender } = show(3, {}, {
      view_rows: (args, n) =>
        n === 0 ? viewRows(3)(args)
          : n === 1 ? new Promise((r) => (release = r))
            : viewRows(3, (i) => row(i, { values: [i === 0 ? 'Durand' : `Nom ${i}`, ''] }))(args),
    })
    await waitFor(() => expect(rowAt(grid, 0).textContent).toContain('Nom 0'))
    rerender({ version: 2 })
    fireEvent.dblClick(within(rowAt(grid, 0)).getByText('Nom 0'))
    await userEvent.clear(editor())
    await userEvent.type(editor(), 'Martin{Enter}')
    expect(rowAt(grid, 0).textContent).toContain('Martin')
    await act(async () => {
      release(viewRows(3, (i) => row(i, { values: [i === 0 ? 'Martin' : `Nom ${i}`, ''] }))({ offset: 0, limit: 100 }))
      await new Promise((r) => setTimeout(r, 20))
    })
    expect(rowAt(grid, 0).textContent).toContain('Martin')
    // The overlay is gone once confirmed: a later snapshot's value shows.
    rerender({ version: 3 })
    await waitFor(() => expect(rowAt(grid, 0).textContent).toContain('Durand'))
  })

  it('opens the editor on the value of the row drawn, when a newer window holding another row there is not drawn yet', async () => {
    // A sort answered: version 2 holds other rows at the same positions.
    const sorted = viewRows(3, (i) => row(i, { id: 2000 + i, values: [`Autre ${i}`, ''] }))
    const { calls, grid, rerender, fake } = show(3, {}, { view_rows: (args, n) => (n === 0 ? viewRows(3)(args) : sorted(args)) })
    await waitFor(() => expect(rowAt(grid, 0).textContent).toContain('Nom 0'))
    // A busy page: drawing lags behind the answers.
    const debounce = options.debounceRendering
    options.debounceRendering = (cb) => setTimeout(cb, 60)
    try {
      rerender({ version: 2 })
      await waitFor(() => expect(fetched(fake)).toHaveLength(2))
      await new Promise((r) => setTimeout(r, 10))
      expect(rowAt(grid, 0).textContent).toContain('Nom 0')
      fireEvent.dblClick(within(rowAt(grid, 0)).getByText('Nom 0'))
    } finally {
      options.debounceRendering = debounce
    }
    expect(editor().value).toBe('Nom 0')
    await userEvent.type(editor(), ' fils{Enter}')
    await waitFor(() => expect(calls.onEdit).toHaveBeenCalledWith(1000, { kind: 'column', id: 7 }, 'Nom 0 fils'))
  })

  it('gives up an accepted edit for the rows of a later snapshot that show another text, as after an undo', async () => {
    const { grid, rerender } = show(3, {}, { view_rows: viewRows(3) })
    await waitFor(() => expect(rowAt(grid, 0).textContent).toContain('Nom 0'))
    fireEvent.dblClick(within(rowAt(grid, 0)).getByText('Nom 0'))
    await userEvent.clear(editor())
    await userEvent.type(editor(), 'Martin{Enter}')
    await act(() => new Promise((r) => setTimeout(r, 20)))
    expect(rowAt(grid, 0).textContent).toContain('Martin')
    rerender({ version: 2 })
    await waitFor(() => expect(rowAt(grid, 0).textContent).toContain('Nom 0'))
  })
})
