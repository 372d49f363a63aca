// Shows the first waiting question over every other dialog; answering it shows the next.
import { useEffect } from 'preact/hooks'
import { currentQuestion, registerQuestionHost, settle } from '../state/questions'
import { CountDialog } from './CountDialog'
import { PromptDialog } from './PromptDialog'
import { QuestionDialog } from './QuestionDialog'

export function QuestionHost() {
  useEffect(() => registerQuestionHost(), [])
  const p = currentQuestion.value
  if (!p) return null
  if (p.kind === 'ask') return <QuestionDialog key={p.seq} question={p.question} onAnswer={(a) => settle(p, a)} />
  if (p.kind === 'text') return <PromptDialog key={p.seq} question={p.question} onAnswer={(a) => settle(p, a)} />
  return <CountDialog key={p.seq} question={p.question} onAnswer={(a) => settle(p, a)} />
}
