import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { useState } from 'preact/hooks'
import { describe, expect, it } from 'vitest'
import { QuestionHost } from '../../components/QuestionHost'
import type { DocInfo, RecipientRow } from '../../model/document'
import { defaultViewSpec, type ViewSpec } from '../../model/view'
import { installFakeNative, type Args, type FakeTable } from '../../test/fakeNative'
import { docInfo } from '../../test/fixtures'
import { RecipientsPage } from './RecipientsPage'

const row = (i: number, fields: Partial<RecipientRow> = {}): RecipientRow => ({
  id: 1000 + i, phone: `06000000${String(i).padStart(2, '0')}`, msisdn: `3360000000${i}`, country: 'FR', state: 'ok',
  highlight: null, sentAt: null, sentMarkedAt: null, problem: null, values: [`Nom ${i}`], ...fields,
})

const listOf = (total: number, fields: Partial<DocInfo> = {}) =>
  docInfo({
    columns: [{ id: 7, label: 'Nom', mergeKey: 'nom', position: 0, width: null }],
    counts: { total, ok: total, invalid: 0, duplicate: 0, blacklist: 0, bouncelist: 0, filtered: 0 },
    viewLen: total,
    ...fields,
  })

/** The page over a snapshot that every answer replaces; view_set answers the view it was given. */
function show(start: DocInfo, operations: FakeTable['operations'] = {}) {
  let info = start
  const fake = installFakeNative({
    operations: {
      view_rows: (a: Args) => {
        const end = Math.min(info.viewLen, Number(a.offset) + Number(a.limit))
        return Array.from({ length: Math.max(0, end - Number(a.offset)) }, (_, k) => row(Number(a.offset) + k))
      },
      view_ids: (a: Args) => Array.from({ length: Number(a.limit) }, (_, k) => 1000 + Number(a.offset) + k),
      view_set: (a: Args) => ({ ...info, view: a.spec as ViewSpec }),
      countries_list: [],
      ...operations,
    },
  })
  const toasts: Array<[string, boolean]> = []
  const errors: string[] = []
  function Harness() {
    const [state, setState] = useState({ info, version: 1 })
    return (
      <>
        <RecipientsPage
          info={state.info}
          version={state.version}
          onInfo={(next) => {
            info = next
            setState((s) => ({ info: next, version: s.version + 1 }))
          }}
          onToast={(text, long) => toasts.push([text, long ?? false])}
          onError={(text) => errors.push(text)}
        />
        <QuestionHost />
      </>
    )
  }
  render(<Harness />)
  return { fake, toasts, errors, info: () => info }
}

const ops = (fake: ReturnType<typeof installFakeNative>, name: string) => fake.operations.filter((o) => o.cmd === name)
const grid = () => screen.getByRole('grid')
const rowAt = (position: number) => grid().querySelector<HTMLElement>(`[data-position="${position}"]`)!

async function loaded(position = 0) {
  await waitFor(() => expect(rowAt(position)?.dataset.id).toBeTruthy())
}

async function openMenu(name: string) {
  await userEvent.click(screen.getByRole('button', { name: new RegExp(`^${name}`) }))
  return screen.getByRole('menu')
}

