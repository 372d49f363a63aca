import { act, render, screen, waitFor, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { describe, expect, it } from 'vitest'
import type { Column, DocInfo } from '../../model/document'
import type { MergeFunction } from '../../model/message'
import { toast } from '../../state/notifications'
import { installFakeNative, type Args, type FakeTable } from '../../test/fakeNative'
import { docInfo } from '../../test/fixtures'
import { FunctionsDialog } from './FunctionsDialog'

const civilite: Column = { id: 3, label: 'Civilité', mergeKey: 'civilite', position: 0, width: null }
const nom: Column = { id: 4, label: 'Nom', mergeKey: 'nom', position: 1, width: null }

const fn = (fields: Partial<MergeFunction> = {}): MergeFunction => ({
  name: 'Salut', rules: [{ field: 'c3', op: 'equals', value: 'M' }], any: false, ifTrue: 'Cher', ifFalse: 'Chère', ...fields,
})

function open(functions: MergeFunction[] | Error, operations: FakeTable['operations'] = {}, columns: Column[] = [civilite, nom]) {
  const fake = installFakeNative({
    operations: {
      functions_get: functions,
      functions_count: (a: Args) => (a.rules as unknown[]).length * 10,
      functions_set: docInfo(),
      ...operations,
    },
  })
  const infos: DocInfo[] = []
  let closed = 0
  render(
    <FunctionsDialog columns={columns} dateFields={["date d'envoi", 'heure d’envoi']} onInfo={(i) => infos.push(i)} onClose={() => closed++} />,
  )
  return { fake, infos, closed: () => closed }
}

const ops = (fake: ReturnType<typeof installFakeNative>, name: string) => fake.operations.filter((o) => o.cmd === name)
const list = () => screen.getByRole('listbox', { name: 'Fonctions' })
const names = () => within(list()).queryAllByRole('option').map((o) => o.textContent)
const save = () => userEvent.click(screen.getByRole('button', { name: 'Enregistrer' }))
const sets = (fake: ReturnType<typeof installFakeNative>) => ops(fake, 'functions_set').map((o) => o.args.functions as MergeFunction[])

describe('the list of functions', () => {
  it('numbers a new function after the names taken, whatever their case', async () => {
    open([fn({ name: 'Nouvelle fonction' }), fn({ name: 'nouvelle fonction 2' })])
    await waitFor(() => expect(names()).toHaveLength(2))
    await userEvent.click(screen.getByRole('button', { name: 'Nouvelle' }))
    expect(names()).toEqual(['Nouvelle fonction', 'nouvelle fonction 2', 'Nouvelle fonction 3'])
    expect(within(list()).getByRole('option', { selected: true }).textContent).toBe('Nouvelle fonction 3')
    expect((screen.getByRole('textbox', { name: 'Nom :' }) as HTMLInputElement).value).toBe('Nouvelle fonction 3')
  })

  it('deletes the only function, leaving the invitation, and stores the empty list', async () => {
    const { fake, infos, closed } = open([fn()])
    await waitFor(() => expect(names()).toEqual(['Salut']))
    await userEvent.click(screen.getByRole('button', { name: 'Supprimer cette fonction' }))
    expect(names()).toEqual([])
    expect((screen.getByRole('button', { name: 'Supprimer cette fonction' }) as HTMLButtonElement).disabled).toBe(true)
    expect(screen.getByRole('button', { name: 'Créer une fonction' })).toBeTruthy()
    await save()
    await waitFor(() => expect(closed()).toBe(1))
    expect(sets(fake)).toEqual([[]])
    expect(infos).toHaveLength(1)
    expect(toast.value?.text).toBe('Fonctions retirées de la campagne.')
  })

  it('shows a blank name as "(sans nom)" with no tag to copy', async () => {
    open([fn({ name: '  ' })])
    await waitFor(() => expect(names()).toEqual(['(sans nom)']))
    expect((screen.getByRole('button', { name: '{{}}' }) as HTMLButtonElement).disabled).toBe(true)
  })

  it('closes with a long notice when the list cannot be read', async () => {
    const { closed } = open(new Error('Campagne illisible.'))
    await waitFor(() => expect(closed()).toBe(1))
    expect(toast.value).toMatchObject({ text: 'Campagne illisible.', long: true })
  })
})

describe('editing a function', () => {
  it('drops the old condition\'s warning as soon as a rule changes, and stores it without', async () => {
    const { fake } = open([fn({ rules: [], legacyCondition: '[Civ]="M"' })])
    await waitFor(() => expect(screen.getByText('[Civ]="M"')).toBeTruthy())
    expect(screen.getByRole('img', { name: 'Condition à refaire' })).toBeTruthy()
    await userEvent.click(screen.getByRole('button', { name: 'Ajouter une contrainte' }))
    expect(screen.queryByText('[Civ]="M"')).toBeNull()
    expect(screen.queryByRole('img', { name: 'Condition à refaire' })).toBeNull()
    await save()
    await waitFor(() => expect(sets(fake)).toHaveLength(1))
    expect(sets(fake)[0][0].legacyCondition).toBeNull()
  })

  it('counts the recipients meeting the condition 300 ms after it last changed, dropping an earlier count', async () => {
    const held: Array<{ rules: number; answer: (n: number) => void }> = []
    const { fake } = open([fn()], {
      functions_count: (a: Args) => new Promise((r) => held.push({ rules: (a.rules as unknown[]).length, answer: r })),
    })
    await waitFor(() => expect(held).toHaveLength(1))
    await userEvent.click(screen.getByRole('button', { name: 'Ajouter une contrainte' }))
    await userEvent.click(screen.getByRole('button', { name: 'Ajouter une contrainte' }))
    await waitFor(() => expect(held).toHaveLength(2))
    expect(held.map((h) => h.rules)).toEqual([1, 3])
    await act(async () => held[1].answer(7))
    await waitFor(() => expect(screen.getByText(/7 destinataires remplissent la condition\./)).toBeTruthy())
    await act(async () => held[0].answer(1))
    await act(() => new Promise((r) => setTimeout(r, 50)))
    expect(screen.getByRole('status').textContent).toBe('7 destinataires remplissent la condition. Majuscules et accents ne comptent pas.')
    expect(ops(fake, 'functions_count')[0].args).toEqual({ rules: [{ field: 'c3', op: 'equals', value: 'M' }], any: false })
  })

  it('inserts a column or a send date into the two texts', async () => {
    open([fn({ ifTrue: 'Bonjour ' })])
    const ifTrue = (await screen.findByRole('textbox', { name: 'Si elle est remplie :' })) as HTMLTextAreaElement
    ifTrue.focus()
    ifTrue.setSelectionRange(8, 8)
    await userEvent.click(screen.getAllByRole('button', { name: 'Insérer un champ de personnalisation' })[0])
    expect(screen.getAllByRole('menuitem').map((m) => m.textContent)).toEqual(['Civilité', 'Nom', "date d'envoi", 'heure d’envoi'])
    await userEvent.click(screen.getByRole('menuitem', { name: 'Nom' }))
    expect(ifTrue.value).toBe('Bonjour {{Nom}}')
  })
})

describe('saving', () => {
  it('keeps a rule on a deleted column, and shows the refusal in the foot with the edits kept', async () => {
    const refusal = 'La condition de la fonction « Salut » cite un champ inconnu ().'
    const { fake, closed } = open([fn({ rules: [{ field: '', op: 'equals', value: 'M' }] })], {
      functions_set: (_a: Args, n: number) => (n === 0 ? new Error(refusal) : docInfo()),
    })
    const field = (await screen.findByRole('combobox', { name: 'Champ' })) as HTMLSelectElement
    expect(field.selectedOptions[0].textContent).toBe('(colonne supprimée)')
    await userEvent.clear(screen.getByRole('textbox', { name: 'Nom :' }))
    await userEvent.type(screen.getByRole('textbox', { name: 'Nom :' }), 'Salut')
    await save()
    expect((await screen.findByRole('alert')).textContent).toBe(refusal)
    expect(closed()).toBe(0)
    expect(field.value).toBe('')
    await userEvent.selectOptions(field, 'c3')
    expect(screen.queryByRole('alert')).toBeNull()
    await save()
    await waitFor(() => expect(closed()).toBe(1))
    expect(sets(fake)[1][0].rules).toEqual([{ field: 'c3', op: 'equals', value: 'M' }])
    expect(toast.value?.text).toBe('1 fonction enregistrée dans la campagne.')
  })

  it('ignores Escape and Cancel while saving', async () => {
    let finish: (v: unknown) => void = () => {}
    const { closed } = open([fn(), fn({ name: 'Autre' })], { functions_set: () => new Promise((r) => (finish = r)) })
    await waitFor(() => expect(names()).toHaveLength(2))
    await save()
    await userEvent.keyboard('{Escape}')
    expect((screen.getByRole('button', { name: 'Annuler' }) as HTMLButtonElement).disabled).toBe(true)
    expect(closed()).toBe(0)
    await act(async () => finish(docInfo()))
    await waitFor(() => expect(closed()).toBe(1))
    expect(toast.value?.text).toBe('2 fonctions enregistrées dans la campagne.')
  })
})
