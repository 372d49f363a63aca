// The statuses of one send group: chips that filter by state with their counts, the buttons that show a
// result in the recipient list, and a page of 100 numbers with a pager. Each change of filter or page reads
// the page again; an answer for an earlier request is dropped.
import { useEffect, useRef, useState } from 'preact/hooks'
import { callOperation, errorText } from '../../bridge'
import { Button } from '../../components/Button'
import { Spinner } from '../../components/Spinner'
import { formatNumber, formatPhone, translateText } from '../../i18n'
import { formatDateTimeOrDash } from '../../i18n/dates'
import { deliveryLabels, detailChoiceLabels, resultsFilterLabels } from '../../i18n/labels'
import type { DeliveryState } from '../../model/document'
import type { ResultRow, SendingGroup } from '../../model/results'
import type { ResultsFilter } from '../../model/view'
import { extraLabel, withoutStatus } from './resultsText'

export const PAGE_SIZE = 100

type Choice = '' | DeliveryState | 'none'
const CHOICES: Choice[] = ['', 'delivered', 'pending', 'failed', 'unknown', 'none']
const SEGMENTS = ['all', 'delivered', 'pending', 'failed', 'replied']

export interface StatusesCardProps {
  group: SendingGroup
  onLongToast: (text: string) => void
  onShowInList?: (filter: ResultsFilter) => void
}

function chipCount(group: SendingGroup, choice: Choice): number {
  if (choice === '') return group.counts.sent
  if (choice === 'none') return withoutStatus(group.counts)
  return group.counts[choice]
}

export function RecipientCell({ rowId, firstValue }: { rowId: number | null; firstValue: string }) {
  return rowId === null ? <span class="muted">{translateText('(retiré de la liste)')}</span> : <>{firstValue}</>
}

function StateCell({ row }: { row: ResultRow }) {
  if (!row.state) return <span class="muted">{translateText('Pas encore lu')}</span>
  const extra = extraLabel(row.state, row.label)
  return (
    <>
      <span class={`results-state results-${row.state}`}>{translateText(deliveryLabels[row.state])}</span>
      {extra && (
        <span class="muted">
          {' · '}
          {/* The server's own wording, in its language: kept apart from the page's text, never translated. */}
          <span class="server-wording" data-source="server" translate={false}>
            {extra}
          </span>
        </span>
      )}
    </>
  )
}

export function StatusesCard({ group, onLongToast, onShowInList }: StatusesCardProps) {
  const [choice, setChoice] = useState<Choice>('')
  const [offset, setOffset] = useState(0)
  const [page, setPage] = useState<{ rows: ResultRow[]; total: number } | null>(null)
  const serial = useRef(0)

  useEffect(() => {
    const mine = ++serial.current
    callOperation('results_details', { group: group.groupId, state: choice === '' ? null : choice, offset, limit: PAGE_SIZE }).then(
      (answer) => mine === serial.current && setPage(answer),
      (e) => mine === serial.current && onLongToast(errorText(e)),
    )
  }, [group.groupId, choice, offset])
  useEffect(() => () => void ++serial.current, [])

  const choose = (next: Choice) => {
    setChoice(next)
    setOffset(0)
  }

  return (
    <section class="results-card" aria-label={translateText("Statuts de l'envoi")}>
      <div class="results-chips-row">
        <div class="results-chips" role="group" aria-label={translateText('Statut')}>
          {CHOICES.map((c) => (
            <button key={c} type="button" class={`chip ${choice === c ? 'chip-on' : ''}`} aria-pressed={choice === c} onClick={() => choose(c)}>
              {translateText(detailChoiceLabels[c])} <span class="chip-count">{formatNumber(chipCount(group, c))}</span>
            </button>
          ))}
        </div>
        {onShowInList && (
          <div class="results-show">
            <span>{translateText('Afficher dans la liste :')}</span>
            {SEGMENTS.map((segment) => (
              <Button key={segment} class="btn-small" onClick={() => onShowInList({ segment, sending: group.groupId })}>
                {translateText(resultsFilterLabels[segment])}
              </Button>
            ))}
          </div>
        )}
      </div>
      {!page ? (
        <Spinner />
      ) : page.rows.length === 0 ? (
        <p class="results-empty">
          {group.statusesAt ? translateText('Aucun SMS dans ce groupe.') : translateText('Statuts pas encore lus : actualisez les résultats.')}
        </p>
      ) : (
        <>
          <table class="results-table">
            <thead>
              <tr>
                <th scope="col">{translateText('Numéro')}</th>
                <th scope="col">{translateText('Destinataire')}</th>
                <th scope="col">{translateText('Statut')}</th>
                <th scope="col">{translateText('Envoyé le')}</th>
                <th scope="col">{translateText('Mis à jour le')}</th>
              </tr>
            </thead>
            <tbody>
              {page.rows.map((r, i) => (
                <tr key={`${r.phone}-${i}`}>
                  <td class="nowrap">{formatPhone(r.phone)}</td>
                  <td><RecipientCell rowId={r.rowId} firstValue={r.firstValue} /></td>
                  <td><StateCell row={r} /></td>
                  <td class="nowrap">{formatDateTimeOrDash(r.sentAt)}</td>
                  <td class="nowrap">{formatDateTimeOrDash(r.updatedAt)}</td>
                </tr>
              ))}
            </tbody>
          </table>
          {page.total > PAGE_SIZE && (
            <div class="results-pager">
              <Button disabled={offset === 0} onClick={() => setOffset(Math.max(0, offset - PAGE_SIZE))}>{translateText('Précédents')}</Button>
              <span>
                {translateText('{from} – {to} sur {total}', {
                  from: formatNumber(offset + 1),
                  to: formatNumber(Math.min(offset + PAGE_SIZE, page.total)),
                  total: formatNumber(page.total),
                })}
              </span>
              <Button disabled={offset + PAGE_SIZE >= page.total} onClick={() => setOffset(offset + PAGE_SIZE)}>{translateText('Suivants')}</Button>
            </div>
          )}
        </>
      )}
    </section>
  )
}
