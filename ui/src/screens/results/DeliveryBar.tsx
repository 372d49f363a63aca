// The delivery bar of a send group: one segment a delivery state, as wide as its share of the numbers sent,
// then the delivered share in bold; every share is also given as text to a screen reader.
import type { ResultsSummary } from '../../model/results'
import { formatPercent } from '../../i18n'
import { barSegments, barSpokenText, barTooltip } from './resultsText'

export function DeliveryBar({ counts }: { counts: ResultsSummary }) {
  return (
    <span class="delivery-bar" title={barTooltip(counts)}>
      <span class="delivery-track" aria-hidden="true">
        {barSegments(counts).map((s) => (
          <span key={s.state} class={`delivery-segment delivery-${s.state}`} data-state={s.state} style={{ width: `${s.width}%` }} />
        ))}
      </span>
      <strong aria-hidden="true">{formatPercent(counts.delivered, counts.sent)}</strong>
      <span class="visually-hidden">{barSpokenText(counts)}</span>
    </span>
  )
}