describe('the view', () => {
  it('sorts ascending, descending, then not at all, clearing the selection each time', async () => {
    const { fake } = show(listOf(5))
    await loaded(1)
    fireEvent.mouseDown(rowAt(0))
    fireEvent.mouseDown(rowAt(1), { ctrlKey: true })
    expect(screen.getByText('2 sélectionnés')).toBeTruthy()
    for (let i = 0; i < 3; i++) {
      await userEvent.click(within(grid()).getByRole('button', { name: 'Téléphone' }))
      await waitFor(() => expect(ops(fake, 'view_set')).toHaveLength(i + 1))
    }
    expect(ops(fake, 'view_set').map((o) => [(o.args.spec as ViewSpec).sortBy, (o.args.spec as ViewSpec).sortAsc])).toEqual([
      ['phone', true], ['phone', false], [null, true],
    ])
    expect(screen.queryByText(/sélectionnés?$/)).toBeNull()
  })

  it('shows the filters in force with their count, and removes one', async () => {
    const { fake } = show(listOf(10, { viewLen: 3, view: { ...defaultViewSpec, state: 'invalid', highlight: 2 } }))
    const bar = screen.getByRole('group', { name: 'Filtres de la liste' })
    expect(bar.textContent).toContain('Uniquement : Invalide')
    expect(bar.textContent).toContain('Surlignées : Jaune')
    expect(bar.textContent).toContain('3 lignes sur 10')
    await userEvent.click(within(bar).getAllByRole('button', { name: 'Retirer le filtre' })[0])
    await waitFor(() => expect(ops(fake, 'view_set')).toHaveLength(1))
    expect(ops(fake, 'view_set')[0].args.spec).toMatchObject({ state: null, highlight: 2 })
  })

  it('sends the searches one after the other, keeping only the newest waiting one', async () => {
    const answers: Array<() => void> = []
    const { fake, info } = show(listOf(5), {
      view_set: (a: Args) => new Promise((r) => answers.push(() => r({ ...info(), view: a.spec as ViewSpec }))),
    })
    await userEvent.click(screen.getByRole('button', { name: 'Rechercher' }))
    const field = screen.getByPlaceholderText('texte, numéro, nom…')
    for (const letter of ['a', 'b', 'c']) {
      await userEvent.type(field, letter)
      await act(() => new Promise((r) => setTimeout(r, 300)))
    }
    expect(ops(fake, 'view_set')).toHaveLength(1)
    await act(async () => answers[0]())
    await waitFor(() => expect(ops(fake, 'view_set')).toHaveLength(2))
    await act(async () => answers[1]())
    expect(ops(fake, 'view_set').map((o) => (o.args.spec as ViewSpec).finder?.text)).toEqual(['a', 'abc'])
    expect((field as HTMLInputElement).value).toBe('abc')
  })
})

describe('undo and redo', () => {
  it('undoes from the keyboard outside text fields only, and shows nothing for an empty step', async () => {
    const { fake, toasts } = show(listOf(3, { undo: "l'ajout d'un destinataire" }), {
      undo: (_a: Args, n: number) => ({ info: listOf(2), label: n === 0 ? "l'ajout d'un destinataire" : null }),
    })
    await userEvent.click(screen.getByRole('button', { name: 'Rechercher' }))
    fireEvent.keyDown(screen.getByPlaceholderText('texte, numéro, nom…'), { key: 'z', ctrlKey: true })
    expect(ops(fake, 'undo')).toHaveLength(0)
    ;(document.activeElement as HTMLElement).blur()
    fireEvent.keyDown(document.body, { key: 'z', ctrlKey: true })
    await waitFor(() => expect(toasts).toEqual([["Annulé : l'ajout d'un destinataire.", false]]))
    fireEvent.keyDown(document.body, { key: 'z', ctrlKey: true })
    await waitFor(() => expect(ops(fake, 'undo')).toHaveLength(2))
    expect(toasts).toHaveLength(1)
    fireEvent.keyDown(document.body, { key: 'Z', ctrlKey: true, shiftKey: true })
    await waitFor(() => expect(ops(fake, 'redo')).toHaveLength(1))
  })
})

