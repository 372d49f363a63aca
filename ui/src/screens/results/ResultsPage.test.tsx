import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { describe, expect, it, vi } from 'vitest'
import type { DocInfo } from '../../model/document'
import type { ReplyRow, ResultRow, ResultsSummary, SendingGroup } from '../../model/results'
import type { ResultsFilter } from '../../model/view'
import { installFakeNative, type Args, type FakeTable } from '../../test/fakeNative'
import { docInfo } from '../../test/fixtures'
import { setLanguage } from '../../i18n'
import { setUserTimeZone } from '../../i18n/dates'
import { ResultsPage } from './ResultsPage'

setUserTimeZone('Europe/Paris')

const counts = (fields: Partial<ResultsSummary> = {}): ResultsSummary => ({
  sent: 4, delivered: 2, pending: 1, failed: 1, unknown: 0, replies: 0, repliers: 0, cost: 0.28, ...fields,
})
const group = (groupId: number, fields: Partial<SendingGroup> = {}): SendingGroup => ({
  groupId, campaignName: `Relance ${groupId}`, requestedAt: '2026-03-02T09:00:00Z', scheduledFor: null, batches: 1,
  statusesAt: '2026-03-02T10:00:00Z', counts: counts(), ...fields,
})
const row = (phone: string, fields: Partial<ResultRow> = {}): ResultRow => ({
  rowId: 1, phone, state: 'delivered', label: null, sentAt: '2026-03-02T09:00:05Z', updatedAt: '2026-03-02T09:01:00Z',
  firstValue: 'Agnès', ...fields,
})
const reply = (fromNumber: string, message: string, fields: Partial<ReplyRow> = {}): ReplyRow => ({
  rowId: 1, fromNumber, message, receivedAt: '2026-03-02T11:00:00Z', firstValue: 'Agnès', ...fields,
})
const refreshed = (groups: SendingGroup[], fields: Record<string, unknown> = {}) => ({
  info: docInfo({ hasSendings: true, fileName: 'Relue.plumet' }), send: null, batches: groups.length, statuses: 0, replies: 0,
  groups, errors: [], ...fields,
})

/** Lets every answer under way reach the page. */
const settle = () => act(() => new Promise<void>((r) => setTimeout(r, 30)))

