// What the credit and sending-log windows compute: the rates found by a search, the periods of the log, the
// sendings in order with their totals, and the message of an export.
import { localeTag, markForTranslation, pluralText, translateText } from '../../i18n'
import { compareApiDates } from '../../i18n/dates'
import { cutCellsText } from '../../i18n/labels'
import type { WebApiRecord } from '../../model/account'
import type { HistoryExportResult } from '../../model/results'

export interface Rate {
  country: string
  code: string
  cost: number
}

/** A number or a numeric text (a decimal comma read as a point); anything else 0. */
export function amountOf(value: unknown): number {
  if (typeof value === 'number') return Number.isFinite(value) ? value : 0
  if (typeof value === 'string' && value.trim() !== '') {
    const n = Number(value.trim().replace(',', '.'))
    return Number.isFinite(n) ? n : 0
  }
  return 0
}

const textOf = (value: unknown): string => (typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '')

/** The account's rates by country name in the interface's order. */
export function sortedRates(rates: WebApiRecord[]): Rate[] {
  const collator = new Intl.Collator(localeTag())
  return rates
    .map((r) => ({ country: textOf(r.Country), code: textOf(r.CountryCode).trim(), cost: amountOf(r.Cost) }))
    .sort((a, b) => collator.compare(a.country, b.country))
}

/** The rates whose country contains the search, or whose calling code begins with its digits (leading zeros
 * and "+" left out: 0033, 33 and +33 all find 33). */
export function findRates(rates: Rate[], search: string): Rate[] {
  const wanted = search.trim().toLowerCase()
  if (!wanted) return rates
  const digits = /\d/.test(wanted) ? wanted.replace(/\D/g, '').replace(/^0+/, '') : ''
  return rates.filter((r) => r.country.toLowerCase().includes(wanted) || (digits !== '' && r.code.startsWith(digits)))
}

export interface Period {
  days: number
  label: string
}

export const PERIOD_DAYS = [7, 30, 90, 365]
export const DEFAULT_PERIOD = 30

export function periodLabel(days: number): string {
  if (days === 365) return translateText('12 derniers mois')
  return pluralText(days, '{n} dernier jour', '{n} derniers jours')
}

export const sourceLabels: Record<string, string> = {
  SOFTWARE: markForTranslation('Logiciel'),
  APP: markForTranslation('Appli web'),
  API: 'API',
}

export function historySource(source: unknown): string {
  const text = textOf(source)
  const known = sourceLabels[text.toUpperCase()]
  return known ? translateText(known) : text
}

/** The date a sending is shown at: when it went, else when it is planned. */
export function sendingDate(sending: WebApiRecord): string | null {
  const sent = textOf(sending.SentOn)
  return sent || textOf(sending.ScheduledDate) || null
}

/** The latest first. */
export function latestFirst(sendings: WebApiRecord[]): WebApiRecord[] {
  return [...sendings].sort((a, b) => compareApiDates(sendingDate(b), sendingDate(a)))
}

export function historyTotals(sendings: WebApiRecord[]): { recipients: number; cost: number } {
  let recipients = 0
  let cost = 0
  for (const s of sendings) {
    recipients += amountOf(s.TotalRecipients)
    cost += amountOf(s.TotalCost)
  }
  return { recipients, cost }
}

const FAILED_SHOWN = 3

export function historyExportMessage(result: HistoryExportResult): string {
  const sendings = pluralText(result.sendings, '{n} envoi', '{n} envois')
  const done = pluralText(result.rows, '{n} ligne exportée pour {sendings}.', '{n} lignes exportées pour {sendings}.', { sendings })
  const parts = [done]
  if (result.failed.length !== 0) {
    const ids = result.failed.slice(0, FAILED_SHOWN).join(', ') + (result.failed.length > FAILED_SHOWN ? '…' : '')
    parts.push(pluralText(result.failed.length, 'Détail illisible pour {n} envoi : {ids}.', 'Détail illisible pour {n} envois : {ids}.', {
      ids,
    }))
  }
  const cut = cutCellsText(result.cutCells)
  if (cut) parts.push(cut)
  return parts.join(' ')
}
