import { signal } from '@preact/signals'
import { render, screen, waitFor, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { describe, expect, it, onTestFinished, vi } from 'vitest'
import { setLanguage } from '../../i18n'
import { setUserTimeZone } from '../../i18n/dates'
import { toast } from '../../state/notifications'
import { installFakeNative, type FakeTable } from '../../test/fakeNative'
import { findRates, historyExportMessage, sortedRates } from './accountLogic'
import { CreditDialog } from './CreditDialog'
import { SendingLogDialog } from './SendingLogDialog'

const frame = { accountKey: 'acc-1', blockLists: signal(null), applyBlockLists: async () => {}, refreshAccount: () => {} }

const user = (fields: Record<string, unknown> = {}) => ({
  CompanyName: 'Mairie de Vals',
  Credits: '1250,5',
  CreditsValidBefore: '2099-12-31',
  Rates: [
    { Country: 'Suisse', CountryCode: 41, Cost: '2' },
    { Country: 'Belgique', CountryCode: '32', Cost: '1,8' },
    { Country: 'Royaume-Uni', CountryCode: 44, Cost: 1.256 },
    { Country: 'France', CountryCode: 33, Cost: 1 },
  ],
  ...fields,
})

function openCredit(operations: FakeTable['operations'], commands?: FakeTable['commands']) {
  const fake = installFakeNative({ operations, commands })
  render(<CreditDialog on={true} onClose={vi.fn()} frame={frame} />)
  return fake
}

const figure = (name: string) => screen.getByText(name).nextElementSibling as HTMLElement
const rateRows = () => screen.getAllByRole('row').slice(1).map((r) => within(r).getAllByRole('cell').map((c) => c.textContent))

describe('the rates found by a search', () => {
  const rates = sortedRates(user().Rates)
  it.each([
    ['', ['Belgique', 'France', 'Royaume-Uni', 'Suisse']],
    ['0044', ['Royaume-Uni']],
    ['+33', ['France']],
    ['0033', ['France']],
    ['3', ['Belgique', 'France']],
    ['  BEL ', ['Belgique']],
    ['uni', ['Royaume-Uni']],
    ['0', []],
    ['Italie', []],
  ])('"%s"', (search, countries) => {
    expect(findRates(rates, search).map((r) => r.country)).toEqual(countries)
  })
})

describe('the credit and rates window', () => {
  it('shows the credit, its validity, the account and the rates in order, numbers given as texts read right', async () => {
    openCredit({ api_user: user() })
    await screen.findByText('Crédit disponible')
    expect(figure('Crédit disponible').textContent).toBe('1\u202f250,5')
    expect(figure("Valable jusqu'au").textContent).toBe('31 décembre 2099')
    expect(figure('Compte').textContent).toBe('Mairie de Vals')
    expect(rateRows()).toEqual([
      ['Belgique', '+32', '1,8'],
      ['France', '+33', '1'],
      ['Royaume-Uni', '+44', '1,26'],
      ['Suisse', '+41', '2'],
    ])
    await userEvent.type(screen.getByRole('searchbox', { name: 'Pays ou indicatif' }), '0044')
    expect(rateRows()).toEqual([['Royaume-Uni', '+44', '1,26']])
    await userEvent.type(screen.getByRole('searchbox'), '9')
    expect(rateRows()).toEqual([['Aucune destination ne correspond.']])
  })

  it("keeps the destinations' names as the account's server writes them, apart from the page's text", async () => {
    setLanguage('en')
    onTestFinished(() => setLanguage('fr'))
    openCredit({ api_user: user() })
    await screen.findByText('Available credit')
    const names = [...document.querySelectorAll('tbody td:first-child')].map((td) => {
      const words = td.querySelector('[data-source="server"]')
      return [td.textContent, words?.textContent]
    })
    expect(names).toEqual(['Belgique', 'France', 'Royaume-Uni', 'Suisse'].map((n) => [n, n]))
  })

  it.each([
    ['no credit and an expired date', { Credits: 0, CreditsValidBefore: '2020-01-31' }, true, true, '31 janvier 2020'],
    ['a credit without a date', { CreditsValidBefore: null, Rates: [] }, false, false, '–'],
  ])('marks %s', async (_, fields, badCredit, badDate, date) => {
    openCredit({ api_user: user(fields) })
    await screen.findByText('Crédit disponible')
    expect(figure('Crédit disponible').className === 'account-bad').toBe(badCredit)
    expect([figure("Valable jusqu'au").textContent, figure("Valable jusqu'au").className === 'account-bad']).toEqual([date, badDate])
  })

  it('says when the account has no rate', async () => {
    openCredit({ api_user: user({ Rates: [] }) })
    await screen.findByText('Aucun tarif sur ce compte.')
  })

  it('keeps the account shown when a new reading fails, with the failure in the error line', async () => {
    openCredit({ api_user: (_, n) => (n === 0 ? user() : new Error('API Plumet injoignable.')) })
    await screen.findByText('Crédit disponible')
    await userEvent.click(screen.getByRole('button', { name: 'Actualiser' }))
    expect((await screen.findByRole('alert')).textContent).toBe('API Plumet injoignable.')
    expect(figure('Crédit disponible').textContent).toBe('1\u202f250,5')
  })

  it('opens the account page to buy credit, a failure being a long toast', async () => {
    const fake = openCredit({ api_user: user() }, { 'plugin:opener|open_url': new Error('Aucun navigateur.') })
    await screen.findByText('Crédit disponible')
    await userEvent.click(screen.getByRole('button', { name: 'Acheter du crédit' }))
    await waitFor(() =>
      expect(toast.value).toMatchObject({
        text: expect.stringMatching(/^Impossible d'ouvrir le navigateur : Aucun navigateur\.\nAdresse à ouvrir vous-même : https:\/\/\S+$/),
        long: true,
      }),
    )
    expect(fake.sent.some((s) => s.cmd === 'plugin:opener|open_url')).toBe(true)
  })
})

const sending = (id: string, fields: Record<string, unknown>) => ({
  SendingId: id, SentOn: null, ScheduledDate: null, Source: 'SOFTWARE', Campaign: '', SampleMessage: 'Bonjour',
  Sender: '', TotalRecipients: 0, TotalCost: 0, ...fields,
})

function openLog(operations: FakeTable['operations'], commands?: FakeTable['commands']) {
  const fake = installFakeNative({ operations, commands })
  render(<SendingLogDialog on={true} onClose={vi.fn()} frame={frame} />)
  const calls = (cmd: string) => fake.operations.filter((o) => o.cmd === cmd).map((o) => o.args)
  return { fake, calls }
}

const logRows = () =>
  screen.getAllByRole('row').slice(1).map((r) => within(r).queryAllByRole('cell').map((c) => c.textContent))

describe('the sending log', () => {
  const history = {
    data: [
      sending('a1', { SentOn: '2024-05-02 09:15:00', Campaign: 'Relance', Sender: 'MAIRIE', TotalRecipients: '1200', TotalCost: '1300,5' }),
      sending('a2', { ScheduledDate: '2024-05-20T08:00:00Z', Source: 'app', TotalRecipients: 3, TotalCost: 'n/a' }),
      sending('a3', { SentOn: '2024-04-30 18:00:00', Source: 'zapier', TotalRecipients: 10, TotalCost: 12 }),
    ],
  }

  it('lists the period latest first, with the totals, the times in the user\'s zone', async () => {
    setUserTimeZone('Europe/Paris')
    onTestFinished(() => setUserTimeZone(null))
    const { calls } = openLog({ api_history: history })
    await screen.findByRole('table')
    expect(calls('api_history')).toEqual([{ days: 30 }])
    expect(logRows()).toEqual([
      ['20 mai 2024 10:00Appli web · planifié', '(sans nom)Bonjour', 'numéro court', '3', '0'],
      ['2 mai 2024 09:15Logiciel', 'RelanceBonjour', 'MAIRIE', '1\u202f200', '1\u202f300,5'],
      ['30 avr. 2024 18:00zapier', '(sans nom)Bonjour', 'numéro court', '10', '12'],
      ['1\u202f213', '1\u202f312,5'],
    ])
    expect(screen.getAllByRole('rowheader')[0].textContent).toBe('Total (3 envois)')
  })

  it('reads the chosen period, and shows a single sending given as an object', async () => {
    const { calls } = openLog({ api_history: (a) => (a.days === 90 ? { data: history.data[0] } : { data: [] }) })
    await screen.findByText('Aucun envoi sur cette période.')
    expect((screen.getByRole('button', { name: 'Exporter le détail…' }) as HTMLButtonElement).disabled).toBe(true)
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Période :' }), '90 derniers jours')
    await screen.findByRole('table')
    expect(calls('api_history')).toEqual([{ days: 30 }, { days: 90 }])
    expect(logRows()).toHaveLength(2)
  })

  it('puts a failed first reading in the error line, a failed refresh in a long toast', async () => {
    openLog({ api_history: (_, n) => (n === 0 ? new Error('Historique indisponible.') : n === 1 ? history : new Error('Toujours rien.')) })
    expect((await screen.findByRole('alert')).textContent).toBe('Historique indisponible.')
    await userEvent.click(screen.getByRole('button', { name: 'Actualiser' }))
    await screen.findByRole('table')
    expect(screen.queryByRole('alert')).toBeNull()
    await userEvent.click(screen.getByRole('button', { name: 'Actualiser' }))
    await waitFor(() => expect(toast.value).toMatchObject({ text: 'Toujours rien.', long: true }))
    expect(logRows()).toHaveLength(4)
  })

  it('exports the detail of twelve months to the workbook chosen', async () => {
    const { calls, fake } = openLog(
      {
        api_history: history,
        api_history_export: { path: '/home/marie/log.xlsx', rows: 1_213, sendings: 3, failed: ['a', 'b', 'c', 'd'], cutCells: 0 },
      },
      { 'plugin:dialog|save': '/home/marie/log' },
    )
    await screen.findByRole('table')
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Période :' }), '12 derniers mois')
    await waitFor(() => expect(calls('api_history')).toHaveLength(2))
    await userEvent.click(screen.getByRole('button', { name: 'Exporter le détail…' }))
    await waitFor(() =>
      expect(toast.value).toMatchObject({
        text: '1\u202f213 lignes exportées pour 3 envois. Détail illisible pour 4 envois : a, b, c….',
        long: true,
      }),
    )
    expect(calls('api_history_export')).toEqual([{ days: 365, spec: { path: '/home/marie/log.xlsx', format: 'xlsx' } }])
    const chooser = fake.sent.find((s) => s.cmd === 'plugin:dialog|save')!.args.options as { defaultPath: string }
    expect(chooser.defaultPath).toMatch(/Historique des envois SMS \(12 derniers mois\)\.xlsx$/)
  })

  it('tells an export failure in a long toast, the button back', async () => {
    openLog({ api_history: history, api_history_export: new Error('Fichier verrouillé.') }, { 'plugin:dialog|save': '/tmp/h.xlsx' })
    await screen.findByRole('table')
    await userEvent.click(screen.getByRole('button', { name: 'Exporter le détail…' }))
    await waitFor(() => expect(toast.value).toMatchObject({ text: 'Fichier verrouillé.', long: true }))
    expect((screen.getByRole('button', { name: 'Exporter le détail…' }) as HTMLButtonElement).disabled).toBe(false)
  })
})

describe('the export message', () => {
  it.each([
    ['fr', { rows: 1, sendings: 1, failed: [], cutCells: 0 }, '1 ligne exportée pour 1 envoi.'],
    ['fr', { rows: 5, sendings: 2, failed: ['x (1/2)'], cutCells: 0 }, '5 lignes exportées pour 2 envois. Détail illisible pour 1 envoi : x (1/2).'],
    ['en', { rows: 1_500, sendings: 1, failed: ['a', 'b', 'c'], cutCells: 0 }, '1,500 rows exported for 1 sending. Unreadable detail for 3 sendings: a, b, c.'],
    ['fr', { rows: 2, sendings: 1, failed: [], cutCells: 1 },
      '2 lignes exportées pour 1 envoi. 1 cellule trop longue pour le format XLSX a été coupée à 32\u202f767 caractères.'],
    ['en', { rows: 9, sendings: 2, failed: ['x'], cutCells: 1_200 },
      '9 rows exported for 2 sendings. Unreadable detail for 1 sending: x. 1,200 cells too long for the XLSX format were cut to 32,767 characters.'],
  ] as const)('%s %o', (language, result, text) => {
    setLanguage(language)
    try {
      expect(historyExportMessage({ path: '', ...result, failed: [...result.failed] })).toBe(text)
    } finally {
      setLanguage('fr')
    }
  })
})
