// A one-line text entry: "Valider" (or the caller's action) stays disabled while the field is blank, Enter does
// what it does, Escape cancels. A submission that fails shows its text in red under the field and keeps the
// dialog open until the next keystroke clears it.
import { useState } from 'preact/hooks'
import { errorText } from '../bridge'
import { translateText } from '../i18n'
import type { TextQuestion } from '../state/questions'
import { Button } from './Button'
import { Dialog } from './Dialog'
import { Field } from './Field'

export function PromptDialog({ question, onAnswer }: { question: TextQuestion; onAnswer: (text: string | null) => void }) {
  const [value, setValue] = useState(question.initial)
  const [error, setError] = useState<string | null>(null)
  const [busy, setBusy] = useState(false)
  const blank = value.trim() === ''

  const confirm = async () => {
    if (blank || busy) return
    const text = value.trim()
    if (!question.submit) return onAnswer(text)
    setBusy(true)
    try {
      const failure = await question.submit(text)
      if (failure) setError(failure)
      else onAnswer(text)
    } catch (e) {
      setError(errorText(e))
    } finally {
      setBusy(false)
    }
  }

  return (
    <Dialog
      top
      title={question.title}
      onClose={() => onAnswer(null)}
      initialFocus="input"
      footer={
        <>
          <Button variant="primary" disabled={blank || busy} onClick={confirm}>
            {question.action ?? translateText('Valider')}
          </Button>
          <Button onClick={() => onAnswer(null)}>{translateText('Annuler')}</Button>
        </>
      }
    >
      <Field
        label={question.label}
        value={value}
        error={error}
        onValue={(v) => {
          setValue(v)
          setError(null)
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault()
            confirm()
          }
        }}
      />
    </Dialog>
  )
}
