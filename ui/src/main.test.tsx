import { screen, waitFor } from '@testing-library/preact'
import { afterEach, expect, it } from 'vitest'
import { setLanguage } from './i18n'
import { installFakeNative } from './test/fakeNative'

afterEach(() => setLanguage('fr'))

it('draws the page once: a change of language changes its texts and keeps what it holds', async () => {
  const root = document.createElement('div')
  root.id = 'app'
  document.body.replaceChildren(root)
  const { sent, operations } = installFakeNative({
    commands: { launch_take: (_args, earlierCalls) => (earlierCalls === 0 ? ['/a.plumet'] : []) },
    operations: { i18n_set: (args) => (args.locale === 'en' ? 'en' : 'fr') },
  })
  await import('./main')
  await screen.findByText('/a.plumet')
  expect(screen.getByText('Campagne reçue')).toBeTruthy()
  const frame = root.firstElementChild

  setLanguage('en')
  await screen.findByText('Campaign received')
  expect(screen.getByText('/a.plumet')).toBeTruthy()
  expect(root.firstElementChild).toBe(frame)
  expect(sent.filter((c) => c.cmd === 'launch_take').length).toBe(1)
  await waitFor(() => expect(operations.map((o) => o.args)).toEqual([{ locale: 'fr' }, { locale: 'en' }]))
})
