// What the Results step computes from the send groups: the shares of the delivery bar, the numbers left
// without a status, the latest refresh, a status's wording and the replies as a text for a spreadsheet.
import { englishOf, formatPercent, formatPhone, translateText } from '../../i18n'
import { formatDateTimeOrDash } from '../../i18n/dates'
import { deliveryLabels } from '../../i18n/labels'
import type { DeliveryState } from '../../model/document'
import type { ReplyRow, ResultsSummary, SendingGroup } from '../../model/results'

export const DELIVERY_STATES: DeliveryState[] = ['delivered', 'pending', 'failed', 'unknown']

export interface BarSegment {
  state: DeliveryState
  /** Width in per cent of the bar: the count over the greater of 1 and the numbers sent. */
  width: number
  /** The count over the numbers sent, as the interface writes a share. */
  share: string
}

/** The segments of the delivery bar, a zero count drawing none. */
export function barSegments(counts: ResultsSummary): BarSegment[] {
  const base = Math.max(1, counts.sent)
  return DELIVERY_STATES.filter((s) => counts[s] > 0).map((state) => ({
    state,
    width: (counts[state] / base) * 100,
    share: formatPercent(counts[state], counts.sent),
  }))
}

/** Each state's label and share, for a reader that does not see the bar. */
export function barSpokenText(counts: ResultsSummary): string {
  return DELIVERY_STATES.map((s) => `${translateText(deliveryLabels[s])} ${formatPercent(counts[s], counts.sent)}`).join(', ')
}

export function barTooltip(counts: ResultsSummary): string {
  return translateText('Remis {delivered}, échecs {failed}', {
    delivered: formatPercent(counts.delivered, counts.sent),
    failed: formatPercent(counts.failed, counts.sent),
  })
}

/** The numbers sent that have no status yet, never below 0. */
export function withoutStatus(counts: ResultsSummary): number {
  return Math.max(0, counts.sent - counts.delivered - counts.pending - counts.failed - counts.unknown)
}

/** The latest time the statuses of a group were read (text order), or null. */
export function latestRefresh(groups: SendingGroup[] | null): string | null {
  let latest: string | null = null
  for (const g of groups ?? []) if (g.statusesAt && (latest === null || g.statusesAt > latest)) latest = g.statusesAt
  return latest
}

/** The server's wording of a status, when it says more than the state's own label. */
export function extraLabel(state: DeliveryState | null, label: string | null): string | null {
  if (!label || !label.trim()) return null
  if (state && (label === deliveryLabels[state] || label === englishOf(deliveryLabels[state]))) return null
  return label
}

const oneLine = (text: string) => text.replace(/[\t\r\n]+/g, ' ')

/** The replies as tab-separated columns and one line a reply, the header first. */
export function repliesCopyText(replies: ReplyRow[]): string {
  const header = [translateText('Numéro'), translateText('Destinataire'), translateText('Message'), translateText('Reçu le')]
  const lines = replies.map((r) =>
    [formatPhone(r.fromNumber), r.firstValue, r.message, formatDateTimeOrDash(r.receivedAt)].map(oneLine).join('\t'),
  )
  return [header.join('\t'), ...lines].join('\n')
}
