import { fireEvent, render, screen, waitFor, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { describe, expect, it } from 'vitest'
import { QuestionHost } from '../../components/QuestionHost'
import type { ScheduledSending } from '../../model/account'
import type { DocInfo } from '../../model/document'
import { installFakeNative, type FakeTable } from '../../test/fakeNative'
import { docInfo } from '../../test/fixtures'
import { cancelQuestionText, ScheduledSendsDialog } from './ScheduledSendsDialog'

const sending = (id: string, fields: Partial<ScheduledSending> = {}): ScheduledSending => ({
  SendingId: id, ScheduledDateTime: '2099-05-02 09:30:00', Campaign: 'Relance', Message: 'Bonjour', NbSMS: 10, Cost: 10, ...fields,
})

function open(list: unknown, operations: FakeTable['operations'] = {}) {
  const fake = installFakeNative({ operations: { api_scheduled: list as never, ...operations } })
  const toasts: Array<[string, boolean]> = []
  const infos: DocInfo[] = []
  let cancelled = 0
  let closed = 0
  render(
    <>
      <ScheduledSendsDialog
        notify={(text, long) => toasts.push([text, !!long])}
        applyInfo={(i) => infos.push(i)}
        onCancelled={() => cancelled++}
        onClose={() => closed++}
      />
      <QuestionHost />
    </>,
  )
  return {
    fake, toasts, infos,
    cancelled: () => cancelled,
    closed: () => closed,
    calls: (name: string) => fake.operations.filter((o) => o.cmd === name).map((o) => o.args),
  }
}

const rows = () => screen.queryAllByRole('row').slice(1)
const ids = () => rows().map((r) => within(r).getAllByRole('checkbox')[0].getAttribute('aria-label'))
const selectionButton = () => screen.getByRole('button', { name: /^Annuler la sélection/ }) as HTMLButtonElement

describe('the scheduled sendings', () => {
  it('lists them earliest first, with their campaign or "(sans nom)", the message as tooltip, SMS and credits', async () => {
    open([
      sending('B', { ScheduledDateTime: '2099-05-03 08:00:00', Campaign: '', Message: 'Dernier rappel avant la fermeture', Cost: 12.345 }),
      sending('A', { ScheduledDateTime: '2099-05-01T06:00:00Z', NbSMS: 1200 }),
    ])
    await waitFor(() => expect(ids()).toEqual(["Sélectionner l'envoi A", "Sélectionner l'envoi B"]))
    const cells = within(rows()[1]).getAllByRole('cell').map((c) => c.textContent)
    expect(cells.slice(2)).toEqual(['(sans nom)Dernier rappel avant la fermeture', '10', '12,35', 'Annuler'])
    expect(screen.getByText('Dernier rappel avant la fermeture').title).toBe('Dernier rappel avant la fermeture')
    expect(within(rows()[0]).getAllByRole('cell')[3].textContent).toBe('1\u202f200')
  })

  it.each([
    ['an empty list', [], "Aucun envoi planifié.", null],
    ['a reading failure', new Error('Le service ne répond pas.'), null, 'Le service ne répond pas.'],
  ])('shows %s', async (_, answer, empty, error) => {
    open(answer)
    if (empty) await waitFor(() => expect(screen.getByText(empty)).toBeTruthy())
    if (error) await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(error))
    expect(screen.queryByText('Chargement…')).toBeNull()
    expect(screen.queryByRole('table')).toBeNull()
  })
})

describe('the cancellation question', () => {
  it.each<[string, ScheduledSending[], string]>([
    ['one sending of 2 credits', [sending('A', { NbSMS: 2, Cost: 2 })],
      'Annuler cet envoi planifié (2 SMS) ? Il ne partira pas et 2 crédits vous sont rendus.'],
    ['one sending of 1.5 credits', [sending('A', { NbSMS: 1, Cost: 1.5 })],
      'Annuler cet envoi planifié (1 SMS) ? Il ne partira pas et 1,5 crédit vous est rendu.'],
    ['several sendings', [sending('A', { NbSMS: 3, Cost: 3 }), sending('B', { NbSMS: 4, Cost: '4.25' })],
      'Annuler ces 2 envois planifiés (7 SMS) ? Ils ne partiront pas et 7,25 crédits vous sont rendus.'],
    ['several sendings of less than 2 credits', [sending('A', { NbSMS: 1, Cost: 0.5 }), sending('B', { NbSMS: 1, Cost: 0.5 })],
      'Annuler ces 2 envois planifiés (2 SMS) ? Ils ne partiront pas et 1 crédit vous est rendu.'],
  ])('for %s', (_, chosen, text) => {
    expect(cancelQuestionText(chosen)).toBe(text)
  })
})

