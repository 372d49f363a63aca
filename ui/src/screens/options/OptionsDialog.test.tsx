import { fireEvent, render, screen, waitFor, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { QuestionHost } from '../../components/QuestionHost'
import { setLanguage } from '../../i18n'
import type { AppOptions, DiagnoseResult, OptionsAnswer, Proxy } from '../../model/application'
import { notes } from '../../state/notifications'
import { resetOptionsCache } from '../../state/options'
import { installFakeNative, type Answer } from '../../test/fakeNative'
import { NetworkDialog } from './NetworkDialog'
import { OptionsDialog } from './OptionsDialog'
import { diagnosisReport, proxyPasswordArgument } from './optionsEdit'
import type { OptionsTab } from '../frame/frameView'

const proxy = (fields: Partial<Proxy> = {}): Proxy => ({
  mode: 'system', kind: 'http', host: '', port: 8080, auth: false, username: '', ...fields,
})
const stored = (fields: Partial<AppOptions> = {}, hasProxyPassword = false, logDir: string | null = '/l/logs'): OptionsAnswer => ({
  options: {
    startup: 'home', campaignsFolder: '', autoSaveOnSend: true, anonymize: { enabled: true, months: 12, ask: true },
    diagnosticLog: false, proxy: proxy(), checkUpdates: true, defaultSenders: {}, ...fields,
  },
  hasProxyPassword,
  logDir,
})

function show(tab: OptionsTab, answer: OptionsAnswer | Error, extra: Record<string, Answer> = {}, commands: Record<string, Answer> = {}) {
  const fake = installFakeNative({
    operations: {
      options_get: answer,
      options_set: (args) => ({ options: args.options, hasProxyPassword: false, logDir: null }),
      app_info: { version: '8.0.1', build: 'b', os: 'Debian 12', webview: '2.50', dataDir: null, logDir: null, userAgent: 'UA' },
      ...extra,
    },
    commands,
  })
  const onClose = vi.fn()
  render(
    <>
      <OptionsDialog tab={tab} onClose={onClose} />
      <QuestionHost />
    </>,
  )
  return { fake, onClose }
}

const saved = (fake: ReturnType<typeof installFakeNative>) => fake.operations.find((o) => o.cmd === 'options_set')?.args
const ok = () => userEvent.click(screen.getByRole('button', { name: 'OK' }))

beforeEach(() => resetOptionsCache(stored({ startup: 'new' })))
afterEach(() => {
  resetOptionsCache()
  setLanguage('fr')
})

describe('the proxy password argument', () => {
  it.each<[string, Proxy, string, boolean, string | null]>([
    ['a typed password with manual authentication', proxy({ mode: 'manual', auth: true }), 's3cret', true, 's3cret'],
    ['nothing typed with manual authentication keeps the stored one', proxy({ mode: 'manual', auth: true }), '', true, null],
    ['no authentication deletes a stored password', proxy({ mode: 'manual', auth: false }), 'x', true, ''],
    ['the system proxy deletes a stored password', proxy(), '', true, ''],
    ['the system proxy without a stored password sends none', proxy(), '', false, null],
  ])('%s', (_case, p, typed, hasStored, expected) => {
    expect(proxyPasswordArgument(p, typed, hasStored)).toBe(expected)
  })
})

describe('the options dialog', () => {
  it('reads the options afresh, edits a copy and stores it in one piece on "OK"', async () => {
    const { fake, onClose } = show('general', stored())
    await userEvent.click(await screen.findByRole('radio', { name: 'Rouvrir la dernière campagne' }))
    await userEvent.click(screen.getByRole('checkbox', { name: 'Rechercher une nouvelle version au démarrage' }))
    await userEvent.click(screen.getByRole('tab', { name: 'Avancé' }))
    await userEvent.click(screen.getByRole('checkbox', { name: 'Activer le journal de diagnostic' }))
    await ok()
    await waitFor(() => expect(onClose).toHaveBeenCalledOnce())
    expect(fake.operations[0].cmd).toBe('options_get')
    expect(saved(fake)).toEqual({
      options: { ...stored().options, startup: 'last', checkUpdates: false, diagnosticLog: true },
      proxyPassword: null,
    })
  })

  it('deletes the stored password when a manual proxy with authentication goes back to the system settings', async () => {
    const { fake } = show('connection', stored({ proxy: proxy({ mode: 'manual', host: 'p', auth: true, username: 'u' }) }, true))
    const password = (await screen.findByLabelText('Mot de passe')) as HTMLInputElement
    expect(password.value).toBe('')
    expect(password.placeholder).toBe('(enregistré : laissez vide pour le garder)')
    await userEvent.click(screen.getByRole('radio', { name: 'Utiliser les réglages du système (recommandé)' }))
    await ok()
    await waitFor(() => expect(saved(fake)).toMatchObject({ proxyPassword: '' }))
  })

  it.each([
    ['0', 1],
    ['', 1],
    ['36', 36],
  ])('stores %j typed as the months as %i', async (typed, months) => {
    const { fake } = show('anonymize', stored())
    const field = (await screen.findByRole('spinbutton')) as HTMLInputElement
    fireEvent.input(field, { target: { value: typed } })
    await ok()
    await waitFor(() => expect((saved(fake)!.options as AppOptions).anonymize.months).toBe(months))
  })

  it('disables the months and the question while anonymisation is off', async () => {
    show('anonymize', stored({ anonymize: { enabled: false, months: 6, ask: false } }))
    expect(((await screen.findByRole('spinbutton')) as HTMLInputElement).disabled).toBe(true)
    expect((screen.getByRole('checkbox', { name: /Poser la question/ }) as HTMLInputElement).disabled).toBe(true)
  })

  it('keeps the dialog and the edits after a refused save, and shows its sentence in the footer', async () => {
    const refusal = 'Indiquez le serveur et le port du proxy.'
    const { onClose } = show('connection', stored(), { options_set: new Error(refusal) })
    await userEvent.click(await screen.findByRole('radio', { name: 'Proxy manuel' }))
    await ok()
    expect((await screen.findByRole('alert')).textContent).toBe(refusal)
    expect(onClose).not.toHaveBeenCalled()
    expect((screen.getByRole('radio', { name: 'Proxy manuel' }) as HTMLInputElement).checked).toBe(true)
  })

  it('shows only the error when the options cannot be read, and "Annuler" stores nothing', async () => {
    const { fake, onClose } = show('general', new Error('Réglages illisibles.'))
    expect((await screen.findByRole('alert')).textContent).toBe('Réglages illisibles.')
    expect(screen.queryByRole('tablist')).toBeNull()
    expect((screen.getByRole('button', { name: 'OK' }) as HTMLButtonElement).disabled).toBe(true)
    await userEvent.click(screen.getByRole('button', { name: 'Annuler' }))
    expect(onClose).toHaveBeenCalledOnce()
    expect(saved(fake)).toBeUndefined()
  })

  it('clears the recent campaigns at once after the confirmation', async () => {
    const { fake } = show('general', stored(), { recents_clear: null })
    await userEvent.click(await screen.findByRole('button', { name: 'Effacer la liste des campagnes récentes…' }))
    const question = await screen.findByRole('alertdialog', { name: 'Campagnes récentes' })
    await userEvent.click(within(question).getByRole('button', { name: 'Effacer' }))
    await waitFor(() => expect(notes.value[0]?.text).toBe('Liste des campagnes récentes effacée.'))
    expect(fake.operations.map((o) => o.cmd)).toEqual(['options_get', 'recents_clear'])
  })

  it('chooses and removes the campaigns folder', async () => {
    const { fake } = show('general', stored(), {}, { 'plugin:dialog|open': '/home/marie/Campagnes' })
    await userEvent.click(await screen.findByRole('button', { name: 'Choisir…' }))
    expect(((await screen.findByDisplayValue('/home/marie/Campagnes')) as HTMLInputElement).readOnly).toBe(true)
    await userEvent.click(screen.getByRole('button', { name: 'Retirer' }))
    expect(screen.queryByRole('button', { name: 'Retirer' })).toBeNull()
    await ok()
    await waitFor(() => expect((saved(fake)!.options as AppOptions).campaignsFolder).toBe(''))
  })

  it('reveals the log folder, and cannot without one', async () => {
    const { fake } = show('advanced', stored(), {}, { 'plugin:opener|reveal_item_in_dir': null })
    await userEvent.click(await screen.findByRole('button', { name: 'Ouvrir le dossier du journal' }))
    await waitFor(() => expect(fake.sent.at(-1)).toEqual({ cmd: 'plugin:opener|reveal_item_in_dir', args: { paths: ['/l/logs'] } }))
  })
})

describe('the network diagnosis', () => {
  const rows: DiagnoseResult[] = [
    { name: 'Compte Corvane (connexion)', url: 'https://compte.corvane.example/.well-known/jwks.json', ok: true, ms: 42, message: 'HTTP 200' },
    { name: 'API Plumet', url: 'https://api.corvane.example/doc/', ok: false, ms: null, message: 'Délai dépassé.' },
  ]

  it('tries the servers with the proxy as edited, and clears its rows when the proxy changes', async () => {
    const { fake } = show('connection', stored(), { network_diagnose: rows })
    await userEvent.click(await screen.findByRole('radio', { name: 'Proxy manuel' }))
    await userEvent.type(screen.getByLabelText('Serveur'), 'proxy.local')
    await userEvent.click(screen.getByRole('button', { name: 'Lancer le diagnostic' }))
    expect(await screen.findByText('Délai dépassé.')).toBeTruthy()
    expect(screen.getByText(/· 42 ms/)).toBeTruthy()
    expect(screen.getByText(/transmettez le rapport à votre service informatique/)).toBeTruthy()
    expect(fake.operations.find((o) => o.cmd === 'network_diagnose')!.args).toEqual({
      proxy: proxy({ mode: 'manual', host: 'proxy.local' }),
      targets: [
        { name: 'Compte Corvane (connexion)', url: 'https://compte.corvane.example/.well-known/jwks.json' },
        { name: 'API Plumet', url: 'https://api.corvane.example/doc/' },
        { name: 'Mises à jour', url: 'https://outils.corvane.example/desktop/plumet/latest.json' },
      ],
      callbackPort: 47822,
    })
    fireEvent.input(screen.getByLabelText('Port'), { target: { value: '3128' } })
    await waitFor(() => expect(screen.queryByText('Délai dépassé.')).toBeNull())
    expect(screen.queryByRole('button', { name: 'Copier le rapport' })).toBeNull()
    expect(saved(fake)).toBeUndefined()
  })

  it('copies the report, and shows a clipboard refusal in the dialog', async () => {
    const writeText = vi.fn(async (_text: string) => {})
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } })
    show('connection', stored(), { network_diagnose: rows })
    await userEvent.click(await screen.findByRole('button', { name: 'Lancer le diagnostic' }))
    await userEvent.click(await screen.findByRole('button', { name: 'Copier le rapport' }))
    expect(await screen.findByRole('button', { name: 'Rapport copié' })).toBeTruthy()
    expect(writeText.mock.calls[0][0].split('\n').slice(1, 3)).toEqual(['Système : Debian 12', 'Proxy : réglages du système'])
    writeText.mockRejectedValueOnce(new Error('Accès au presse-papiers refusé.'))
    await userEvent.click(screen.getByRole('button', { name: 'Rapport copié' }))
    expect((await screen.findByRole('alert')).textContent).toBe('Accès au presse-papiers refusé.')
  })

  it('words the report line by line', () => {
    const at = new Date(2026, 11, 16, 10, 5)
    const report = diagnosisReport(rows, proxy({ mode: 'manual', kind: 'socks5', host: 'p.local', port: 1080 }), null, at)
    expect(report.split('\n')).toEqual([
      'Plumet Desktop 8.0.1 (20261129104513)',
      'Système : –',
      'Proxy : proxy manuel socks5 p.local:1080',
      'Diagnostic du 16/12/2026 10:05',
      '',
      '✓ Compte Corvane (connexion) : https://compte.corvane.example/.well-known/jwks.json (42 ms) : HTTP 200',
      '✗ API Plumet : https://api.corvane.example/doc/ : Délai dépassé.',
    ])
  })
  it('groups the digits of a slow answer\'s time, in the dialog and in the report', async () => {
    const slow = [{ ...rows[0], ms: 12345 }]
    show('connection', stored(), { network_diagnose: slow })
    await userEvent.click(await screen.findByRole('button', { name: 'Lancer le diagnostic' }))
    expect((await screen.findByText(/· 12.345 ms/)).textContent).toContain('· 12\u202f345 ms')
    expect(diagnosisReport(slow, proxy({}), null).split('\n').at(-1)).toContain('(12\u202f345 ms)')
    setLanguage('en')
    expect(diagnosisReport(slow, proxy({}), null).split('\n').at(-1)).toContain('(12,345 ms)')
  })
  it('words the report in English without a French space before the colons', () => {
    setLanguage('en')
    const report = diagnosisReport(rows, proxy({ mode: 'manual', kind: 'socks5', host: 'p.local', port: 1080 }), null)
    expect(report.split('\n').filter((l) => / [:;!?]/.test(l))).toEqual([])
    expect(report.split('\n').at(-1)).toBe('✗ API Plumet: https://api.corvane.example/doc/: Délai dépassé.')
  })
})

it('the network dialog stores the proxy alone over the stored options', async () => {
  const fake = installFakeNative({
    operations: {
      options_get: stored({ startup: 'last', checkUpdates: false }, true),
      options_set: (args) => ({ options: args.options, hasProxyPassword: false, logDir: null }),
      app_info: new Error('x'),
    },
  })
  const onClose = vi.fn()
  render(<NetworkDialog onClose={onClose} />)
  await userEvent.click(await screen.findByRole('radio', { name: 'Connexion directe, sans proxy' }))
  await userEvent.click(screen.getByRole('button', { name: 'Enregistrer' }))
  await waitFor(() => expect(onClose).toHaveBeenCalledOnce())
  expect(saved(fake)).toEqual({
    options: { ...stored({ startup: 'last', checkUpdates: false }).options, proxy: proxy({ mode: 'direct' }) },
    proxyPassword: '',
  })
})
