import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import type { ComponentType } from 'preact'
import { useState } from 'preact/hooks'
import { describe, expect, it } from 'vitest'
import { QuestionHost } from '../../components/QuestionHost'
import type { Column, DocInfo, RecipientRow } from '../../model/document'
import { installFakeNative, type Args, type FakeTable } from '../../test/fakeNative'
import { docInfo } from '../../test/fixtures'
import { BatchUpdateDialog } from './BatchUpdateDialog'
import { ColumnsDialog } from './ColumnsDialog'
import './listTools'
import { RecipientsPage } from './RecipientsPage'
import type { ToolDialogProps, ToolScope } from './recipientTools'
import { COUNT_DELAY_MS, ReplaceDialog } from './ReplaceDialog'

const column = (id: number, label: string, position: number): Column => ({ id, label, mergeKey: label.toLowerCase(), position, width: null })
const listOf = (columns: Column[], total = 40) =>
  docInfo({ columns, counts: { total, ok: total, invalid: 0, duplicate: 0, blacklist: 0, bouncelist: 0, filtered: 0 }, viewLen: total })
const three = [column(1, 'Nom', 0), column(2, 'Ville', 1), column(3, 'Code', 2)]

/** A tool over a snapshot that the answers replace; the notifications recorded. */
function show(Tool: ComponentType<ToolDialogProps>, info: DocInfo, scope: ToolScope, operations: FakeTable['operations'] = {}) {
  const fake = installFakeNative({ operations })
  const toasts: Array<[string, boolean]> = []
  let closed = 0
  let current = info
  function Harness() {
    const [i, setI] = useState(info)
    return (
      <>
        <Tool info={i} scope={scope} onToast={(t, long) => toasts.push([t, long ?? false])} onClose={() => closed++}
          onInfo={(next) => {
            current = next
            setI(next)
          }} />
        <QuestionHost />
      </>
    )
  }
  render(<Harness />)
  return { fake, toasts, closed: () => closed, info: () => current }
}

const ops = (fake: ReturnType<typeof installFakeNative>, name: string) => fake.operations.filter((o) => o.cmd === name)
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement
const options = () => within(screen.getByRole('listbox')).getAllByRole('option')

