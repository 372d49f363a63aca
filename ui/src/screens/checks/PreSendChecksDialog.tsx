// The window that the sending opens when the checks made just before it find problems: the summary, what the
// user may do, and the points to review. Continuing is offered only without blocking problems; a fix or show
// action closes the window first.
import { ListChecks } from 'lucide-preact'
import { Button } from '../../components/Button'
import { Dialog } from '../../components/Dialog'
import { translateText } from '../../i18n'
import type { ChecklistAnswer } from '../../model/sending'
import { checklistSummary, ChecklistList } from './ChecklistView'

export interface PreSendChecksDialogProps {
  answer: ChecklistAnswer
  onContinue?: () => void
  onClose: () => void
  onFix: (fix: string) => void
}

export function PreSendChecksDialog({ answer, onContinue, onClose, onFix }: PreSendChecksDialogProps) {
  const canContinue = !!onContinue && answer.errors === 0
  return (
    <Dialog
      title={translateText('Vérifications avant envoi')}
      icon={<ListChecks size={20} />}
      onClose={onClose}
      class="ck-dialog"
      initialFocus=".ck-dismiss"
      footer={
        <>
          <Button class="ck-dismiss" onClick={onClose}>
            {canContinue ? translateText('Annuler') : translateText('Fermer')}
          </Button>
          {canContinue && (
            <Button variant="primary" onClick={onContinue}>
              {translateText('Continuer quand même')}
            </Button>
          )}
        </>
      }
    >
      <p class="ck-summary-line">{checklistSummary(answer)}</p>
      <p>
        {answer.errors > 0
          ? translateText("Des problèmes bloquants (en rouge) empêchent l'envoi : corrigez-les, puis relancez l'envoi.")
          : translateText('Des points méritent votre attention. Vous pouvez les corriger, ou envoyer quand même.')}
      </p>
      <ChecklistList
        answer={answer}
        review
        onFix={(fix) => {
          onClose()
          onFix(fix)
        }}
      />
    </Dialog>
  )
}
