// The window "Journal des envois": every sending of the account over a chosen period, whatever it was sent
// from, latest first, with the totals; the detail of every number of those sendings (delivery status and
// replies) is written by the native side to an Excel workbook.
import { ScrollText } from 'lucide-preact'
import { useEffect, useRef, useState } from 'preact/hooks'
import { callOperation, errorText, pickExportPath } from '../../bridge'
import { Button } from '../../components/Button'
import { Dialog } from '../../components/Dialog'
import { Spinner } from '../../components/Spinner'
import { formatDecimal2, formatNumber, pluralText, translateText } from '../../i18n'
import { formatDate, formatTime } from '../../i18n/dates'
import type { WebApiRecord } from '../../model/account'
import { notify, notifyError } from '../../state/notifications'
import type { RegisteredDialogProps } from '../frame/frameView'
import {
  DEFAULT_PERIOD, PERIOD_DAYS, amountOf, historyExportMessage, historySource, historyTotals, latestFirst, periodLabel,
  sendingDate,
} from './accountLogic'
import './AccountDialogs.css'

const textOf = (value: unknown): string => (typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '')

function SendingRow({ sending }: { sending: WebApiRecord }) {
  const at = sendingDate(sending)
  const scheduled = textOf(sending.ScheduledDate) !== ''
  const campaign = textOf(sending.Campaign)
  const sample = textOf(sending.SampleMessage)
  const sender = textOf(sending.Sender)
  return (
    <tr>
      <td class="log-date">
        {at ? `${formatDate(at, 'medium')} ${formatTime(at)}` : ''}
        <span class="account-muted account-under">
          {historySource(sending.Source)}
          {scheduled && ` · ${translateText('planifié')}`}
        </span>
      </td>
      <td class="log-campaign">
        {campaign ? <strong>{campaign}</strong> : <span class="account-muted">{translateText('(sans nom)')}</span>}
        <span class="account-under log-sample" title={sample} data-source="server" translate={false}>
          {sample}
        </span>
      </td>
      <td>{sender ? <code>{sender}</code> : <span class="account-muted">{translateText('numéro court')}</span>}</td>
      <td class="account-num">{formatNumber(amountOf(sending.TotalRecipients))}</td>
      <td class="account-num">{formatDecimal2(amountOf(sending.TotalCost))}</td>
    </tr>
  )
}

export function SendingLogDialog({ onClose }: RegisteredDialogProps<'history'>) {
  const [days, setDays] = useState(DEFAULT_PERIOD)
  const [sendings, setSendings] = useState<WebApiRecord[] | null>(null)
  const [error, setError] = useState<string | null>(null)
  const [reading, setReading] = useState(false)
  const [exporting, setExporting] = useState(false)
  const asked = useRef(0)
  const alive = useRef(true)
  useEffect(() => () => void (alive.current = false), [])

  /** A reading at opening or for a new period puts its failure in the error line; "Actualiser" in a toast. */
  const read = (period: number, failure: 'line' | 'toast') => {
    const mine = ++asked.current
    setReading(true)
    callOperation('api_history', { days: period }).then(
      (answer) => {
        if (!alive.current || mine !== asked.current) return
        setSendings(latestFirst(answer))
        setError(null)
        setReading(false)
      },
      (e) => {
        if (!alive.current || mine !== asked.current) return
        setReading(false)
        if (failure === 'line') setError(errorText(e))
        else notifyError(errorText(e))
      },
    )
  }
  useEffect(() => read(days, 'line'), [days])

  const exportDetail = async () => {
    setExporting(true)
    try {
      const path = await pickExportPath('xlsx', translateText('Historique des envois SMS ({period})', { period: periodLabel(days) }))
      if (!path || !alive.current) return
      const result = await callOperation('api_history_export', { days, spec: { path, format: 'xlsx' } })
      if (alive.current) notify(historyExportMessage(result), true)
    } catch (e) {
      if (alive.current) notifyError(errorText(e))
    } finally {
      if (alive.current) setExporting(false)
    }
  }

  const totals = sendings ? historyTotals(sendings) : null

  return (
    <Dialog
      class="account-dialog log-dialog"
      icon={<ScrollText size={20} />}
      title={translateText('Journal des envois')}
      onClose={onClose}
      closeButton
      footer={
        <>
          <label class="log-period">
            {translateText('Période :')}
            <select
              value={String(days)}
              disabled={reading}
              onChange={(e) => setDays(Number((e.target as HTMLSelectElement).value))}
            >
              {PERIOD_DAYS.map((d) => (
                <option key={d} value={String(d)}>
                  {periodLabel(d)}
                </option>
              ))}
            </select>
          </label>
          <Button
            disabled={reading || exporting}
            icon={reading ? <Spinner size={14} /> : undefined}
            onClick={() => read(days, 'toast')}
          >
            {translateText('Actualiser')}
          </Button>
          <Button
            disabled={reading || exporting || !sendings || sendings.length === 0}
            icon={exporting ? <Spinner size={14} /> : undefined}
            title={translateText('Tous les numéros de ces envois, avec leur statut de remise et leurs réponses, dans un classeur Excel')}
            onClick={() => void exportDetail()}
          >
            {exporting ? translateText('Export en cours…') : translateText('Exporter le détail…')}
          </Button>
          <span class="account-spacer" />
          <Button variant="primary" onClick={onClose}>
            {translateText('Fermer')}
          </Button>
        </>
      }
    >
      <p class="account-note">
        {translateText(
          "Tous les envois de votre compte, quelle que soit leur origine (ce logiciel, l'application web, l'API). Un envoi en plusieurs lots apparaît une fois par lot. « Exporter le détail » donne chaque numéro, avec son statut de remise et ses réponses.",
        )}
      </p>
      {error && (
        <p class="account-error" role="alert">
          {error}
        </p>
      )}
      {!sendings ? (
        !error && <p class="account-loading">{translateText('Chargement…')}</p>
      ) : sendings.length === 0 ? (
        <p class="account-muted">{translateText('Aucun envoi sur cette période.')}</p>
      ) : (
        <div class="account-table-box">
          <table class="account-table log-table">
            <thead>
              <tr>
                <th scope="col">{translateText('Date')}</th>
                <th scope="col">{translateText('Campagne et message')}</th>
                <th scope="col">{translateText('Expéditeur')}</th>
                <th scope="col" class="account-num">{translateText('Destinataires')}</th>
                <th scope="col" class="account-num">{translateText('Crédits')}</th>
              </tr>
            </thead>
            <tbody>
              {sendings.map((s, i) => (
                <SendingRow key={`${textOf(s.SendingId)}-${i}`} sending={s} />
              ))}
            </tbody>
            <tfoot>
              <tr>
                <th scope="row" colSpan={3}>
                  {translateText('Total')} ({pluralText(sendings.length, '{n} envoi', '{n} envois')})
                </th>
                <td class="account-num">
                  <strong>{formatNumber(totals!.recipients)}</strong>
                </td>
                <td class="account-num">
                  <strong>{formatDecimal2(totals!.cost)}</strong>
                </td>
              </tr>
            </tfoot>
          </table>
        </div>
      )}
    </Dialog>
  )
}
