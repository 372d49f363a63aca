import { render, screen } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { afterEach, expect, it, vi } from 'vitest'
import { setLanguage } from '../../i18n'
import type { AccountUser } from '../../model/account'
import type { BlocklistStatus } from '../../state/blockLists'
import { docInfo } from '../../test/fixtures'
import { StatusBar, type StatusBarProps } from './StatusBar'

afterEach(() => setLanguage('fr'))

function show(props: Partial<StatusBarProps>) {
  const all: StatusBarProps = {
    info: docInfo(), busy: null, blockLists: null, account: null, accountError: null, onBlockLists: vi.fn(), onCredit: vi.fn(),
    ...props,
  }
  render(<StatusBar {...all} />)
  return all
}

it('names the file with its modified mark and its path, or that it was never saved', () => {
  show({ info: docInfo({ fileName: 'Relance.plumet', dirty: true, path: '/c/Relance.plumet' }) })
  expect(screen.getByText('Relance.plumet (modifié)').title).toBe('/c/Relance.plumet')
  expect(screen.getByText('Plumet Desktop 8.0.1')).toBeTruthy()
})

it.each([
  [
    'fr',
    'STOP : 1\u202f200 · NPAI : 3 (erreur)',
    'Désabonnés (STOP) : 1\u202f200, jamais synchronisée\nNuméros invalides (NPAI) : 3, à jour il y a 5 min (erreur : Délai dépassé.)',
  ],
  [
    'en',
    'STOP: 1,200 · Bounced: 3 (error)',
    'Unsubscribed (STOP): 1,200, never synchronised\nInvalid numbers (NPAI): 3, up to date 5 min ago (error: Délai dépassé.)',
  ],
] as const)('counts the block lists in %s, marks a failed synchronisation and opens the list on a click', async (lang, text, tooltip) => {
  setLanguage(lang)
  const lists: BlocklistStatus[] = [
    { kind: 'blacklist', count: 1200, syncedAt: null, error: null },
    { kind: 'bouncelist', count: 3, syncedAt: new Date(Date.now() - 5 * 60_000).toISOString(), error: 'Délai dépassé.' },
  ]
  const props = show({ blockLists: lists })
  const button = screen.getByRole('button', { name: /^STOP/ })
  expect(button.textContent).toBe(text)
  expect(button.title).toBe(tooltip)
  await userEvent.click(button)
  expect(props.onBlockLists).toHaveBeenCalledOnce()
})

it.each<[string, AccountUser | null, string | null, string, boolean]>([
  ['before any answer', null, null, 'API Plumet injoignable', false],
  ['after a failure', { Credits: 1, Rates: [] }, 'Délai dépassé.', 'API Plumet injoignable : Délai dépassé.', false],
  ['once the account was read', { Credits: 1, Rates: [], CompanyName: 'Mairie' }, null, 'API Plumet : Mairie', true],
])('turns the light %s', (_case, account, accountError, label, on) => {
  show({ account, accountError })
  const light = screen.getByRole('img', { name: label })
  expect(light.classList.contains('on')).toBe(on)
})

it('shows the credit only when it raises an alert, and opens the credit page on a click', async () => {
  const props = show({ account: { Credits: 40, CreditsValidBefore: '2020-01-10', Rates: [] } })
  const credit = screen.getByRole('button', { name: /^Crédit/ })
  expect(credit.textContent).toBe('Crédit : 40 crédits · expiré le 10/01/2020')
  expect(credit.title.split('\n').at(-1)).toBe('Cliquez pour gérer votre crédit.')
  await userEvent.click(credit)
  expect(props.onCredit).toHaveBeenCalledOnce()
})

it('shows no credit without an alert', () => {
  show({ account: { Credits: 40, CreditsValidBefore: null, Rates: [] } })
  expect(screen.queryByRole('button', { name: /^Crédit/ })).toBeNull()
})