describe('the columns dialog', () => {
  const reordered = (order: number[]) => listOf(order.map((id, p) => ({ ...three.find((c) => c.id === id)!, position: p })))

  it('lists the phone number first, fixed, then the columns with their merge fields, the first one selected', () => {
    show(ColumnsDialog, listOf(three), { selection: null, view: null, total: 40 })
    expect(options().map((o) => o.textContent)).toEqual(['Téléphone(fixe)', 'Nom{{Nom}}', 'Ville{{Ville}}', 'Code{{Code}}'])
    expect(options()[0].getAttribute('aria-disabled')).toBe('true')
    expect(options()[1].getAttribute('aria-selected')).toBe('true')
    expect([button('Monter').disabled, button('Descendre').disabled]).toEqual([true, false])
    fireEvent.click(options()[0])
    expect(options()[1].getAttribute('aria-selected')).toBe('true')
  })

  it('moves a column by sending the whole new order, and disables "Descendre" on the last', async () => {
    const { fake } = show(ColumnsDialog, listOf(three), { selection: null, view: null, total: 40 }, {
      columns_reorder: (a: Args) => reordered(a.order as number[]),
    })
    await userEvent.click(options()[2])
    await userEvent.click(button('Descendre'))
    await waitFor(() => expect(options().map((o) => o.textContent?.split('{{')[0])).toEqual(['Téléphone(fixe)', 'Nom', 'Code', 'Ville']))
    expect(ops(fake, 'columns_reorder')[0].args).toEqual({ order: [1, 3, 2] })
    expect(button('Descendre').disabled).toBe(true)
  })

  it('keeps a refused name in the prompt, and selects the column added', async () => {
    const answers = [
      new Error('« nom » désigne le même champ de fusion que la colonne « Nom » (majuscules, accents et ponctuation ne comptent pas).'),
      listOf([...three, column(4, 'Prénom', 3)]),
    ]
    const { fake } = show(ColumnsDialog, listOf(three), { selection: null, view: null, total: 40 }, {
      column_add: (_: Args, n: number) => answers[n],
    })
    await userEvent.click(button('Ajouter…'))
    const prompt = await screen.findByRole('dialog', { name: 'Ajouter une colonne' })
    const field = within(prompt).getByLabelText('Nom de la colonne :')
    fireEvent.input(field, { target: { value: 'nom' } })
    await userEvent.click(within(prompt).getByRole('button', { name: 'Ajouter' }))
    expect((await within(prompt).findByRole('alert')).textContent).toContain('désigne le même champ de fusion')
    fireEvent.input(field, { target: { value: 'Prénom' } })
    await userEvent.click(within(prompt).getByRole('button', { name: 'Ajouter' }))
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Ajouter une colonne' })).toBeNull())
    expect(ops(fake, 'column_add').map((o) => o.args.label)).toEqual(['nom', 'Prénom'])
    expect(options().at(-1)!.getAttribute('aria-selected')).toBe('true')
  })

  it('deletes a column after its confirmation, and empties the selection', async () => {
    const { fake } = show(ColumnsDialog, listOf(three), { selection: null, view: null, total: 40 }, {
      column_delete: listOf(three.slice(1)),
    })
    await userEvent.click(button('Supprimer'))
    const question = await screen.findByRole('alertdialog')
    expect(question.textContent).toContain(
      'Supprimer la colonne « Nom » et toutes ses valeurs ? Le champ {{Nom}} ne sera plus remplacé dans le message. Cette opération ne peut pas être annulée.',
    )
    await userEvent.click(within(question).getByRole('button', { name: 'Supprimer' }))
    await waitFor(() => expect(options()).toHaveLength(3))
    expect(ops(fake, 'column_delete')[0].args).toEqual({ id: 1 })
    expect([button('Renommer…').disabled, button('Supprimer').disabled]).toEqual([true, true])
  })
})

describe('the batch update', () => {
  const scope: ToolScope = { selection: { target: { kind: 'ids', ids: [5, 6] }, count: 2 }, view: 12, total: 40 }

  it.each([
    ['Paris', '2 lignes modifiées (« Ville » = « Paris »). Ctrl+Z pour annuler.'],
    ['', '2 lignes modifiées (« Ville » vidé). Ctrl+Z pour annuler.'],
  ])('writes "%s" into the selection and tells what it did', async (value, told) => {
    const { fake, toasts, closed } = show(BatchUpdateDialog, listOf(three), scope, {
      column_values: (a: Args) => (a.column === 2 ? ['Lyon', 'Paris'] : []),
      rows_set_value: { info: listOf(three), changed: 2 },
    })
    expect(document.activeElement).toBe(screen.getByLabelText('Nouvelle valeur'))
    expect((screen.getByRole('radio', { name: 'Lignes sélectionnées (2)' }) as HTMLInputElement).checked).toBe(true)
    await userEvent.selectOptions(screen.getByLabelText('Champ à modifier'), '2')
    await waitFor(() => expect(document.querySelectorAll('datalist option')).toHaveLength(2))
    if (value) fireEvent.input(screen.getByLabelText('Nouvelle valeur'), { target: { value } })
    await userEvent.click(button('Appliquer'))
    await waitFor(() => expect(toasts).toHaveLength(1))
    expect(ops(fake, 'rows_set_value')[0].args).toEqual({ target: { kind: 'ids', ids: [5, 6] }, column: 2, value })
    expect(toasts[0]).toEqual([told, true])
    expect(closed()).toBe(0)
  })

  it('applies to the rows found with Enter and closes; shows a refusal in the footer', async () => {
    const answers = [new Error('Erreur du fichier de campagne : disque plein'), { info: listOf(three), changed: 12 }]
    const { fake, closed } = show(BatchUpdateDialog, listOf(three), scope, {
      column_values: [], rows_set_value: (_: Args, n: number) => answers[n],
    })
    await userEvent.click(screen.getByRole('radio', { name: 'Lignes affichées par la recherche ou le filtre (12)' }))
    fireEvent.keyDown(screen.getByLabelText('Nouvelle valeur'), { key: 'Enter' })
    expect((await screen.findByRole('alert')).textContent).toBe('Erreur du fichier de campagne : disque plein')
    expect(closed()).toBe(0)
    await userEvent.click(button('Appliquer et fermer'))
    await waitFor(() => expect(closed()).toBe(1))
    expect(ops(fake, 'rows_set_value').map((o) => o.args.target)).toEqual([{ kind: 'view' }, { kind: 'view' }])
  })

  it('says there is nothing to change in a list without columns', () => {
    show(BatchUpdateDialog, listOf([]), { selection: null, view: null, total: 40 })
    expect(screen.getByText('La liste n\'a aucune colonne à modifier (le numéro ne se modifie pas en groupe).')).toBeTruthy()
    expect(button('Appliquer').disabled).toBe(true)
  })
})

