// The confirmation that needs the number of items typed: the action (danger) is enabled only when the field,
// stripped of group separators, is exactly the expected count; Enter then confirms; "Annuler" or Escape refuse.
import { OctagonAlert } from 'lucide-preact'
import { useState } from 'preact/hooks'
import { translateText } from '../i18n'
import { typedCount, type CountQuestion } from '../state/questions'
import { Button } from './Button'
import { Dialog } from './Dialog'
import { Field } from './Field'

export function CountDialog({ question, onAnswer }: { question: CountQuestion; onAnswer: (ok: boolean) => void }) {
  const [value, setValue] = useState('')
  const matches = typedCount(value) === question.count
  return (
    <Dialog
      top
      role="alertdialog"
      icon={<OctagonAlert size={22} color="var(--color-danger)" />}
      title={question.title}
      titleClass="danger"
      onClose={() => onAnswer(false)}
      initialFocus="input"
      footer={
        <>
          <Button variant="danger" disabled={!matches} onClick={() => onAnswer(true)}>
            {question.action}
          </Button>
          <Button onClick={() => onAnswer(false)}>{translateText('Annuler')}</Button>
        </>
      }
    >
      <p class="question-text">{question.text}</p>
      {question.notice && <p class="notice-banner">{question.notice}</p>}
      {question.note && <p class="dialog-note">{question.note}</p>}
      <Field
        label={question.label}
        value={value}
        inputMode="numeric"
        onValue={setValue}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && matches) {
            e.preventDefault()
            onAnswer(true)
          }
        }}
      />
    </Dialog>
  )
}
