// Every scheduled sending of the account, whatever campaign or program made it, earliest first. One or
// several are cancelled after a question, which gives their credit back; the sendings that could not be
// cancelled are told, and the list is read again either way so that the cancelled ones go.
import { CalendarClock, RefreshCw } from 'lucide-preact'
import { useEffect, useRef, useState } from 'preact/hooks'
import { callOperation, errorText } from '../../bridge'
import { Button } from '../../components/Button'
import { Dialog } from '../../components/Dialog'
import { formatDecimal2, formatNumber, pluralText, translateText } from '../../i18n'
import { formatDateTime } from '../../i18n/dates'
import type { ScheduledSending } from '../../model/account'
import type { DocInfo } from '../../model/document'
import { ask } from '../../state/questions'
import { keepFocusIn } from './keepFocus'
import './AccountDialogs.css'

export interface ScheduledSendsDialogProps {
  notify: (text: string, long?: boolean) => void
  applyInfo: (info: DocInfo) => void
  /** Some sendings were cancelled: their credit came back. */
  onCancelled: () => void
  onClose: () => void
}

const idOf = (s: ScheduledSending) => String(s.SendingId ?? '')

function amount(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v.replace(',', '.')) : 0
  return Number.isFinite(n) ? n : 0
}

/** The question's text for the chosen sendings. */
export function cancelQuestionText(chosen: ScheduledSending[]): string {
  const sms = chosen.reduce((sum, s) => sum + amount(s.NbSMS), 0)
  const credits = chosen.reduce((sum, s) => sum + amount(s.Cost), 0)
  const values = { count: formatNumber(chosen.length), sms: formatNumber(sms), credits: formatDecimal2(credits) }
  return chosen.length === 1
    ? pluralText(
        credits,
        'Annuler cet envoi planifié ({sms} SMS) ? Il ne partira pas et {credits} crédit vous est rendu.',
        'Annuler cet envoi planifié ({sms} SMS) ? Il ne partira pas et {credits} crédits vous sont rendus.',
        values,
      )
    : pluralText(
        credits,
        'Annuler ces {count} envois planifiés ({sms} SMS) ? Ils ne partiront pas et {credits} crédit vous est rendu.',
        'Annuler ces {count} envois planifiés ({sms} SMS) ? Ils ne partiront pas et {credits} crédits vous sont rendus.',
        values,
      )
}

