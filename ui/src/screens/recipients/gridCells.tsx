// The leading cells of a grid row (highlight, state, sent, country) with their tooltips, and the geometry of
// the grid: row and header heights, the widths of the leading cells and of the user columns.
import { Ban, Check, CircleCheck, CircleX, Clock, Copy, Funnel, MailX } from 'lucide-preact'
import { flagOf, translateText } from '../../i18n'
import { formatDateTime, parseApiDate } from '../../i18n/dates'
import { highlightColours, stateLabels } from '../../i18n/labels'
import type { Column, RecipientRow } from '../../model/document'

export const ROW_HEIGHT = 24
export const HEADER_HEIGHT = 26
export const OVERSCAN = 12
export const NUMBER_WIDTH = 54
export const ICON_WIDTH = 28
export const PHONE_WIDTH = 190
export const LEADING_WIDTH = NUMBER_WIDTH + 4 * ICON_WIDTH + PHONE_WIDTH
export const DEFAULT_COLUMN_WIDTH = 150
export const MIN_COLUMN_WIDTH = 40
/** The widest a column of no width of its own is made to show its whole name. */
export const MAX_FITTED_WIDTH = 400

export function columnWidth(column: Column, overrides: ReadonlyMap<number, number>): number {
  return overrides.get(column.id) ?? column.width ?? DEFAULT_COLUMN_WIDTH
}

export function highlightColour(code: number | null | undefined): string | null {
  return highlightColours.find((c) => c.code === code)?.colour ?? null
}

export function stateTooltip(row: Pick<RecipientRow, 'state' | 'problem'>): string {
  const label = translateText(stateLabels[row.state] ?? row.state)
  if (row.state === 'invalid' && row.problem) return translateText('{state} : {problem}', { state: label, problem: row.problem })
  return label
}

const STATE_ICONS = {
  ok: CircleCheck, invalid: CircleX, duplicate: Copy, blacklist: Ban, bouncelist: MailX, filtered: Funnel,
} as const

export function StateIcon({ state }: { state: RecipientRow['state'] }) {
  const Icon = STATE_ICONS[state] ?? CircleX
  return <Icon size={15} aria-hidden="true" class={`grid-state grid-state-${state}`} />
}

/** The sent cell's tooltip (two lines) and whether the send lies ahead. */
export function sentInfo(row: Pick<RecipientRow, 'sentAt' | 'sentMarkedAt'>, now: Date = new Date()): { tooltip: string; future: boolean } {
  if (!row.sentAt)
    return {
      tooltip: `${translateText('Pas encore envoyé')}\n${translateText('Double-cliquez pour marquer comme envoyé')}`,
      future: false,
    }
  const when = parseApiDate(row.sentAt)
  const shown = when ? formatDateTime(when, 'medium') : ''
  const future = when !== null && when.getTime() > now.getTime()
  const first = future
    ? translateText('Envoi planifié pour le {when}', { when: shown })
    : row.sentMarkedAt && row.sentMarkedAt === row.sentAt
      ? translateText('Marqué comme envoyé le {when}', { when: shown })
      : when
        ? translateText('Envoyé le {when}', { when: shown })
        : translateText('Envoyé (ancienne version)')
  return { tooltip: `${first}\n${translateText('Double-cliquez pour marquer comme non envoyé')}`, future }
}

export function countryTooltip(row: Pick<RecipientRow, 'country' | 'msisdn'>): string {
  if (row.country && row.msisdn) return translateText('Pays : {country} (+{msisdn})', { country: row.country, msisdn: row.msisdn })
  if (row.country) return translateText('Pays : {country}', { country: row.country })
  return translateText('Pays inconnu')
}

export function SentIcon({ future }: { future: boolean }) {
  return future ? <Clock size={14} aria-hidden="true" /> : <Check size={14} aria-hidden="true" />
}

export function countryFlag(country: string): string {
  return flagOf(country)
}
