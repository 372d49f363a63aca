import { fireEvent, render, screen, waitFor, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { beforeEach, describe, expect, it } from 'vitest'
import { QuestionHost } from '../../components/QuestionHost'
import { resetDocumentState, snapshot } from '../../state/document'
import { attachNotes, notes } from '../../state/notifications'
import { resetOptionsCache } from '../../state/options'
import { session, welcomeNoticeShown } from '../../state/session'
import { installFakeNative, type FakeTable } from '../../test/fakeNative'
import { docInfo, profile } from '../../test/fixtures'
import { emptyFinder } from '../../model/view'
import { Frame, routeFix } from './Frame'

function native(extra: FakeTable = {}) {
  return installFakeNative({
    commands: { launch_take: [], 'plugin:window|set_title': null, update_check: null, ...extra.commands },
    operations: {
      options_get: { options: { startup: 'home', checkUpdates: true, defaultSenders: {} }, hasProxyPassword: false, logDir: null },
      legacy_status: { notice: false, rollback: false },
      work_orphans: [],
      doc_new: docInfo(),
      api_user: { Credits: 10, Rates: [], CompanyName: 'Mairie de Vals' },
      lists_status: [],
      lists_sync: { status: [] },
      blocks_refresh: { changed: false },
      steps: new Error('Opération inconnue : steps'),
      send_progress: null,
      recents_list: [],
      api_scheduled: [],
      app_info: new Error('x'),
      ...extra.operations,
    },
  })
}

function showFrame() {
  return render(
    <>
      <Frame profile={profile()} />
      <QuestionHost />
    </>,
  )
}

const ops = (fake: ReturnType<typeof native>, name: string) => fake.operations.filter((o) => o.cmd === name)

beforeEach(() => {
  resetDocumentState()
  localStorage.clear()
  resetOptionsCache()
  attachNotes('T1')
  session.value = null
  welcomeNoticeShown.value = false
})

describe('start-up', () => {
  it('shows the home screen over the fresh campaign when asked, and checks for an update silently', async () => {
    const fake = native()
    showFrame()
    expect(await screen.findByText('Bienvenue !')).toBeTruthy()
    await waitFor(() => expect(fake.sent.map((c) => c.cmd)).toContain('update_check'))
    await userEvent.click(screen.getByRole('button', { name: /^Nouvelle campagne/ }))
    expect(await screen.findByRole('navigation', { name: 'Étapes de la campagne' })).toBeTruthy()
    expect(ops(fake, 'doc_new')).toHaveLength(1)
  })

  it('shows the welcome notice once, and no update check when the option is off', async () => {
    const fake = native({
      operations: {
        options_get: { options: { startup: 'new', checkUpdates: false }, hasProxyPassword: false, logDir: null },
        legacy_status: { notice: true, rollback: true },
      },
    })
    const { unmount } = showFrame()
    expect(await screen.findByRole('dialog', { name: 'Bienvenue dans le nouvel Plumet' })).toBeTruthy()
    await userEvent.click(screen.getByRole('button', { name: "C'est noté" }))
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    await userEvent.click(screen.getByRole('tab', { name: 'Assistance' }))
    expect(screen.getByRole('button', { name: 'Ancienne version' })).toBeTruthy()
    expect(fake.sent.map((c) => c.cmd)).not.toContain('update_check')
    unmount()
    resetDocumentState()
    resetOptionsCache()
    native({ operations: { legacy_status: { notice: true, rollback: false } } })
    showFrame()
    await screen.findByText('Bienvenue !')
    expect(screen.queryByRole('dialog')).toBeNull()
  })
})

describe('the backstage', () => {
  it('goes home without a new campaign from an untitled, clean and empty one, and closes on Escape', async () => {
    const fake = native({ operations: { options_get: { options: { startup: 'new' } } } })
    showFrame()
    await screen.findByRole('navigation', { name: 'Étapes de la campagne' })
    await userEvent.click(screen.getByRole('button', { name: 'Fichier' }))
    const backstage = await screen.findByRole('region', { name: 'Fichier' })
    await userEvent.click(within(backstage).getByRole('button', { name: 'Accueil' }))
    expect(await screen.findByText('Bienvenue !')).toBeTruthy()
    expect(screen.queryByRole('region', { name: 'Fichier' })).toBeNull()
    expect(ops(fake, 'doc_new')).toHaveLength(1)
    // The saves are off on the home screen, in the backstage as in the ribbon.
    await userEvent.click(screen.getByRole('button', { name: 'Fichier' }))
    const again = await screen.findByRole('region', { name: 'Fichier' })
    expect((within(again).getByRole('button', { name: 'Enregistrer' }) as HTMLButtonElement).disabled).toBe(true)
    fireEvent.keyDown(document.body, { key: 'Escape' })
    await waitFor(() => expect(screen.queryByRole('region', { name: 'Fichier' })).toBeNull())
  })

  it('gives the keyboard the home screen\'s first tile once the campaign is closed', async () => {
    native({ operations: { options_get: { options: { startup: 'new' } } } })
    showFrame()
    await screen.findByRole('navigation', { name: 'Étapes de la campagne' })
    await userEvent.click(screen.getByRole('button', { name: 'Fichier' }))
    await userEvent.click(within(await screen.findByRole('region', { name: 'Fichier' })).getByRole('button', { name: 'Accueil' }))
    await screen.findByText('Bienvenue !')
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: /^Nouvelle campagne/ })))
  })

  it('closes a campaign with recipients for the home screen under a fresh one', async () => {
    const withRows = docInfo({ fileName: 'Relance.plumet', path: '/c/Relance.plumet', counts: { total: 3, ok: 3, invalid: 0, duplicate: 0, blacklist: 0, bouncelist: 0, filtered: 0 } })
    const fake = native({ operations: { options_get: { options: { startup: 'new' } }, doc_new: (_a, n) => (n === 0 ? withRows : docInfo()) } })
    showFrame()
    await screen.findByText('Relance.plumet')
    await userEvent.click(screen.getByRole('button', { name: 'Fichier' }))
    await userEvent.click(within(await screen.findByRole('region', { name: 'Fichier' })).getByRole('button', { name: 'Accueil' }))
    expect(await screen.findByText('Bienvenue !')).toBeTruthy()
    expect(ops(fake, 'doc_new')).toHaveLength(2)
    expect(snapshot.value?.fileName).toBe('Sans titre.plumet')
  })
})