/** A promise the test settles itself. */
function later<T>() {
  let resolve!: (value: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

function show(operations: FakeTable['operations'], info: DocInfo = docInfo({ hasSendings: true }), withList = true) {
  const fake = installFakeNative({
    operations: { results_details: { rows: [], total: 0 }, results_replies: [], ...operations },
  })
  const toasts: Array<[string, boolean]> = []
  const infos: DocInfo[] = []
  const shown: ResultsFilter[] = []
  render(
    <ResultsPage info={info} onInfo={(i) => infos.push(i)} onToast={(t, long) => toasts.push([t, long ?? false])}
      onShowInList={withList ? (f) => shown.push(f) : undefined} />,
  )
  return { fake, toasts, infos, shown }
}

const ops = (fake: ReturnType<typeof installFakeNative>, name: string) => fake.operations.filter((o) => o.cmd === name)
const groupsTable = () => screen.getByRole('region', { name: 'Envois' }).querySelector('table')!
const bodyRows = (table: Element) => [...table.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent))
const refreshButton = () => screen.getByRole('button', { name: 'Actualiser les résultats' }) as HTMLButtonElement
const statusesTable = () => screen.getByRole('region', { name: "Statuts de l'envoi" }).querySelector('table')
const chip = (name: RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement

describe('arrival', () => {
  it('reads the groups, selects the first, refreshes at once and shows what the refresh read', async () => {
    const before = [group(7, { statusesAt: null }), group(3)]
    const after = [
      group(7, { batches: 2, scheduledFor: '2026-03-05T08:00:00+01:00', statusesAt: '2026-03-06T10:00:00Z',
        counts: counts({ sent: 10, delivered: 6, replies: 3, repliers: 2, cost: 1.2345 }) }),
      group(3),
    ]
    const { fake, infos, toasts } = show({ results_groups: before, results_refresh: refreshed(after, { replies: 2 }) })
    await waitFor(() => expect(toasts).toEqual([['2 nouvelles réponses.', false]]))
    expect(ops(fake, 'results_refresh')[0].args).toEqual({ group: null })
    expect(infos.map((i) => i.fileName)).toEqual(['Relue.plumet'])
    const rows = bodyRows(groupsTable())
    expect(rows[0].slice(0, 8)).toEqual([
      '05/03/2026 08:00Relance 7 · 2 lots · planifié', '10', '6', '1', '1', '0', '3 (2 pers.)', '1,23',
    ])
    expect(rows[1][6]).toBe('0')
    expect(screen.getByText(/^Dernière actualisation : 06\/03\/2026 11:00$/)).toBeTruthy()
    expect(screen.getAllByRole('button', { pressed: true, name: /Relance 7/ })).toHaveLength(1)
    await waitFor(() => expect(ops(fake, 'results_details').at(-1)!.args).toEqual({ group: 7, state: null, offset: 0, limit: 100 }))
  })

  it.each([
    [true, 'Aucun envoi réel à suivre.'],
    [false, 'Aucun envoi réel pour cette campagne : les résultats apparaîtront ici après le premier envoi.'],
  ])('without groups (document has sendings: %s) says so, does not refresh and offers no refresh', async (hasSendings, text) => {
    const { fake } = show({ results_groups: [] }, docInfo({ hasSendings }))
    expect(await screen.findByText(text)).toBeTruthy()
    expect(refreshButton().disabled).toBe(true)
    expect(ops(fake, 'results_refresh')).toHaveLength(0)
  })

  it('keeps its spinner and gives a long toast when the groups cannot be read', async () => {
    const { toasts } = show({ results_groups: new Error('Aucune campagne ouverte.') })
    await waitFor(() => expect(toasts).toEqual([['Aucune campagne ouverte.', true]]))
    expect(screen.queryByRole('region', { name: 'Envois' })).toBeNull()
    expect(document.querySelector('.spinner')).toBeTruthy()
  })
})

describe('refresh', () => {
  it('shows the error of the one sending the web API refused, beside the results of the others', async () => {
    const partial = refreshed([group(7, { counts: counts({ delivered: 3, pending: 0 }) }), group(3, { statusesAt: null })], {
      errors: ['Résultats du lot api-3 non lus : Le serveur a refusé la demande (HTTP 500).'],
    })
    show({ results_groups: [group(7), group(3)], results_refresh: partial })
    expect((await screen.findByRole('alert')).textContent).toBe('Résultats du lot api-3 non lus : Le serveur a refusé la demande (HTTP 500).')
    expect(bodyRows(groupsTable()).map((r) => r.slice(1, 3))).toEqual([['4', '3'], ['4', '2']])
  })

  it('keeps the groups as they were on a failure, and clears the error at the next refresh', async () => {
    const answers = [new Error('Votre session a expiré : reconnectez-vous.'), refreshed([group(7, { counts: counts({ sent: 9 }) })])]
    show({ results_groups: [group(7)], results_refresh: (_: Args, n: number) => answers[n] })
    const alert = await screen.findByRole('alert')
    expect(alert.textContent).toBe('Lecture des résultats impossible : Votre session a expiré : reconnectez-vous.')
    expect(bodyRows(groupsTable())[0][1]).toBe('4')
    await userEvent.click(refreshButton())
    await waitFor(() => expect(bodyRows(groupsTable())[0][1]).toBe('9'))
    expect(screen.queryByRole('alert')).toBeNull()
  })

  it('disables its button while it runs, keeps the selection on a group still there, else moves to the first', async () => {
    const second = later<unknown>()
    const third = later<unknown>()
    const answers = [refreshed([group(7), group(3)]), second.promise, third.promise]
    show({ results_groups: [group(7), group(3)], results_refresh: (_: Args, n: number) => answers[n] })
    await waitFor(() => expect(refreshButton().disabled).toBe(false))
    await userEvent.click(screen.getByRole('button', { name: /Relance 3/ }))
    await userEvent.click(refreshButton())
    expect(refreshButton().disabled).toBe(true)
    await act(async () => second.resolve(refreshed([group(9), group(7), group(3)])))
    await waitFor(() => expect(refreshButton().disabled).toBe(false))
    expect(bodyRows(groupsTable())).toHaveLength(3)
    expect(screen.getByRole('button', { pressed: true, name: /Relance/ }).textContent).toContain('Relance 3')
    await userEvent.click(refreshButton())
    await act(async () => third.resolve(refreshed([group(9), group(7)])))
    await waitFor(() => expect(bodyRows(groupsTable())).toHaveLength(2))
    expect(screen.getByRole('button', { pressed: true, name: /Relance/ }).textContent).toContain('Relance 9')
  })
})

describe('statuses of the selected group', () => {
  it('counts the chips, never below 0 for the numbers without a status, and reads the page of a chip', async () => {
    const over = group(7, { counts: counts({ sent: 4, delivered: 3, pending: 1, failed: 1, unknown: 0 }) })
    const { fake } = show({ results_groups: [over], results_refresh: refreshed([over]) })
    await waitFor(() => expect(ops(fake, 'results_details')).not.toHaveLength(0))
    const labels = screen.getByRole('group', { name: 'Statut' }).querySelectorAll('button')
    expect([...labels].map((b) => b.textContent)).toEqual(['Tous 4', 'Remis 3', 'En attente 1', 'Échec 1', 'Inconnu 0', 'Sans statut 0'])
    await userEvent.click(chip(/^Sans statut/))
    await waitFor(() => expect(ops(fake, 'results_details').at(-1)!.args).toEqual({ group: 7, state: 'none', offset: 0, limit: 100 }))
    expect(chip(/^Sans statut/).getAttribute('aria-pressed')).toBe('true')
  })

  it('shows each number with its recipient, its state and the server wording only when it says more', async () => {
    const rows = [
      row('33611223344', { label: 'Remis' }),
      row('33622334455', { state: 'failed', label: 'Numéro inconnu', rowId: null }),
      row('32470112233', { state: null, label: null, sentAt: null, updatedAt: null }),
      row('33633445566', { state: 'delivered', label: 'Delivered' }),
    ]
    show({ results_groups: [group(7)], results_refresh: refreshed([group(7)]), results_details: { rows, total: 4 } })
    await waitFor(() => expect(statusesTable()).toBeTruthy())
    expect(bodyRows(statusesTable()!)).toEqual([
      ['+33 6 11 22 33 44', 'Agnès', 'Remis', '02/03/2026 10:00', '02/03/2026 10:01'],
      ['+33 6 22 33 44 55', '(retiré de la liste)', 'Échec · Numéro inconnu', '02/03/2026 10:00', '02/03/2026 10:01'],
      ['+32470112233', 'Agnès', 'Pas encore lu', '–', '–'],
      ['+33 6 33 44 55 66', 'Agnès', 'Remis', '02/03/2026 10:00', '02/03/2026 10:01'],
    ])
  })

  it("keeps the server wording apart from the page's own text, untranslated", async () => {
    setLanguage('en')
    try {
      const rows = [row('33622334455', { state: 'failed', label: 'Numéro inconnu' })]
      show({ results_groups: [group(7)], results_refresh: refreshed([group(7)]), results_details: { rows, total: 1 } })
      const wording = await waitFor(() => {
        const found = document.querySelector('td [data-source="server"]')
        expect(found).toBeTruthy()
        return found!
      })
      expect(wording.textContent).toBe('Numéro inconnu')
      expect(wording.closest('td')!.textContent).toBe('Failed · Numéro inconnu')
    } finally {
      setLanguage('fr')
    }
  })

  it.each([
    ['read', '2026-03-02T10:00:00Z', 'Aucun SMS dans ce groupe.'],
    ['not read yet', null, 'Statuts pas encore lus : actualisez les résultats.'],
  ])('without rows, whose statuses are %s, says so', async (_, statusesAt, text) => {
    const g = group(7, { statusesAt })
    show({ results_groups: [g], results_refresh: refreshed([g]) })
    expect(await screen.findByText(text)).toBeTruthy()
  })

  it('pages by 100 rows', async () => {
    const { fake } = show({
      results_groups: [group(7)], results_refresh: refreshed([group(7)]),
      results_details: (a: Args) => ({ rows: [row(`3361122${String(a.offset).padStart(4, '0')}`)], total: 250 }),
    })
    expect(await screen.findByText('1 – 100 sur 250')).toBeTruthy()
    expect((screen.getByRole('button', { name: 'Précédents' }) as HTMLButtonElement).disabled).toBe(true)
    await userEvent.click(screen.getByRole('button', { name: 'Suivants' }))
    await userEvent.click(screen.getByRole('button', { name: 'Suivants' }))
    expect(await screen.findByText('201 – 250 sur 250')).toBeTruthy()
    expect((screen.getByRole('button', { name: 'Suivants' }) as HTMLButtonElement).disabled).toBe(true)
    expect(ops(fake, 'results_details').map((o) => o.args.offset)).toEqual([0, 100, 200])
  })

  it('never lets a late answer overwrite a newer one', async () => {
    const first = later<unknown>()
    const { fake } = show({
      results_groups: [group(7)], results_refresh: refreshed([group(7)]),
      results_details: (a: Args) => (a.state === null ? first.promise : { rows: [row('33699887766', { state: 'failed' })], total: 1 }),
    })
    await waitFor(() => expect(ops(fake, 'results_details')).toHaveLength(1))
    await userEvent.click(within(screen.getByRole('group', { name: 'Statut' })).getByRole('button', { name: /^Échec/ }))
    await waitFor(() => expect(bodyRows(statusesTable()!)[0][0]).toBe('+33 6 99 88 77 66'))
    await act(async () => first.resolve({ rows: [row('33611223344')], total: 1 }))
    await settle()
    expect(bodyRows(statusesTable()!)).toHaveLength(1)
    expect(bodyRows(statusesTable()!)[0][0]).toBe('+33 6 99 88 77 66')
  })

  it('shows a result of the group in the recipient list', async () => {
    const { shown } = show({ results_groups: [group(7)], results_refresh: refreshed([group(7)]) })
    const bar = await screen.findByText('Afficher dans la liste :')
    const buttons = within(bar.parentElement!).getAllByRole('button')
    expect(buttons.map((b) => b.textContent)).toEqual(['Tous les envoyés', 'Remis', 'En attente', 'Échec', 'Ont répondu'])
    await userEvent.click(buttons[3])
    expect(shown).toEqual([{ segment: 'failed', sending: 7 }])
  })
})

describe('replies', () => {
  const openReplies = () => userEvent.click(screen.getByRole('tab', { name: 'Réponses' }))

  it('lists the replies of the selected group, then of every group', async () => {
    const { fake } = show({
      results_groups: [group(7)], results_refresh: refreshed([group(7)]),
      results_replies: (a: Args) =>
        a.group === 7 ? [reply('33611223344', 'Oui, merci')] : [reply('33611223344', 'Oui, merci'), reply('33622334455', 'STOP', { rowId: null })],
    })
    await waitFor(() => expect(refreshButton().disabled).toBe(false))
    await openReplies()
    const table = () => screen.getByRole('region', { name: 'Réponses' }).querySelector('table')!
    await waitFor(() => expect(bodyRows(table())).toEqual([['+33 6 11 22 33 44', 'Agnès', 'Oui, merci', '02/03/2026 12:00']]))
    await userEvent.click(screen.getByRole('button', { name: 'Tous les envois' }))
    await waitFor(() => expect(bodyRows(table())).toHaveLength(2))
    expect(bodyRows(table())[1].slice(1, 3)).toEqual(['(retiré de la liste)', 'STOP'])
    expect(ops(fake, 'results_replies').map((o) => o.args.group)).toEqual([7, null])
    // Each reply's text, the recipient's own words, is kept apart from the page's text.
    expect([...table().querySelectorAll('tbody td [data-source="server"]')].map((e) => e.textContent)).toEqual(['Oui, merci', 'STOP'])
  })

  it('says how replies come when there are none, and offers no copy', async () => {
    show({ results_groups: [group(7)], results_refresh: refreshed([group(7)]) })
    await waitFor(() => expect(refreshButton().disabled).toBe(false))
    await openReplies()
    expect(await screen.findByText(/^Aucune réponse\. Les destinataires ne peuvent répondre/)).toBeTruthy()
    expect((screen.getByRole('button', { name: 'Copier' }) as HTMLButtonElement).disabled).toBe(true)
  })

  it('copies the replies for a spreadsheet, a message on several lines kept on one', async () => {
    const writeText = vi.fn(async (_: string) => {})
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    const { toasts } = show({
      results_groups: [group(7)], results_refresh: refreshed([group(7)]),
      results_replies: [reply('33611223344', 'Oui\r\n\tmerci\n\nà demain'), reply('33622334455', 'Non', { firstValue: 'Bruno' })],
    })
    await waitFor(() => expect(refreshButton().disabled).toBe(false))
    await openReplies()
    const copy = screen.getByRole('button', { name: 'Copier' }) as HTMLButtonElement
    await waitFor(() => expect(copy.disabled).toBe(false))
    await userEvent.click(copy)
    expect(writeText.mock.calls[0][0]).toBe(
      'Numéro\tDestinataire\tMessage\tReçu le\n+33 6 11 22 33 44\tAgnès\tOui merci à demain\t02/03/2026 12:00\n' +
        '+33 6 22 33 44 55\tBruno\tNon\t02/03/2026 12:00',
    )
    expect(toasts.at(-1)).toEqual(['2 réponses copiées : collez-les dans un tableur.', false])
    writeText.mockRejectedValueOnce(new Error('Accès refusé'))
    await userEvent.click(copy)
    await waitFor(() => expect(toasts.at(-1)).toEqual(['Copie impossible : Accès refusé', true]))
  })

  it('drops the replies of an earlier scope that answer late', async () => {
    const first = later<unknown>()
    show({
      results_groups: [group(7)], results_refresh: refreshed([group(7)]),
      results_replies: (a: Args) => (a.group === 7 ? first.promise : [reply('33622334455', 'Tous')]),
    })
    await waitFor(() => expect(refreshButton().disabled).toBe(false))
    await openReplies()
    await userEvent.click(screen.getByRole('button', { name: 'Tous les envois' }))
    await screen.findByText('Tous')
    await act(async () => first.resolve([reply('33611223344', 'Tardive')]))
    await settle()
    expect(screen.queryByText('Tardive')).toBeNull()
  })
})

it('moves between its tabs with the arrow keys', async () => {
  show({ results_groups: [group(7)], results_refresh: refreshed([group(7)]) })
  const statuses = await screen.findByRole('tab', { name: "Statuts de l'envoi" })
  statuses.focus()
  fireEvent.keyDown(statuses, { key: 'ArrowRight' })
  expect(screen.getByRole('tab', { name: 'Réponses' }).getAttribute('aria-selected')).toBe('true')
  expect(document.activeElement?.textContent).toContain('Réponses')
})