describe('search and replace', () => {
  const wait = () => act(() => new Promise((r) => setTimeout(r, COUNT_DELAY_MS + 50)))

  it('counts once typing stops, never on the selection first, and an empty whole cell finds empty cells', async () => {
    const { fake } = show(ReplaceDialog, listOf(three), { selection: { target: { kind: 'ids', ids: [1] }, count: 1 }, view: null, total: 40 }, {
      rows_replace: (a: Args) => ({ report: (a.spec as { find: string }).find === '' ? { cells: 7, rows: 7 } : { cells: 3, rows: 2 } }),
    })
    expect((screen.getByRole('radio', { name: 'Toute la liste (40)' }) as HTMLInputElement).checked).toBe(true)
    const find = screen.getByLabelText('Rechercher')
    expect(document.activeElement).toBe(find)
    expect(screen.getByRole('status').textContent).toBe('')
    for (const text of ['P', 'Pa', 'Par']) fireEvent.input(find, { target: { value: text } })
    expect(screen.getByRole('status').textContent).toBe('…')
    await wait()
    expect(ops(fake, 'rows_replace')).toHaveLength(1)
    expect(screen.getByRole('status').textContent).toBe('3 cellules trouvées dans 2 lignes')
    fireEvent.input(find, { target: { value: '' } })
    await userEvent.click(screen.getByRole('checkbox', { name: 'Champ entier (la cellule doit valoir exactement ce texte)' }))
    expect(find.getAttribute('placeholder')).toBe('(vide : cellules vides)')
    await wait()
    expect(screen.getByRole('status').textContent).toBe('7 cellules trouvées dans 7 lignes')
    expect(ops(fake, 'rows_replace').at(-1)!.args).toEqual({
      target: { kind: 'all' }, apply: false, spec: { field: null, find: '', replace: '', matchCase: false, wholeCell: true },
    })
  })

  it('drops the answer of an older count', async () => {
    const answers: Array<(v: unknown) => void> = []
    show(ReplaceDialog, listOf(three), { selection: null, view: null, total: 40 }, {
      rows_replace: () => new Promise((r) => answers.push(r)),
    })
    fireEvent.input(screen.getByLabelText('Rechercher'), { target: { value: 'a' } })
    await wait()
    fireEvent.input(screen.getByLabelText('Rechercher'), { target: { value: 'ab' } })
    await wait()
    expect(answers).toHaveLength(2)
    answers[1]({ report: { cells: 1, rows: 1 } })
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe('1 cellule trouvée dans 1 ligne'))
    answers[0]({ report: { cells: 9, rows: 9 } })
    await wait()
    expect(screen.getByRole('status').textContent).toBe('1 cellule trouvée dans 1 ligne')
  })

  it('finds nothing, and offers no replacement then', async () => {
    show(ReplaceDialog, listOf(three), { selection: null, view: null, total: 40 }, { rows_replace: { report: { cells: 0, rows: 0 } } })
    fireEvent.input(screen.getByLabelText('Rechercher'), { target: { value: 'zz' } })
    await wait()
    expect(screen.getByRole('status').textContent).toBe('Aucune cellule trouvée')
    expect(button('Remplacer tout').disabled).toBe(true)
  })
})