describe('the fix routing', () => {
  it('shows the invalid rows of the list, keeping the sort, on the recipients page', async () => {
    const sorted = docInfo({ view: { search: 'x', state: null, highlight: 2, sortBy: 'phone', sortAsc: false, finder: null } })
    const fake = native({ operations: { options_get: { options: { startup: 'new' } }, doc_new: sorted, view_set: docInfo() } })
    showFrame()
    const nav = await screen.findByRole('navigation', { name: 'Étapes de la campagne' })
    await userEvent.click(within(nav).getByRole('button', { name: 'Message' }))
    routeFix('invalid')
    await waitFor(() => expect(within(nav).getByRole('button', { name: /Destinataires du message/ }).getAttribute('aria-current')).toBe('page'))
    expect(ops(fake, 'view_set')[0].args).toEqual({
      spec: { search: '', state: 'invalid', highlight: null, sortBy: 'phone', sortAsc: false, finder: null },
    })
    routeFix('page:nowhere')
    routeFix('page:results')
    await waitFor(() => expect(within(nav).getByRole('button', { name: /Résultats et réponses/ }).getAttribute('aria-current')).toBe('page'))
  })

  it('shows a result of a sending in the list from the Results step: the search cleared but for it, the sort kept', async () => {
    const sorted = docInfo({
      hasSendings: true, view: { search: 'x', state: 'ok', highlight: 2, sortBy: 'phone', sortAsc: false, finder: null },
    })
    const group = {
      groupId: 4, campaignName: 'Relance', requestedAt: '2026-03-02T09:00:00Z', scheduledFor: null, batches: 1, statusesAt: null,
      counts: { sent: 2, delivered: 1, pending: 0, failed: 1, unknown: 0, replies: 0, repliers: 0, cost: 0.1 },
    }
    const fake = native({
      operations: {
        options_get: { options: { startup: 'new' } }, doc_new: sorted, view_set: docInfo(), view_rows: [], view_ids: [],
        results_groups: [group], results_refresh: { info: sorted, groups: [group], replies: 0, errors: [] },
        results_details: { rows: [], total: 0 },
      },
    })
    showFrame()
    const nav = await screen.findByRole('navigation', { name: 'Étapes de la campagne' })
    await userEvent.click(within(nav).getByRole('button', { name: /Résultats et réponses/ }))
    const shows = await screen.findByText('Afficher dans la liste :')
    await userEvent.click(within(shows.parentElement!).getByRole('button', { name: 'Échec' }))
    await waitFor(() => expect(within(nav).getByRole('button', { name: /Destinataires du message/ }).getAttribute('aria-current')).toBe('page'))
    expect(ops(fake, 'view_set')[0].args).toEqual({
      spec: {
        search: '', state: null, highlight: null, sortBy: 'phone', sortAsc: false,
        finder: { ...emptyFinder, results: { segment: 'failed', sending: 4 } },
      },
    })
  })

  it('goes to the step of a shown element and focuses its field once it is drawn', async () => {
    native({ operations: { options_get: { options: { startup: 'new' } } } })
    showFrame()
    const nav = await screen.findByRole('navigation', { name: 'Étapes de la campagne' })
    routeFix('show:filters')
    await waitFor(() => expect(within(nav).getByRole('button', { name: /^Filtres/ }).getAttribute('aria-current')).toBe('page'))
    const late = document.createElement('div')
    late.dataset.show = 'filters'
    const field = document.createElement('textarea')
    late.append(field)
    setTimeout(() => document.body.append(late), 120)
    await waitFor(() => expect(document.activeElement).toBe(field))
    expect(late.classList.contains('show-mark')).toBe(true)
    late.remove()
  })

  it('keeps a closed banner hidden until the points of its page change', async () => {
    const ready = docInfo({
      counts: { total: 3, ok: 3, invalid: 0, duplicate: 0, blacklist: 0, bouncelist: 0, filtered: 0 },
      message: { ...docInfo().message, text: 'Bonjour' },
    })
    const p = (id: string) => ({ step: 'message', id, status: 'warn', summary: `Point ${id}`, fix: null, show: null })
    const digest = (ids: string[]) => ({ total: 3, points: ids.map(p), selected: 3, lastSent: null, nextScheduled: null, upcoming: 0 })
    native({
      operations: {
        options_get: { options: { startup: 'new' } },
        doc_new: ready,
        view_set: ready,
        steps: (_a, n) => digest(n === 0 ? ['a'] : ['a', 'b']),
      },
    })
    showFrame()
    const nav = await screen.findByRole('navigation', { name: 'Étapes de la campagne' })
    await userEvent.click(within(nav).getByRole('button', { name: /^Message/ }))
    expect(await screen.findByText('Point a')).toBeTruthy()
    await userEvent.click(screen.getByRole('button', { name: "Masquer jusqu'au prochain point" }))
    expect(screen.queryByText('Point a')).toBeNull()
    routeFix('invalid')
    await userEvent.click(within(nav).getByRole('button', { name: /^Message/ }))
    expect(await screen.findByRole('button', { name: '+ 1 autre point' })).toBeTruthy()
  })
})

