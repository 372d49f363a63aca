// The window that follows a sending while the native side works: it reads the progress at once and then
// 300 ms after each answer, keeps the last record it got, and shows the phase, a bar with the share already
// handed to the server, and the counts. It has no close button and ignores Escape.
import { useEffect, useState } from 'preact/hooks'
import { callOperation } from '../../bridge'
import { Dialog } from '../../components/Dialog'
import { Spinner } from '../../components/Spinner'
import { formatNumber, formatPercent, pluralText, translateText } from '../../i18n'
import type { SendProgress } from '../../model/sending'
import { setSending } from '../../state/sending'

export const PROGRESS_EVERY_MS = 300

export interface ProgressShown {
  test: boolean
  scheduled: boolean
}

export function progressTitle(shown: ProgressShown, p: SendProgress | null): string {
  if (shown.test) return translateText('Envoi du test')
  // Until it sends, the native side does not know yet whether the server plans the messages: what was asked holds.
  if (p && p.phase !== 'prepare' ? p.scheduled : shown.scheduled) return translateText('Planification de la campagne')
  return translateText('Envoi de la campagne')
}

export function progressStep(shown: ProgressShown, p: SendProgress | null): string {
  if (p?.phase === 'finish') return translateText('Enregistrement du résultat dans la campagne…')
  if (p?.phase !== 'send') return translateText('Préparation des messages…')
  const scheduled = p.scheduled ?? shown.scheduled
  const values = { batch: formatNumber(p.batch), batches: formatNumber(p.batches) }
  if (p.batches > 1) {
    if (shown.test) return translateText('Envoi aux numéros de test : tranche {batch} sur {batches}…', values)
    if (scheduled) return translateText('Planification sur le serveur : tranche {batch} sur {batches}…', values)
    return translateText('Envoi en cours : tranche {batch} sur {batches}…', values)
  }
  if (shown.test) return translateText('Envoi aux numéros de test…')
  if (scheduled) return translateText('Planification sur le serveur…')
  return translateText('Envoi en cours…')
}

/** The whole percentage done, or null while the bar cannot be determinate. */
export function progressPercent(p: SendProgress | null): number | null {
  if (!p || (p.phase !== 'send' && p.phase !== 'finish') || !(p.total > 0)) return null
  return Math.min(100, Math.round((p.done / p.total) * 100))
}

export function progressCounts(p: SendProgress | null): string | null {
  if (!p) return null
  if (progressPercent(p) !== null) {
    let line = pluralText(p.total, '{done} / {n} destinataire transmis', '{done} / {n} destinataires transmis', {
      done: formatNumber(p.done),
    })
    if (p.ok !== 0) line += ` · ${pluralText(p.ok, '{n} accepté', '{n} acceptés')}`
    return `${line} · ${formatPercent(Math.min(p.done, p.total), p.total)}`
  }
  return p.total > 0 ? pluralText(p.total, '{n} destinataire', '{n} destinataires') : null
}

export function SendProgressDialog({ shown }: { shown: ProgressShown }) {
  const [progress, setProgress] = useState<SendProgress | null>(null)

  useEffect(() => {
    let gone = false
    let timer: ReturnType<typeof setTimeout> | undefined
    setSending(true)
    const poll = async () => {
      try {
        const p = await callOperation('send_progress')
        if (gone) return
        if (p) {
          setProgress(p)
          setSending(true, p)
        }
      } catch {
        // a missed reading: the next one follows
      }
      if (!gone) timer = setTimeout(poll, PROGRESS_EVERY_MS)
    }
    void poll()
    return () => {
      gone = true
      clearTimeout(timer)
      setSending(false)
    }
  }, [])

  const percent = progressPercent(progress)
  const counts = progressCounts(progress)
  const step = progressStep(shown, progress)
  return (
    <Dialog title={progressTitle(shown, progress)} class="send-progress">
      <div class="sp-step" role="status">
        {percent === null && <Spinner size={16} />}
        <span>{step}</span>
      </div>
      {percent !== null && (
        <div
          class="progress-track"
          role="progressbar"
          aria-label={step}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent}
        >
          <div class="progress-fill" style={{ width: `${percent}%` }} />
        </div>
      )}
      {counts && <p class="sp-counts">{counts}</p>}
      <p class="muted">{translateText("Laissez l'application ouverte jusqu'à la fin.")}</p>
    </Dialog>
  )
}
