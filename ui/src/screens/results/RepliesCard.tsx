// The replies of the selected send group or of every group, chosen with two chips, and their copy for a
// spreadsheet. Each change of scope reads the replies again; an answer for an earlier request is dropped.
import { Copy } from 'lucide-preact'
import { useEffect, useRef, useState } from 'preact/hooks'
import { callOperation, copyText, errorText } from '../../bridge'
import { Button } from '../../components/Button'
import { Spinner } from '../../components/Spinner'
import { formatPhone, pluralText, translateText } from '../../i18n'
import { formatDateTimeOrDash } from '../../i18n/dates'
import type { ReplyRow } from '../../model/results'
import { repliesCopyText } from './resultsText'
import { RecipientCell } from './StatusesCard'

export interface RepliesCardProps {
  /** The selected group's id, or null with none selected. */
  group: number | null
  onToast: (text: string, long?: boolean) => void
}

export function RepliesCard({ group, onToast }: RepliesCardProps) {
  const [scope, setScope] = useState<'group' | 'all'>(group === null ? 'all' : 'group')
  const [replies, setReplies] = useState<ReplyRow[] | null>(null)
  const serial = useRef(0)
  const asked = scope === 'group' ? group : null

  useEffect(() => {
    const mine = ++serial.current
    setReplies(null)
    callOperation('results_replies', { group: asked }).then(
      (answer) => mine === serial.current && setReplies(answer),
      (e) => mine === serial.current && onToast(errorText(e), true),
    )
  }, [asked])
  useEffect(() => () => void ++serial.current, [])

  const copy = async () => {
    if (!replies?.length) return
    try {
      await copyText(repliesCopyText(replies))
      onToast(pluralText(replies.length, '{n} réponse copiée : collez-la dans un tableur.', '{n} réponses copiées : collez-les dans un tableur.'))
    } catch (e) {
      onToast(translateText('Copie impossible : {error}', { error: errorText(e) }), true)
    }
  }

  return (
    <section class="results-card" aria-label={translateText('Réponses')}>
      <div class="results-chips-row">
        <div class="results-chips" role="group" aria-label={translateText('Réponses')}>
          <button type="button" class={`chip ${scope === 'group' ? 'chip-on' : ''}`} aria-pressed={scope === 'group'}
            disabled={group === null} onClick={() => setScope('group')}>
            {translateText('Cet envoi')}
          </button>
          <button type="button" class={`chip ${scope === 'all' ? 'chip-on' : ''}`} aria-pressed={scope === 'all'} onClick={() => setScope('all')}>
            {translateText('Tous les envois')}
          </button>
        </div>
        <Button icon={<Copy size={14} />} disabled={!replies?.length} onClick={copy}>{translateText('Copier')}</Button>
      </div>
      {!replies ? (
        <Spinner />
      ) : replies.length === 0 ? (
        <p class="results-empty">
          {translateText(
            'Aucune réponse. Les destinataires ne peuvent répondre que si le SMS part sans expéditeur personnalisé, avec les réponses autorisées (page Message).',
          )}
        </p>
      ) : (
        <table class="results-table">
          <thead>
            <tr>
              <th scope="col">{translateText('Numéro')}</th>
              <th scope="col">{translateText('Destinataire')}</th>
              <th scope="col">{translateText('Message')}</th>
              <th scope="col">{translateText('Reçu le')}</th>
            </tr>
          </thead>
          <tbody>
            {replies.map((r, i) => (
              <tr key={`${r.fromNumber}-${r.receivedAt}-${i}`}>
                <td class="nowrap">{formatPhone(r.fromNumber)}</td>
                <td><RecipientCell rowId={r.rowId} firstValue={r.firstValue} /></td>
                <td class="results-message">
                  {/* The recipient's own words, never translated. */}
                  <span data-source="server" translate={false}>
                    {r.message}
                  </span>
                </td>
                <td class="nowrap">{formatDateTimeOrDash(r.receivedAt)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  )
}