describe('cancelling', () => {
  it('cancels one sending from its row: the snapshot, the credit read again, the notice, the list read again, the focus kept', async () => {
    const dialog = open((_: unknown, n: number) => (n === 0 ? [sending('A'), sending('B')] : [sending('B')]), {
      api_scheduled_cancel: { cancelled: ['A'], errors: [], info: docInfo({ fileName: 'Relance.plumet' }) },
    })
    await waitFor(() => expect(rows()).toHaveLength(2))
    await userEvent.click(within(rows()[0]).getByRole('button', { name: 'Annuler' }))
    const question = await screen.findByRole('alertdialog')
    expect(question.textContent).toContain('Annuler la planification ?')
    await userEvent.click(within(question).getByRole('button', { name: "Annuler l'envoi" }))
    await waitFor(() => expect(ids()).toEqual(["Sélectionner l'envoi B"]))
    expect(dialog.calls('api_scheduled_cancel')).toEqual([{ sendingIds: ['A'] }])
    expect(dialog.infos.map((i) => i.fileName)).toEqual(['Relance.plumet'])
    expect(dialog.cancelled()).toBe(1)
    expect(dialog.toasts).toEqual([['Envoi planifié annulé, crédit rendu.', false]])
    // The row's button went with its row: the focus stays in the window, which Escape still closes.
    await waitFor(() => expect(screen.getByRole('dialog').contains(document.activeElement)).toBe(true))
    await userEvent.keyboard('{Escape}')
    expect(dialog.closed()).toBe(1)
  })

  it('keeps the sendings when the user says so', async () => {
    const dialog = open([sending('A')], { api_scheduled_cancel: new Error('not expected') })
    await waitFor(() => expect(rows()).toHaveLength(1))
    await userEvent.click(within(rows()[0]).getByRole('button', { name: 'Annuler' }))
    await userEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Le garder' }))
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull())
    expect(dialog.calls('api_scheduled_cancel')).toEqual([])
  })

  it('cancels a selection of several, one of them failing: both are told and the list is read again', async () => {
    const dialog = open((_: unknown, n: number) => (n === 0 ? [sending('A'), sending('B'), sending('C')] : [sending('B')]), {
      api_scheduled_cancel: { cancelled: ['A', 'C'], errors: ['Envoi B : déjà parti ou déjà annulé.'], info: null },
    })
    await waitFor(() => expect(rows()).toHaveLength(3))
    expect(selectionButton().disabled).toBe(true)
    await userEvent.click(screen.getByRole('checkbox', { name: 'Tout sélectionner' }))
    expect(selectionButton().textContent).toBe('Annuler la sélection (3)')
    expect(rows().every((r) => r.className === 'acct-row-selected')).toBe(true)
    await userEvent.click(selectionButton())
    const question = await screen.findByRole('alertdialog')
    expect(question.textContent).toContain('Annuler ces 3 envois planifiés (30 SMS) ? Ils ne partiront pas et 30 crédits vous sont rendus.')
    await userEvent.click(within(question).getByRole('button', { name: 'Annuler les envois' }))
    await waitFor(() => expect(ids()).toEqual(["Sélectionner l'envoi B"]))
    expect(dialog.calls('api_scheduled_cancel')).toEqual([{ sendingIds: ['A', 'B', 'C'] }])
    expect(dialog.toasts).toEqual([
      ['2 envois planifiés annulés, crédit rendu.', false],
      ['Envoi B : déjà parti ou déjà annulé.', true],
    ])
    expect(dialog.cancelled()).toBe(1)
    expect(dialog.infos).toEqual([])
    // The selection keeps only what is still listed.
    expect(selectionButton().textContent).toBe('Annuler la sélection (1)')
    expect((screen.getByRole('checkbox', { name: 'Tout sélectionner' }) as HTMLInputElement).checked).toBe(true)
  })

  it('reports a failing cancellation as a long notice, without a credit read', async () => {
    const dialog = open([sending('A')], { api_scheduled_cancel: new Error('Réseau indisponible.') })
    await waitFor(() => expect(rows()).toHaveLength(1))
    await userEvent.click(within(rows()[0]).getByRole('button', { name: 'Annuler' }))
    await userEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: "Annuler l'envoi" }))
    await waitFor(() => expect(dialog.toasts).toEqual([['Réseau indisponible.', true]]))
    expect(dialog.cancelled()).toBe(0)
  })

  it('does not close on Escape while a cancellation runs', async () => {
    let finish: (v: unknown) => void = () => {}
    const dialog = open([sending('A')], { api_scheduled_cancel: () => new Promise((ok) => (finish = ok)) })
    await waitFor(() => expect(rows()).toHaveLength(1))
    await userEvent.click(within(rows()[0]).getByRole('button', { name: 'Annuler' }))
    await userEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: "Annuler l'envoi" }))
    await waitFor(() => expect(dialog.calls('api_scheduled_cancel')).toHaveLength(1))
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' })
    expect(dialog.closed()).toBe(0)
    finish({ cancelled: ['A'], errors: [], info: null })
    await waitFor(() => expect(dialog.toasts).toHaveLength(1))
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' })
    expect(dialog.closed()).toBe(1)
  })
})
