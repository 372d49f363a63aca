// The dialog of ask(): its icon, title, text (line breaks kept), notice banner and buttons in the order given.
import { CircleAlert, Info } from 'lucide-preact'
import type { Question } from '../state/questions'
import { initialButton } from '../state/questions'
import { Button } from './Button'
import { Dialog } from './Dialog'

export function QuestionDialog({ question, onAnswer }: { question: Question; onAnswer: (id: string) => void }) {
  const first = initialButton(question)
  return (
    <Dialog
      top
      role="alertdialog"
      class={question.warning ? 'question-dialog warning' : 'question-dialog'}
      icon={question.warning ? <CircleAlert size={22} /> : <Info size={22} />}
      title={question.title}
      onClose={() => onAnswer('cancel')}
      initialFocus={first === undefined ? undefined : `[data-answer="${CSS.escape(first)}"]`}
      footer={question.buttons.map((b) => (
        <Button
          key={b.id}
          data-answer={b.id}
          variant={b.danger ? 'danger' : b.primary ? 'primary' : 'plain'}
          onClick={() => onAnswer(b.id)}
        >
          {b.label}
        </Button>
      ))}
    >
      <p class="question-text">{question.text}</p>
      {question.notice && <p class="notice-banner">{question.notice}</p>}
    </Dialog>
  )
}