export function ScheduledSendsDialog({ notify, applyInfo, onCancelled, onClose }: ScheduledSendsDialogProps) {
  const [list, setList] = useState<ScheduledSending[] | null>(null)
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set())
  const [error, setError] = useState<string | null>(null)
  const [busy, setBusy] = useState(false)
  const [cancelling, setCancelling] = useState(false)
  const gone = useRef(false)
  const intro = useRef<HTMLParagraphElement>(null)

  const load = async () => {
    setBusy(true)
    try {
      const answer = await callOperation('api_scheduled')
      if (gone.current) return
      const ids = new Set(answer.map(idOf))
      setList(answer)
      setSelected((was) => new Set([...was].filter((id) => ids.has(id))))
      setError(null)
    } catch (e) {
      if (!gone.current) setError(errorText(e))
    } finally {
      if (!gone.current) setBusy(false)
    }
  }

  useEffect(() => {
    void load()
    return () => void (gone.current = true)
  }, [])

  const rows = list ?? []
  const allSelected = rows.length > 0 && rows.every((s) => selected.has(idOf(s)))
  const toggle = (id: string, on: boolean) => {
    const next = new Set(selected)
    if (on) next.add(id)
    else next.delete(id)
    setSelected(next)
  }

  const cancel = async (chosen: ScheduledSending[]) => {
    if (chosen.length === 0 || busy) return
    const one = chosen.length === 1
    const answer = await ask({
      title: translateText('Annuler la planification ?'),
      text: cancelQuestionText(chosen),
      warning: true,
      buttons: [
        { id: 'ok', label: one ? translateText("Annuler l'envoi") : translateText('Annuler les envois'), danger: true },
        { id: 'cancel', label: one ? translateText('Le garder') : translateText('Les garder') },
      ],
    })
    if (answer !== 'ok' || gone.current) return
    setBusy(true)
    setCancelling(true)
    try {
      const done = await callOperation('api_scheduled_cancel', { sendingIds: chosen.map((s) => s.SendingId) })
      if (done.info) applyInfo(done.info)
      if (done.cancelled.length > 0) {
        onCancelled()
        notify(
          pluralText(done.cancelled.length, 'Envoi planifié annulé, crédit rendu.', '{n} envois planifiés annulés, crédit rendu.'),
        )
      }
      if (done.errors.length > 0) notify(done.errors.join(' '), true)
    } catch (e) {
      notify(errorText(e), true)
    } finally {
      if (!gone.current) setCancelling(false)
    }
    if (gone.current) return
    await load()
    keepFocusIn(intro.current)
  }

  const count = selected.size
  const close = () => {
    if (!cancelling) onClose()
  }

  return (
    <Dialog
      title={translateText('Envois planifiés')}
      icon={<CalendarClock size={20} />}
      class="acct-dialog scheduled-dialog"
      closeButton
      closeDisabled={cancelling}
      onClose={close}
      footer={
        <>
          <Button icon={<RefreshCw size={16} />} disabled={busy} onClick={() => void load()}>
            {translateText('Actualiser')}
          </Button>
          <Button
            variant="danger"
            disabled={busy || count === 0}
            onClick={() => void cancel(rows.filter((s) => selected.has(idOf(s))))}
          >
            {translateText('Annuler la sélection')}
            {count > 0 && ` (${formatNumber(count)})`}
          </Button>
          <Button variant="primary" disabled={cancelling} onClick={close}>
            {translateText('Fermer')}
          </Button>
        </>
      }
    >
      <p class="acct-intro" ref={intro}>
        {translateText(
          'Les envois programmés de votre compte, toutes campagnes confondues (y compris celles préparées dans l\'application web). Un envoi annulé ne part pas, et son crédit vous est rendu. Pour changer la date ou le message d\'un envoi, annulez-le puis planifiez-le de nouveau.',
        )}
      </p>
      {error && (
        <p class="acct-error" role="alert">
          {error}
        </p>
      )}
      {list === null ? (
        !error && <p class="acct-loading">{translateText('Chargement…')}</p>
      ) : rows.length === 0 ? (
        <p class="acct-empty">{translateText('Aucun envoi planifié.')}</p>
      ) : (
        <table class="acct-table scheduled-table">
          <thead>
            <tr>
              <th scope="col" class="acct-select">
                <input
                  type="checkbox"
                  aria-label={translateText('Tout sélectionner')}
                  checked={allSelected}
                  onChange={() => setSelected(allSelected ? new Set() : new Set(rows.map(idOf)))}
                />
              </th>
              <th scope="col">{translateText('Départ prévu')}</th>
              <th scope="col">{translateText('Campagne et message')}</th>
              <th scope="col" class="acct-number">{translateText('SMS')}</th>
              <th scope="col" class="acct-number">{translateText('Crédits')}</th>
              <th scope="col" aria-label={translateText('Actions')} />
            </tr>
          </thead>
          <tbody>
            {rows.map((s) => {
              const id = idOf(s)
              const on = selected.has(id)
              const campaign = typeof s.Campaign === 'string' ? s.Campaign.trim() : ''
              const message = typeof s.Message === 'string' ? s.Message : ''
              return (
                <tr key={id} class={on ? 'acct-row-selected' : undefined}>
                  <td class="acct-select">
                    <input
                      type="checkbox"
                      aria-label={translateText("Sélectionner l'envoi {id}", { id })}
                      checked={on}
                      onChange={(e) => toggle(id, (e.target as HTMLInputElement).checked)}
                    />
                  </td>
                  <td class="scheduled-at">{formatDateTime(s.ScheduledDateTime, 'medium', '–')}</td>
                  <td class="scheduled-what">
                    {campaign ? (
                      <strong>{campaign}</strong>
                    ) : (
                      <span class="acct-muted">{translateText('(sans nom)')}</span>
                    )}
                    <span class="scheduled-message" title={message} data-source="server" translate={false}>
                      {message}
                    </span>
                  </td>
                  <td class="acct-number">{formatNumber(amount(s.NbSMS))}</td>
                  <td class="acct-number">{formatDecimal2(amount(s.Cost))}</td>
                  <td class="acct-actions">
                    <Button disabled={busy} onClick={() => void cancel([s])}>
                      {translateText('Annuler')}
                    </Button>
                  </td>
                </tr>
              )
            })}
          </tbody>
        </table>
      )}
    </Dialog>
  )
}