describe('row actions', () => {
  it('deletes one row without asking, and asks with the count for more', async () => {
    const { fake, toasts } = show(listOf(5), { rows_delete: () => listOf(4) })
    await loaded(2)
    fireEvent.mouseDown(rowAt(2))
    fireEvent.keyDown(grid(), { key: 'Delete' })
    await waitFor(() => expect(ops(fake, 'rows_delete')).toHaveLength(1))
    expect(ops(fake, 'rows_delete')[0].args).toEqual({ target: { kind: 'ids', ids: [1002] } })
    expect(toasts.at(-1)).toEqual(['1 destinataire supprimé.', false])

    await loaded(1)
    fireEvent.mouseDown(rowAt(0))
    fireEvent.mouseDown(rowAt(1), { ctrlKey: true })
    fireEvent.keyDown(grid(), { key: 'Delete' })
    const question = await screen.findByRole('alertdialog')
    expect(question.textContent).toContain('Supprimer 2 destinataires de la liste ? Annuler (Ctrl+Z) les remet dans la liste.')
    await userEvent.click(within(question).getByRole('button', { name: 'Supprimer' }))
    await waitFor(() => expect(ops(fake, 'rows_delete')).toHaveLength(2))
    expect(toasts.at(-1)).toEqual(['2 destinataires supprimés.', false])
    expect(screen.queryByText(/sélectionnés?$/)).toBeNull()
  })

  it('cleans a state only after the question, says when there is nothing, and offers the filtered rows only when some are', async () => {
    const counts = { total: 9, ok: 6, invalid: 3, duplicate: 0, blacklist: 0, bouncelist: 0, filtered: 0 }
    const { fake, toasts } = show(listOf(9, { counts }), { rows_purge: () => ({ info: listOf(6), removed: 3 }) })
    let menu = await openMenu('Vérifier / nettoyer')
    expect(within(menu).queryByText(/filtrés à l'envoi/)).toBeNull()
    await userEvent.click(within(menu).getByText('Dédoublonner (0)'))
    expect(toasts.at(-1)).toEqual(['Rien à supprimer.', false])
    expect(screen.queryByRole('alertdialog')).toBeNull()

    menu = await openMenu('Vérifier / nettoyer')
    await userEvent.click(within(menu).getByText('Supprimer les numéros invalides (3)'))
    const question = await screen.findByRole('alertdialog')
    expect(question.textContent).toContain('Supprimer les 3 lignes « Invalide » ?')
    await userEvent.click(within(question).getByRole('button', { name: 'Supprimer' }))
    await waitFor(() => expect(toasts.at(-1)).toEqual(['3 lignes supprimées.', false]))
    expect(ops(fake, 'rows_purge')[0].args).toEqual({ stateName: 'invalid' })
  })

  it('marks a row sent from its sent cell, and words a change that changed nothing', async () => {
    const { fake, toasts } = show(listOf(3), {
      rows_set_sent: (a: Args, n: number) => ({ info: listOf(3), changed: n === 0 ? 1 : 0, a }),
    })
    await loaded(0)
    fireEvent.dblClick(rowAt(0).querySelector('.gc-sent')!)
    await waitFor(() => expect(toasts.at(-1)).toEqual(['1 destinataire marqué comme envoyé (Ctrl+Z pour annuler).', false]))
    expect(ops(fake, 'rows_set_sent')[0].args).toEqual({ target: { kind: 'ids', ids: [1000] }, sent: true })

    await userEvent.click(within(grid()).getByRole('button', { name: 'Téléphone' }))
    await loaded(1)
    fireEvent.mouseDown(rowAt(0))
    fireEvent.mouseDown(rowAt(1), { ctrlKey: true })
    fireEvent.contextMenu(rowAt(1))
    await userEvent.hover(screen.getByText('Marquer…'))
    await userEvent.click(screen.getByText('Comme non envoyé'))
    await waitFor(() => expect(toasts.at(-1)).toEqual(['Pas encore envoyés : aucun changement.', false]))
  })

  it.each<[string, string[], string[], string | null, string]>([
    ['refuses more than ten test numbers', ['+33 6 11 11 11 01', '2', '3', '4', '5', '6', '7', '8'], ['33600000000', '33600000001', '33600000002'], null,
      'Au plus 10 numéros de test : sélectionnez moins de lignes.'],
    ['keeps numbers already there', ['+33 6 00 00 00 00', '+33600000001'], ['33600000000', '33600000001'],
      '+33 6 00 00 00 00,+33600000001', 'Ces numéros sont déjà des numéros de test.'],
    ['adds the new ones after the others', ['0700000000'], ['33600000000', '33600000001'],
      '0700000000,+33 6 00 00 00 00,+33 6 00 00 00 01', '2 numéros ajoutés aux numéros de test (page Filtres & envoi).'],
  ])('%s', async (_case, current, numbers, sent, message) => {
    const { fake, toasts } = show(listOf(3), {
      rows_numbers: numbers,
      send_state: { testNumbers: current },
      test_numbers_set: (a: Args) => ({ info: listOf(3), send: { testNumbers: a.phones } }),
    })
    await loaded(0)
    fireEvent.mouseDown(rowAt(0))
    fireEvent.contextMenu(rowAt(0))
    await userEvent.hover(screen.getByText('Marquer…'))
    await userEvent.click(screen.getByText('Comme destinataire de test'))
    await waitFor(() => expect(toasts.at(-1)?.[0]).toBe(message))
    expect(ops(fake, 'test_numbers_set').map((o) => (o.args.phones as string[]).join(','))).toEqual(sent === null ? [] : [sent])
  })

  it('shows a refusal of the native side unchanged, as a long notification, and sends no test numbers', async () => {
    const { fake, toasts } = show(listOf(3), {
      rows_numbers: ['33600000000'],
      send_state: new Error('Opération inconnue : send_state'),
      test_numbers_set: () => ({ info: listOf(3) }),
    })
    await loaded(0)
    fireEvent.mouseDown(rowAt(0))
    fireEvent.contextMenu(rowAt(0))
    await userEvent.hover(screen.getByText('Marquer…'))
    await userEvent.click(screen.getByText('Comme destinataire de test'))
    await waitFor(() => expect(toasts.at(-1)).toEqual(['Opération inconnue : send_state', true]))
    expect(ops(fake, 'test_numbers_set')).toEqual([])
  })

  it('puts what is typed before the new row arrives into its cells', async () => {
    let answer: () => void = () => {}
    const added = listOf(1)
    const { fake } = show(listOf(0), {
      row_add: () => new Promise((r) => (answer = () => r({ info: added, ids: [1000], index: 0 }))),
      row_update: () => added,
      view_rows: [row(0, { phone: '', values: [''] })],
    })
    await userEvent.click(screen.getByRole('button', { name: 'Ajouter une ligne' }))
    await userEvent.keyboard('0612345678{Tab}Dupont')
    await act(async () => answer())
    const editor = () => screen.getByRole('textbox', { name: 'Modifier la cellule' }) as HTMLInputElement
    await waitFor(() => expect(editor().value).toBe('Dupont'))
    await userEvent.keyboard('{Enter}')
    await waitFor(() => expect(ops(fake, 'row_update')).toHaveLength(2))
    expect(ops(fake, 'row_update').map((o) => o.args)).toEqual([
      { id: 1000, field: { kind: 'phone' }, value: '0612345678' },
      { id: 1000, field: { kind: 'column', id: 7 }, value: 'Dupont' },
    ])
  })

  it('shows an empty list as an invitation, with the import left out until it is available', () => {
    show(listOf(0))
    expect(screen.getByRole('heading', { name: 'Aucun destinataire' })).toBeTruthy()
    expect((screen.getByRole('button', { name: 'Importer des destinataires' }) as HTMLButtonElement).disabled).toBe(true)
    expect(screen.queryByRole('grid')).toBeNull()
  })
})

describe('the menus', () => {
  it('fills the context menu of a row and the toolbar highlight menu from the selection', async () => {
    const { fake } = show(listOf(3, { highlightLabels: { '2': 'VIP' } }), { rows_highlight: () => listOf(3) })
    await loaded(0)
    expect((screen.getByRole('button', { name: /^Surligner/ }) as HTMLButtonElement).disabled).toBe(true)
    fireEvent.contextMenu(grid().querySelector('.grid-body')!, { clientX: 5, clientY: 5 })
    const empty = screen.getByRole('menu')
    expect(within(empty).getAllByRole('menuitem').map((m) => m.textContent)).toEqual([
      'Ajouter un destinataire', 'AnnulerCtrl+Z', 'RétablirCtrl+Y', 'Importer un fichier…Ctrl+I', 'Rechercher…Ctrl+F', 'Sélectionner toutCtrl+A',
    ])
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' })
    fireEvent.mouseDown(rowAt(1))
    const menu = await openMenu('Surligner')
    expect(within(menu).getAllByRole('menuitem').slice(0, 3).map((m) => m.textContent)).toEqual(['Bleu clair', 'VIP', 'Orange'])
    await userEvent.click(within(menu).getByText('VIP'))
    await waitFor(() => expect(ops(fake, 'rows_highlight')[0]?.args).toEqual({ target: { kind: 'ids', ids: [1001] }, code: 2 }))
  })

  it('selects the whole view from the search pane', async () => {
    const finder = { text: 'a', field: null, mode: 'contains', highlights: [], highlightNone: false, rules: [], any: false, states: [], sent: null, countries: [], mobile: null, statuses: [], replied: null, results: null }
    const { fake } = show(listOf(5, { viewLen: 2, view: { ...defaultViewSpec, finder } }), { rows_delete: () => listOf(3) })
    await userEvent.click(screen.getByRole('button', { name: 'Rechercher' }))
    await userEvent.click(screen.getByRole('button', { name: 'Sélectionner' }))
    expect(screen.getByText('2 sélectionnés')).toBeTruthy()
    await loaded(0)
    fireEvent.keyDown(grid(), { key: 'Delete' })
    await userEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Supprimer' }))
    await waitFor(() => expect(ops(fake, 'rows_delete')[0]?.args).toEqual({ target: { kind: 'view' } }))
  })
})
