import { render, screen, waitFor } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { App, resetAppStart } from '../../app'
import { currentLanguage, setLanguage } from '../../i18n'
import { userTimeZone } from '../../i18n/dates'
import { resetDocumentState } from '../../state/document'
import { resetOptionsCache } from '../../state/options'
import { autoStart, restoreError, session, signInState } from '../../state/session'
import { installFakeNative, type Answer } from '../../test/fakeNative'
import { docInfo, profile } from '../../test/fixtures'

const frameOperations: Record<string, Answer> = {
  legacy_status: { notice: false, rollback: false },
  options_get: { options: { startup: 'new' } },
  work_orphans: [],
  doc_new: docInfo({ fileName: 'Ma campagne.plumet' }),
  api_user: { Credits: 1, Rates: [] },
  lists_status: [],
  lists_sync: { status: [] },
  blocks_refresh: { changed: false },
  steps: {},
  send_progress: null,
  doc_close: null,
}

function native(commands: Record<string, Answer>) {
  return installFakeNative({
    commands: { launch_take: [], 'plugin:window|set_title': null, auth_logout: null, auth_cancel: null, ...commands },
    operations: frameOperations,
  })
}

const signInButton = () => screen.findByRole('button', { name: /Se connecter avec mon compte Corvane/ })

beforeEach(() => {
  resetDocumentState()
  resetAppStart()
  resetOptionsCache()
  session.value = null
  restoreError.value = null
  autoStart.value = false
  signInState.value = { kind: 'idle' }
})
afterEach(() => setLanguage('fr'))

describe('restore at start', () => {
  it('shows the plain sign-in screen when no session is stored', async () => {
    const fake = native({ auth_restore: null })
    render(<App />)
    await signInButton()
    expect(screen.queryByRole('alert')).toBeNull()
    expect(fake.sent.find((c) => c.cmd === 'auth_restore')!.args.config).toMatchObject({ clientId: 'plumet-desktop' })
    expect(screen.getByText('Build : 20261129104513')).toBeTruthy()
  })

  it('shows a failed restore with "Réessayer", which restores again into the frame', async () => {
    native({ auth_restore: (_a, n) => (n === 0 ? new Error('Trousseau verrouillé.') : profile()) })
    render(<App />)
    expect((await screen.findByRole('alert')).textContent).toBe('Trousseau verrouillé.')
    expect(screen.getByRole('button', { name: 'Se reconnecter dans le navigateur' })).toBeTruthy()
    await userEvent.click(screen.getByRole('button', { name: 'Réessayer' }))
    await screen.findByText('Ma campagne.plumet')
  })

  it.each([
    ['en-GB', 'en'],
    [null, 'fr'],
  ])('a profile whose locale is %s draws the frame in %s, in the profile time zone', async (locale, language) => {
    native({ auth_restore: profile({ locale, timezone: 'America/Montreal' }) })
    render(<App />)
    await screen.findByText('Ma campagne.plumet')
    expect(currentLanguage()).toBe(language)
    expect(userTimeZone()).toBe('America/Montreal')
    expect(screen.getByRole('button', { name: language === 'en' ? 'Notifications' : 'Notifications' })).toBeTruthy()
  })
})

it('keeps the campaign when the language changes: the frame is drawn anew without starting again', async () => {
  const fake = native({ auth_restore: profile() })
  render(<App />)
  await screen.findByText('Ma campagne.plumet')
  setLanguage('en')
  await screen.findByRole('tab', { name: 'Account' })
  expect(screen.getByText('Ma campagne.plumet')).toBeTruthy()
  expect(fake.operations.filter((o) => o.cmd === 'doc_new')).toHaveLength(1)
})

describe('signing in', () => {
  it('waits with the account service host named, and cancels with "Annuler"', async () => {
    let finish: (v: unknown) => void = () => {}
    const fake = native({
      auth_restore: null,
      auth_login: () => new Promise((_ok, fail) => (finish = fail)),
      auth_cancel: () => (finish(new Error('Connexion annulée.')), null),
    })
    render(<App />)
    await userEvent.click(await signInButton())
    await screen.findByText('Terminez la connexion dans votre navigateur')
    expect(screen.getByText(/^Une page compte\.corvane\.example vient de s'ouvrir/)).toBeTruthy()
    await userEvent.click(screen.getByRole('button', { name: 'Annuler' }))
    await signInButton()
    expect(screen.queryByRole('alert')).toBeNull()
    expect(fake.sent.map((c) => c.cmd)).toContain('auth_cancel')
  })

  it.each([
    ['the cancellation in French', 'Connexion annulée.', null],
    ['the cancellation in English', 'Sign-in canceled.', null],
    ['any other failure', 'Le navigateur ne peut pas être ouvert.', 'Le navigateur ne peut pas être ouvert.'],
  ])('after %s shows %s', async (_what, text, alert) => {
    native({ auth_restore: null, auth_login: new Error(text) })
    render(<App />)
    await userEvent.click(await signInButton())
    await waitFor(() => expect(signInState.value.kind).not.toBe('waiting'))
    await signInButton()
    expect(screen.queryByRole('alert')?.textContent ?? null).toBe(alert)
  })

  it('opens the browser again without a click after "Changer de compte", and not after "Se déconnecter"', async () => {
    const fake = native({ auth_restore: profile(), auth_login: profile({ technicalId: 'T2', accountName: 'Autre' }) })
    render(<App />)
    await screen.findByText('Ma campagne.plumet')
    const leave = async (item: string) => {
      await userEvent.click(screen.getByRole('tab', { name: 'Compte' }))
      await userEvent.click(await screen.findByRole('button', { name: item }))
    }
    await leave('Se déconnecter')
    await signInButton()
    expect(fake.sent.filter((c) => c.cmd === 'auth_logout')).toHaveLength(1)
    expect(fake.sent.filter((c) => c.cmd === 'auth_login')).toHaveLength(0)

    await userEvent.click(await signInButton())
    await screen.findByText('Ma campagne.plumet')
    await leave('Changer de compte')
    await waitFor(() => expect(fake.sent.filter((c) => c.cmd === 'auth_login')).toHaveLength(2))
    await screen.findByText('Ma campagne.plumet')
    expect(fake.sent.filter((c) => c.cmd === 'auth_logout')).toHaveLength(2)
    expect(fake.operations.filter((o) => o.cmd === 'doc_close')).toHaveLength(2)
  })
})

it('outside the application: no restore, the sign-in buttons disabled and the hint shown', async () => {
  render(<App />)
  const button = (await signInButton()) as HTMLButtonElement
  expect(button.disabled).toBe(true)
  expect(screen.getByText("La connexion SSO n'est disponible que dans l'application installée.")).toBeTruthy()
})
