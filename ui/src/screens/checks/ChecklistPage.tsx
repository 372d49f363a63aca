// The Checklist step: the checks run on arrival and on "Vérifier à nouveau"; the page keeps its last result
// while a new check runs or fails, and shows a spinner until a first result arrives.
import { RefreshCw, TriangleAlert } from 'lucide-preact'
import { useEffect, useRef, useState } from 'preact/hooks'
import { callOperation, errorText } from '../../bridge'
import { Button } from '../../components/Button'
import { focusWhenReady } from '../../components/focus'
import { Spinner } from '../../components/Spinner'
import { translateText } from '../../i18n'
import type { ChecklistAnswer } from '../../model/sending'
import { checklistSummary, ChecklistList } from './ChecklistView'

export interface ChecklistPageProps {
  onFix: (fix: string) => void
  notify: (text: string, long?: boolean) => void
}

export function ChecklistPage({ onFix, notify }: ChecklistPageProps) {
  const [answer, setAnswer] = useState<ChecklistAnswer | null>(null)
  const [running, setRunning] = useState(false)
  const alive = useRef(true)
  const notifyRef = useRef(notify)
  notifyRef.current = notify

  const run = async () => {
    setRunning(true)
    try {
      const next = await callOperation('checklist_run', { scheduledAt: null })
      if (alive.current) setAnswer(next)
    } catch (e) {
      if (alive.current) notifyRef.current(errorText(e), true)
    } finally {
      if (alive.current) setRunning(false)
    }
  }

  // The button is disabled while its check runs: the focus comes back to it afterwards.
  const runAgain = () => run().finally(() => focusWhenReady(() => document.getElementById('ck-run-again')))

  useEffect(() => {
    alive.current = true
    void run()
    return () => {
      alive.current = false
    }
  }, [])

  return (
    <div class="checklist-page">
      <header class="ck-head">
        <div>
          <h2>{translateText('Checklist')}</h2>
          <p class="muted">
            {translateText(
              "Vérifications avant l'envoi : destinataires, message (longueur, encodage, liens), expéditeur, horaires, crédit. Elles sont refaites avant chaque envoi.",
            )}
          </p>
        </div>
        <Button
          id="ck-run-again"
          disabled={running}
          icon={<RefreshCw class={running ? 'spinner' : undefined} size={16} />}
          onClick={() => void runAgain()}
        >
          {translateText('Vérifier à nouveau')}
        </Button>
      </header>
      {!answer ? (
        <div class="ck-waiting" role="status">
          <Spinner />
          {translateText('Vérification de la campagne…')}
        </div>
      ) : (
        <>
          <p class="ck-summary-line">{checklistSummary(answer)}</p>
          {!answer.online && (
            <p class="ck-offline" role="alert">
              <TriangleAlert size={16} aria-hidden="true" />
              {translateText("Hors connexion : les points qui demandent l'API ne sont pas vérifiés.")}
            </p>
          )}
          <ChecklistList answer={answer} onFix={onFix} />
        </>
      )}
    </div>
  )
}
