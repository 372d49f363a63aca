import { render, screen, waitFor } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { beforeEach, expect, it } from 'vitest'
import { resetOptionsCache } from '../../state/options'
import { legacyNoticeAtStart, welcomeNoticeShown } from '../../state/session'
import { installFakeNative } from '../../test/fakeNative'
import { SignInScreen } from './SignInScreen'

const options = {
  options: {
    startup: 'home', campaignsFolder: '', autoSaveOnSend: true, anonymize: { enabled: false, months: 12, ask: true },
    diagnosticLog: false, proxy: { mode: 'system', kind: 'http', host: '', port: 0, auth: false, username: '' },
    checkUpdates: true, defaultSenders: {},
  },
  hasProxyPassword: false,
  logDir: null,
}

beforeEach(() => {
  resetOptionsCache()
  legacyNoticeAtStart.value = false
  welcomeNoticeShown.value = false
})

it('opens the network dialog from the sign-in screen', async () => {
  installFakeNative({ operations: { options_get: options, app_info: new Error('x') } })
  render(<SignInScreen />)
  await userEvent.click(screen.getByRole('button', { name: 'Réseau et diagnostic' }))
  expect(await screen.findByRole('dialog', { name: 'Réseau et diagnostic' })).toBeTruthy()
  expect(await screen.findByRole('radio', { name: 'Utiliser les réglages du système (recommandé)' })).toBeTruthy()
  await userEvent.click(screen.getByRole('button', { name: 'Annuler' }))
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
})

it('greets with the welcome notice asked for at the start, without the open button, and only once', async () => {
  const fake = installFakeNative({ operations: { legacy_notice_dismiss: new Error('Écriture impossible.') } })
  legacyNoticeAtStart.value = true
  const { unmount } = render(<SignInScreen />)
  await screen.findByRole('dialog', { name: 'Bienvenue dans le nouvel Plumet' })
  expect(screen.queryByRole('button', { name: 'Ouvrir une ancienne campagne…' })).toBeNull()
  await userEvent.click(screen.getByRole('checkbox', { name: 'Ne plus afficher ce message' }))
  await userEvent.click(screen.getByRole('button', { name: "C'est noté" }))
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
  expect(fake.operations.map((o) => o.cmd)).toEqual(['legacy_notice_dismiss'])
  unmount()
  render(<SignInScreen />)
  expect(screen.queryByRole('dialog')).toBeNull()
})
