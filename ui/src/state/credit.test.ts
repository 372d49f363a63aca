import { afterEach, describe, expect, it } from 'vitest'
import { setLanguage } from '../i18n'
import type { AccountUser } from '../model/account'
import { creditStatus, creditSummaryLine, creditWording } from './credit'

const account = (Credits: number, CreditsValidBefore: string | null): AccountUser => ({ Credits, CreditsValidBefore, Rates: [] })
const TODAY = '2026-12-16'

afterEach(() => setLanguage('fr'))

describe('the credit alerts', () => {
  it.each([
    ['no end date', 50, null, false, []],
    ['credits of 0 with a past date', 0, '2026-01-01', true, []],
    ['an end date yesterday', 50, '2026-12-15', true, ['credits-expired']],
    ['an end date today', 50, '2026-12-16T00:00:00', false, ['credits-expiring']],
    ['an end date 30 days ahead', 50, '2027-01-15', false, ['credits-expiring']],
    ['an end date 31 days ahead', 50, '2027-01-16', false, []],
  ])('%s', (_case, credits, end, expired, keys) => {
    const status = creditStatus(account(credits, end), TODAY)
    expect(status.expired).toBe(expired)
    expect(status.alerts.map((a) => a.key)).toEqual(keys)
  })

  it('words the alerts and the summary line with the amount and the calendar date', () => {
    const status = creditStatus(account(1.5, '2027-01-02'), TODAY)
    expect(status.alerts[0].text).toBe('Votre 1,5 crédit SMS expire le 2 janv. 2027.')
    expect(creditSummaryLine(status)).toBe("Crédit : 1,5 crédit, valable jusqu'au 02/01/2027")
    expect(creditSummaryLine(creditStatus(account(3, null), TODAY))).toBe('Crédit : 3 crédits')
  })
})

it('takes the singular below 2 in French and for exactly 1 in English, with at most two decimals', () => {
  expect([1.5, 2, 1234.567].map(creditWording)).toEqual(['1,5 crédit', '2 crédits', '1\u202f234,57 crédits'])
  setLanguage('en')
  expect([1, 1.5].map(creditWording)).toEqual(['1 credit', '1.5 credits'])
})