describe('search and replace from the list, previewed, applied and undone', () => {
  it('replaces in one column, counts again on the new snapshot, and the page undoes the replacement', async () => {
    const before = listOf(three, 3)
    let cells = 2
    const fake = installFakeNative({
      operations: {
        view_rows: (a: Args) =>
          Array.from({ length: Math.min(3, Number(a.limit)) }, (_, k): RecipientRow => ({
            id: k + 1, phone: '0612345678', msisdn: '33612345678', country: 'FR', state: 'ok', highlight: null, sentAt: null,
            sentMarkedAt: null, problem: null, values: ['Nom', 'Paris', ''],
          })),
        view_ids: [1, 2, 3],
        rows_replace: (a: Args) => {
          if (!a.apply) return { report: { cells, rows: cells } }
          cells = 0
          return { info: { ...before, undo: 'le remplacement' }, report: { cells: 2, rows: 2 } }
        },
        undo: () => {
          cells = 2
          return { label: 'le remplacement', info: { ...before, undo: null } }
        },
      },
    })
    const toasts: string[] = []
    function Harness() {
      const [s, setS] = useState({ info: before, version: 1 })
      return (
        <>
          <RecipientsPage info={s.info} version={s.version} onInfo={(info) => setS((x) => ({ info, version: x.version + 1 }))}
            onToast={(t) => toasts.push(t)} onError={(t) => toasts.push(t)} />
          <QuestionHost />
        </>
      )
    }
    render(<Harness />)
    await userEvent.click(screen.getByRole('button', { name: 'Outils' }))
    await userEvent.click(screen.getByRole('menuitem', { name: 'Rechercher / remplacer…' }))
    const dialog = screen.getByRole('dialog', { name: 'Rechercher / remplacer' })
    fireEvent.input(within(dialog).getByLabelText('Rechercher'), { target: { value: 'Paris' } })
    fireEvent.input(within(dialog).getByLabelText('Remplacer par'), { target: { value: 'Lyon' } })
    await userEvent.selectOptions(within(dialog).getByLabelText('Dans le champ'), 'c2')
    await waitFor(() => expect(within(dialog).getByRole('status').textContent).toBe('2 cellules trouvées dans 2 lignes'))
    await userEvent.click(within(dialog).getByRole('button', { name: 'Remplacer tout' }))
    await waitFor(() => expect(within(dialog).getByRole('status').textContent).toBe('Aucune cellule trouvée'))
    expect(toasts).toEqual(['2 remplacements dans 2 lignes. Ctrl+Z pour annuler.'])
    const applied = fake.operations.filter((o) => o.cmd === 'rows_replace' && o.args.apply)
    expect(applied.map((o) => o.args)).toEqual([{
      target: { kind: 'all' }, apply: true, spec: { field: { kind: 'column', id: 2 }, find: 'Paris', replace: 'Lyon', matchCase: false, wholeCell: false },
    }])
    await userEvent.click(within(dialog).getAllByRole('button', { name: 'Fermer' }).at(-1)!)
    await userEvent.click(screen.getByRole('button', { name: 'Annuler' }))
    await waitFor(() => expect(toasts).toContain('Annulé : le remplacement.'))
    expect(fake.operations.filter((o) => o.cmd === 'undo')).toHaveLength(1)
  })
})
