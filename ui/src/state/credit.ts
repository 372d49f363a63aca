// The credit wording shared by the ribbon, the status bar, the home screen and the send step: the amount in
// words, the account's credit status (expired, alerts when the credit ends within 30 days) and its summary line.
import { formatDecimal2, pluralText, translateText } from '../i18n'
import { formatPlainDate, isBeforeToday, isWithinDays, parisToday } from '../i18n/dates'
import type { AccountUser } from '../model/account'

export const EXPIRY_ALERT_DAYS = 30

export interface CreditAlert {
  key: 'credits-expired' | 'credits-expiring'
  text: string
}

export interface CreditStatus {
  credits: number
  end: string | null
  expired: boolean
  alerts: CreditAlert[]
}

/** "{n} crédit" / "{n} crédits", at most two decimals. */
export function creditWording(credits: number): string {
  return pluralText(credits, '{n} crédit', '{n} crédits', { n: formatDecimal2(credits) })
}

function validity(account: AccountUser): string | null {
  const end = account.CreditsValidBefore
  return typeof end === 'string' && end.trim() !== '' ? end : null
}

export function creditStatus(account: AccountUser, today: string = parisToday()): CreditStatus {
  const credits = account.Credits
  const end = validity(account)
  const expired = isBeforeToday(end, today)
  const alerts: CreditAlert[] = []
  if (end && credits > 0) {
    const date = formatPlainDate(end, 'medium')
    if (expired) alerts.push({ key: 'credits-expired', text: translateText('Votre crédit a expiré le {date}.', { date }) })
    else if (isWithinDays(end, EXPIRY_ALERT_DAYS, today))
      alerts.push({
        key: 'credits-expiring',
        text: pluralText(credits, 'Votre {n} crédit SMS expire le {date}.', 'Vos {n} crédits SMS expirent le {date}.', {
          n: formatDecimal2(credits),
          date,
        }),
      })
  }
  return { credits, end, expired, alerts }
}

export function creditSummaryLine(status: CreditStatus): string {
  const credits = creditWording(status.credits)
  return status.end
    ? translateText("Crédit : {credits}, valable jusqu'au {date}", { credits, date: formatPlainDate(status.end, 'short') })
    : translateText('Crédit : {credits}', { credits })
}