describe('the import wizard', () => {
  it('opens from the recipients page, and its rows installed bring the block lists and the notification with its way to the invalid numbers', async () => {
    const imported = docInfo({ counts: { total: 3, ok: 2, invalid: 1, duplicate: 0, blacklist: 0, bouncelist: 0, filtered: 0 }, viewLen: 3 })
    const fake = native({
      operations: {
        options_get: { options: { startup: 'new' } },
        import_preview: {
          headers: ['Téléphone'], sample: [['0612345678']], totalRows: 3, mapping: [{ kind: 'phone' }], header: false,
          delimiter: null, encoding: null, sheets: [], sheet: null, phonesOnly: true,
        },
        import_commit: { info: imported, report: { added: 3, invalid: 1, duplicate: 0, zeroAdded: 0, newColumns: [], skippedEmpty: 0 } },
        view_rows: [], view_ids: [],
      },
    })
    showFrame()
    await userEvent.click(await screen.findByRole('button', { name: 'Importer des destinataires' }))
    const wizard = await screen.findByRole('dialog', { name: 'Importer des destinataires' })
    await userEvent.click(within(wizard).getByRole('button', { name: 'Copier / coller' }))
    fireEvent.input(within(wizard).getByRole('textbox', { name: 'Collez vos données' }), { target: { value: '06 12 34 56 78' } })
    await userEvent.click(within(wizard).getByRole('button', { name: 'Suivant' }))
    await userEvent.click(await within(wizard).findByRole('button', { name: 'Importer' }))
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    expect(snapshot.value).toEqual(imported)
    await waitFor(() => expect(ops(fake, 'blocks_refresh').length).toBeGreaterThan(1))
    expect(notes.value[0]).toMatchObject({
      text: '3 destinataires importés, 1 numéro invalide.', important: true, action: { label: 'Voir le numéro invalide', fix: 'invalid' },
    })
    // The keyboard goes on in the rows just imported.
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('grid')))
  })

  it('is the next thing the keyboard reaches after a new campaign', async () => {
    native({ operations: { options_get: { options: { startup: 'new' } } } })
    showFrame()
    await screen.findByRole('button', { name: 'Importer des destinataires' })
    fireEvent.keyDown(document.body, { key: 'n', ctrlKey: true })
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Importer des destinataires' })))
  })

  it('is the next thing the keyboard reaches after "Nouvelle campagne" on the home screen', async () => {
    native()
    showFrame()
    const tile = await screen.findByRole('button', { name: /^Nouvelle campagne/ })
    tile.focus()
    await userEvent.keyboard('{Enter}')
    await screen.findByRole('navigation', { name: 'Étapes de la campagne' })
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Importer des destinataires' })))
  })
})

