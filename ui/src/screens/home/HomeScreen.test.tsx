import { render, screen, waitFor, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { setUserTimeZone } from '../../i18n/dates'
import type { RecentItem, RecentSummary } from '../../model/application'
import { notes } from '../../state/notifications'
import { installFakeNative, type FakeTable } from '../../test/fakeNative'
import { profile } from '../../test/fixtures'
import { HomeScreen, type HomeScreenProps } from './HomeScreen'
import { recentStatus } from './recentStatus'

beforeAll(() => setUserTimeZone('Europe/Paris'))
afterAll(() => setUserTimeZone(null))

const recent = (name: string, exists = true): RecentItem => ({
  path: `/c/${name}`, fileName: name, folder: '/c', openedAt: '2026-12-01T10:00:00Z', exists,
})
const summary = (path: string, fields: Partial<RecentSummary> = {}): RecentSummary => ({
  path, recipients: 12, hasMessage: false, nextScheduled: null, upcoming: 0, lastSent: null, modifiedAt: null, ...fields,
})
const appInfo = { version: '8.0.1', build: 'b7', os: 'Debian 12', webview: '2.50', dataDir: '/d', logDir: null, userAgent: 'UA' }

function show(table: FakeTable['operations'], props: Partial<HomeScreenProps> = {}) {
  const fake = installFakeNative({ operations: { app_info: appInfo, recents_list: [], api_scheduled: [], ...table } })
  const all: HomeScreenProps = {
    profile: profile(), accountName: 'Mairie de Vals', credit: null, showWorkspace: vi.fn(), chooseAndOpen: vi.fn(),
    openCampaign: vi.fn(), openBackstage: vi.fn(), openScheduled: vi.fn(), ...props,
  }
  render(<HomeScreen {...all} />)
  return { fake, props: all }
}

describe('recentStatus', () => {
  const entry = recent('A.plumet')
  it.each<[string, RecentItem, RecentSummary | undefined, string | null, string]>([
    ['a missing file', recent('A.plumet', false), undefined, 'Introuvable', 'Fichier déplacé ou supprimé'],
    ['no summary', entry, undefined, null, 'Ouverte le 1 déc. 2026'],
    ['a planned sending', entry, summary('', { nextScheduled: '2026-12-24T08:30:00Z', lastSent: '2026-11-01T00:00:00Z' }), 'Planifiée', '24 déc. 2026, 09:30 · 12 destinataires'],
    ['a past sending', entry, summary('', { lastSent: '2026-11-02T09:00:00Z', recipients: 1 }), 'Envoyée', 'Le 2 nov. 2026 · 1 destinataire'],
    ['an empty list', entry, summary('', { recipients: 0, hasMessage: true, modifiedAt: '2026-11-05T09:00:00Z' }), 'À préparer', 'Liste à importer · modifiée le 5 nov. 2026'],
    ['a message ready', entry, summary('', { hasMessage: true }), 'Brouillon', 'Pas encore envoyée · 12 destinataires'],
    ['no message yet', entry, summary(''), 'À préparer', 'Message à terminer · 12 destinataires'],
  ])('for %s', (_case, e, s, tag, line) => {
    const status = recentStatus(e, s)
    expect([status.tag, status.line]).toEqual([tag, line])
  })
})

describe('the home screen', () => {
  it('greets the account, lists six recents without their ending, and asks summaries only for existing files', async () => {
    const list = [recent('Gone.plumet', false), recent('Relance.PLUMET'), ...['c', 'd', 'e', 'f', 'g'].map((n) => recent(`${n}.plumet`))]
    const { fake, props } = show({
      recents_list: list,
      recents_summary: (args) => (args.paths as string[]).map((p) => summary(p, { hasMessage: true })),
    })
    expect(screen.getByText('Compte : Mairie de Vals (marie@example.org)')).toBeTruthy()
    const card = screen.getByRole('region', { name: 'Reprendre où vous en étiez' })
    const gone = await within(card).findByRole('button', { name: /Gone/ })
    expect((gone as HTMLButtonElement).disabled).toBe(true)
    expect(gone.textContent).toContain('Introuvable')
    expect(within(card).getAllByRole('listitem').map((li) => li.querySelector('strong')!.textContent)).toEqual([
      'Gone', 'Relance', 'c', 'd', 'e', 'f',
    ])
    await waitFor(() => expect(within(card).getAllByText('Brouillon')).toHaveLength(5))
    expect(fake.operations.find((o) => o.cmd === 'recents_summary')!.args).toEqual({
      paths: ['/c/Relance.PLUMET', '/c/c.plumet', '/c/d.plumet', '/c/e.plumet', '/c/f.plumet'],
    })
    await userEvent.click(within(card).getByRole('button', { name: /^Relance/ }))
    expect(props.openCampaign).toHaveBeenCalledWith('/c/Relance.PLUMET')
  })

  it('shows four of five planned sendings and offers all of them', async () => {
    const sendings = [1, 2, 3, 4, 5].map((i) => ({
      SendingId: i, Campaign: i === 2 ? '' : `Envoi ${i}`, Message: `Texte ${i}`, NbSMS: i, ScheduledDateTime: `2026-12-2${i}T09:00:00Z`,
    }))
    const { props } = show({ api_scheduled: sendings })
    const card = screen.getByRole('region', { name: 'Envois planifiés' })
    await within(card).findByText('Envoi 1')
    expect(within(card).getAllByRole('listitem')).toHaveLength(4)
    expect(within(card).getByText('Texte 2')).toBeTruthy()
    expect(within(card).getByText('21 déc. 2026, 10:00 · 1 SMS')).toBeTruthy()
    await userEvent.click(within(card).getByRole('button', { name: 'Voir les 5 envois planifiés' }))
    expect(props.openScheduled).toHaveBeenCalledOnce()
    // The campaign's name, or the message, as the account's server holds them: kept apart from the page's text.
    expect([...card.querySelectorAll('li strong')].map((s) => s.closest('[data-source="server"]')?.textContent)).toEqual(
      ['Envoi 1', 'Texte 2', 'Envoi 3', 'Envoi 4'],
    )
  })

  it('writes the count of many planned sendings with its digits grouped', async () => {
    const sendings = Array.from({ length: 1234 }, (_, i) => ({
      SendingId: i, Campaign: `Envoi ${i}`, Message: 'Texte', NbSMS: 1, ScheduledDateTime: '2026-12-21T09:00:00Z',
    }))
    show({ api_scheduled: sendings })
    const card = screen.getByRole('region', { name: 'Envois planifiés' })
    expect(await within(card).findByRole('button', { name: 'Voir les 1\u202f234 envois planifiés' })).toBeTruthy()
  })

  it('says why the planned sendings are not shown, and that there are no recents', async () => {
    show({ api_scheduled: new Error('Délai dépassé.'), recents_list: new Error('Lecture impossible.') })
    expect(await screen.findByText('Envois planifiés non lus : Délai dépassé.')).toBeTruthy()
    expect(await screen.findByText('Vos campagnes récentes apparaîtront ici.')).toBeTruthy()
  })

  it('reveals the campaign already open with "Nouvelle campagne", and reports a link that fails to open', async () => {
    const { props, fake } = show({}, { accountName: null })
    expect(screen.getByText('Compte : marie@example.org')).toBeTruthy()
    await userEvent.click(screen.getByRole('button', { name: /^Nouvelle campagne/ }))
    expect(props.showWorkspace).toHaveBeenCalledOnce()
    expect(fake.operations.map((o) => o.cmd)).not.toContain('doc_new')
    installFakeNative({ commands: { 'plugin:opener|open_url': new Error('Aucune application pour ce lien.') } })
    await userEvent.click(screen.getByRole('button', { name: /^Nous appeler/ }))
    await waitFor(() =>
      expect(notes.value[0]).toMatchObject({
        text: expect.stringMatching(/^Impossible d'ouvrir le navigateur : Aucune application pour ce lien\.\nAdresse à ouvrir vous-même : tel:/),
        level: 'error',
      }),
    )
  })
})
