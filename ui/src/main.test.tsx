import { screen, waitFor } from '@testing-library/preact'
import { afterEach, expect, it } from 'vitest'
import { setLanguage } from './i18n'
import { installFakeNative } from './test/fakeNative'

afterEach(() => setLanguage('fr'))

it('draws the page into #app and keeps the native side in the page language, told at start and at every change', async () => {
  const root = document.createElement('div')
  root.id = 'app'
  document.body.replaceChildren(root)
  const { operations } = installFakeNative({
    commands: { auth_restore: null },
    operations: { i18n_set: (args) => (args.locale === 'en' ? 'en' : 'fr'), legacy_status: { notice: false, rollback: false } },
  })
  await import('./main')

  await screen.findByRole('button', { name: /Se connecter avec mon compte Corvane/ })
  setLanguage('en')
  await screen.findByRole('button', { name: /Sign in with my Corvane account/ })
  await waitFor(() =>
    expect(operations.filter((o) => o.cmd === 'i18n_set').map((o) => o.args)).toEqual([{ locale: 'fr' }, { locale: 'en' }]),
  )
  // The whole page is loaded and transformed here, which a busy machine takes long to do.
}, 90_000)
