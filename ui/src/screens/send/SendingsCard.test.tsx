import { render, screen, waitFor, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { useState } from 'preact/hooks'
import { describe, expect, it } from 'vitest'
import { errorText } from '../../bridge'
import { QuestionHost } from '../../components/QuestionHost'
import { formatDateTime } from '../../i18n/dates'
import type { SendingRecord } from '../../model/sending'
import { installFakeNative, type FakeTable } from '../../test/fakeNative'
import { docInfo } from '../../test/fixtures'
import { sendStateOf } from '../../test/sendFixtures'
import type { SendCardContext } from './sendCards'
import { SendingsCard } from './SendingsCard'

const AT_1 = '2099-03-01T08:00:00Z'
const AT_2 = '2099-03-01T09:00:00Z'
const AT_3 = '2099-03-01T10:00:00Z'

let nextId = 1
function batch(groupId: number, fields: Partial<SendingRecord> = {}): SendingRecord {
  return {
    id: nextId++, groupId, kind: 'real', campaignName: 'Relance', apiSendingId: null, status: 'sent',
    requestedAt: '2026-06-08T10:00:00Z', scheduledFor: null, nbRequested: 10, nbOk: 9, nbInvalid: 1, nbFiltered: 0,
    totalCost: 9, error: null, batchIndex: null, batchCount: null, statusesAt: null, ...fields,
  }
}

function setUp(sendings: SendingRecord[], operations: FakeTable['operations'] = {}, busy = false) {
  const fake = installFakeNative({ operations })
  const toasts: Array<[string, boolean]> = []
  const busyLabels: string[] = []
  let afterSends = 0
  function Harness() {
    const [send, set] = useState(sendStateOf({ sendings }))
    const context: SendCardContext = {
      accountKey: 'K',
      send,
      disabled: true,
      busy,
      runBusy: async (label, work) => {
        busyLabels.push(label)
        try {
          await work()
        } catch (e) {
          toasts.push([errorText(e), true])
        }
      },
      takeAnswer: (a) => set(a.send),
      notify: (text, long) => toasts.push([text, !!long]),
      afterSend: () => afterSends++,
      withProgress: (_, work) => work(),
    }
    return (
      <>
        <SendingsCard context={context} />
        <QuestionHost />
      </>
    )
  }
  render(<Harness />)
  return { fake, toasts, busyLabels, afterSends: () => afterSends }
}

const rows = () => screen.queryAllByRole('row').slice(1)
const cells = (row: HTMLElement) => within(row).getAllByRole('cell').map((c) => c.textContent)

describe('the sendings of the campaign', () => {
  it('says when there is none', () => {
    setUp([])
    expect(screen.getByText('Aucun envoi pour cette campagne.')).toBeTruthy()
    expect(screen.queryByRole('table')).toBeNull()
  })

  it('shows one row a sending, newest first, with its departures, batches, status, sums and cost', () => {
    setUp([
      batch(1, { kind: 'legacy', campaignName: 'Vieux', totalCost: 3 }),
      batch(2, { kind: 'test', totalCost: 1.255, nbRequested: 1, nbOk: 1, nbInvalid: 0 }),
      batch(3, { status: 'scheduled', scheduledFor: AT_1, totalCost: 9 }),
      batch(3, { status: 'scheduled', scheduledFor: AT_3, totalCost: 9 }),
      batch(3, { status: 'scheduled', scheduledFor: AT_2, totalCost: 9 }),
      batch(4, { status: 'error', error: 'Crédit insuffisant.', requestedAt: 'n/a' }),
    ])
    const [failed, planned, test, legacy] = rows()
    const requested = formatDateTime('2026-06-08T10:00:00Z', 'short')
    const range = `départs du ${formatDateTime(AT_1, 'short')} au ${formatDateTime(AT_3, 'short')}`
    expect(cells(planned)).toEqual([`${requested}${range}3 lots`, 'Campagne', 'Planifié', '30', '27', '0', '3', '27', 'Annuler'])
    expect(within(planned).getByText('Planifié').className).toBe('sendings-upcoming')
    expect(planned.title).toBe('Relance')
    expect(cells(test)).toEqual([requested, 'Test', 'Envoyé', '1', '1', '0', '0', '1,26', ''])
    expect(cells(legacy).slice(1)).toEqual(['Ancienne version', 'Envoyé', '10', '9', '0', '1', '–', ''])
    expect(cells(failed).slice(0, 3)).toEqual(['–', 'Campagne', 'Interrompu'])
    expect(within(failed).getByText('Interrompu').className).toBe('sendings-error')
    expect(failed.title).toBe('Crédit insuffisant.')
  })

  it('writes the one planned departure of a single sending', () => {
    setUp([batch(1, { status: 'scheduled', scheduledFor: AT_2 })])
    expect(cells(rows()[0])[0]).toContain(`prévu le ${formatDateTime(AT_2, 'short')}`)
  })
})

describe('cancelling the batches to come', () => {
  const answer = (cancelled: number, errors: string[]) => () => ({
    info: docInfo(), send: sendStateOf({ sendings: [batch(7, { status: 'cancelled' })] }), cancelled, errors,
  })

  it.each<[string, number, string[], string, boolean]>([
    ['every one cancelled', 3, [], '3 lots annulés.', false],
    ['one cancelled and the others refused', 1, ['Envoi a : déjà parti.', 'Envoi b : déjà parti.'], '1 lot annulé. Envoi a : déjà parti. Envoi b : déjà parti.', true],
  ])('asks about several batches, then cancels the group (%s)', async (_, cancelled, errors, told, long) => {
    const card = setUp(
      [batch(7, { status: 'scheduled', scheduledFor: AT_1 }), batch(7, { status: 'scheduled', scheduledFor: AT_2 }), batch(7, { status: 'scheduled', scheduledFor: AT_3 })],
      { scheduled_cancel: answer(cancelled, errors) },
    )
    await userEvent.click(screen.getByRole('button', { name: 'Annuler' }))
    const question = await screen.findByRole('alertdialog')
    expect(question.textContent).toContain('Annuler les tranches à venir ?')
    expect(question.textContent).toContain(
      '3 lots planifiés de « Relance » ne partiront pas. Le crédit correspondant est rendu ; leurs destinataires redeviendront « pas encore envoyés ».',
    )
    await userEvent.click(within(question).getByRole('button', { name: "Annuler l'envoi" }))
    await waitFor(() => expect(card.toasts).toEqual([[told, long]]))
    expect(card.fake.operations).toEqual([{ cmd: 'scheduled_cancel', args: { group: 7 } }])
    expect(card.busyLabels).toEqual(['Annulation…'])
    expect(card.afterSends()).toBe(1)
    await waitFor(() => expect(cells(rows()[0])[2]).toBe('Annulé'))
    expect(screen.queryByRole('button', { name: 'Annuler' })).toBeNull()
  })

  it('names the date of a single planned sending, and keeps it when the user says so', async () => {
    const card = setUp([batch(5, { status: 'scheduled', scheduledFor: AT_2, campaignName: 'Soldes' })], {
      scheduled_cancel: new Error('not expected'),
    })
    await userEvent.click(screen.getByRole('button', { name: 'Annuler' }))
    const question = await screen.findByRole('alertdialog')
    expect(question.textContent).toContain("Annuler l'envoi planifié ?")
    expect(question.textContent).toContain(
      `L'envoi « Soldes » prévu le ${formatDateTime(AT_2, 'short')} ne partira pas. Le crédit correspondant est rendu.`,
    )
    await userEvent.click(within(question).getByRole('button', { name: 'Garder' }))
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull())
    expect(card.fake.operations).toEqual([])
  })

  it('reports a failing cancellation and leaves the sendings as they were', async () => {
    const card = setUp([batch(5, { status: 'scheduled', scheduledFor: AT_2 })], { scheduled_cancel: new Error('Réseau indisponible.') })
    await userEvent.click(screen.getByRole('button', { name: 'Annuler' }))
    await userEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: "Annuler l'envoi" }))
    await waitFor(() => expect(card.toasts).toEqual([['Réseau indisponible.', true]]))
    expect(card.afterSends()).toBe(0)
    expect(cells(rows()[0])[2]).toBe('Planifié')
  })

  it('is not offered while other work runs', () => {
    setUp([batch(5, { status: 'scheduled', scheduledFor: AT_2 })], {}, true)
    expect((screen.getByRole('button', { name: 'Annuler' }) as HTMLButtonElement).disabled).toBe(true)
  })
})