describe('the account windows', () => {
  const lists = (stop: number) => [
    { kind: 'blacklist', count: stop, syncedAt: '2024-03-05T09:30:00Z', error: null },
    { kind: 'bouncelist', count: 1, syncedAt: '2024-03-05T09:30:00Z', error: null },
  ]
  const entry = { msisdn: '33612345678', display: '+33 6 12 34 56 78', country: 'FR', addedAt: null, source: 'manual' }
  const accountNative = () =>
    native({
      operations: {
        options_get: { options: { startup: 'new', checkUpdates: false }, hasProxyPassword: false, logDir: null },
        lists_status: lists(3),
        lists_sync: { status: lists(3), done: true },
        lists_page: (a) => (a.kind === 'blacklist' ? { total: 1, entries: [entry] } : { total: 0, entries: [] }),
        lists_progress: null,
        lists_remove: { status: lists(2), count: 1, rejected: [], backup: null },
        api_history: { data: [] },
      },
    })

  it.each([
    ['Crédit et tarifs', 'Crédit et tarifs', 'Crédit disponible'],
    ['Journal des envois', 'Journal des envois', 'Aucun envoi sur cette période.'],
    ['Désabonnés (STOP)', 'Listes du compte', '+33 6 12 34 56 78'],
    ['NPAI', 'Listes du compte', 'Liste vide.'],
  ])('the ribbon\'s "%s" opens its window', async (command, title, shown) => {
    accountNative()
    showFrame()
    await screen.findByRole('navigation', { name: 'Étapes de la campagne' })
    await userEvent.click(screen.getByRole('tab', { name: 'Compte' }))
    await userEvent.click(screen.getByRole('button', { name: command }))
    const window = await screen.findByRole('dialog', { name: title })
    await within(window).findByText(shown)
  })

  it('opens the lists from the status bar, and shows their counts as a removal changes them', async () => {
    const fake = accountNative()
    showFrame()
    const counts = await screen.findByRole('button', { name: 'STOP : 3 · NPAI : 1' })
    await userEvent.click(counts)
    const window = await screen.findByRole('dialog', { name: 'Listes du compte' })
    expect(within(window).getByRole('tab', { name: 'Désabonnés (STOP) (3)' }).getAttribute('aria-selected')).toBe('true')
    await userEvent.click(await within(window).findByRole('checkbox', { name: 'Sélectionner +33 6 12 34 56 78' }))
    await userEvent.click(within(window).getByRole('button', { name: 'Retirer (1)' }))
    await userEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Retirer' }))
    await screen.findByRole('button', { name: 'STOP : 2 · NPAI : 1' })
    await waitFor(() => expect(ops(fake, 'blocks_refresh').length).toBeGreaterThan(1))
  })
})
