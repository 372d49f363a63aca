// The question dialogs every flow uses: a choice among buttons (ask), a dangerous confirmation, a one-line
// text entry and a confirmation that needs the count typed. Questions wait in call order; only the first is
// shown, by the host the frame draws. Without a host a question answers its cancellation at once.
import { computed, signal } from '@preact/signals'
import { translateText } from '../i18n'

export interface QuestionButton {
  id: string
  label: string
  primary?: boolean
  danger?: boolean
}

export interface Question {
  title: string
  text: string
  notice?: string
  warning?: boolean
  buttons: QuestionButton[]
  focus?: string
}

export interface TextQuestion {
  title: string
  label: string
  initial: string
  /** The action button's label; "Valider" when not given. */
  action?: string
  /** A submission that may fail: its text is shown under the field and the dialog stays open. */
  submit?: (text: string) => Promise<string | null>
}

export interface CountQuestion {
  title: string
  text: string
  notice?: string
  note?: string
  label: string
  count: number
  action: string
}

export type Pending =
  | { kind: 'ask'; seq: number; question: Question; answer: (id: string) => void }
  | { kind: 'text'; seq: number; question: TextQuestion; answer: (text: string | null) => void }
  | { kind: 'count'; seq: number; question: CountQuestion; answer: (ok: boolean) => void }

export const questionQueue = signal<Pending[]>([])
export const currentQuestion = computed(() => questionQueue.value[0] ?? null)

let hosts = 0
let seq = 0

/** The frame's question host is drawn (returns the function that takes it away). */
export function registerQuestionHost(): () => void {
  hosts += 1
  return () => {
    hosts -= 1
    if (hosts === 0) {
      const left = questionQueue.value
      questionQueue.value = []
      for (const p of left) cancelPending(p)
    }
  }
}

function cancelPending(p: Pending): void {
  if (p.kind === 'ask') p.answer('cancel')
  else if (p.kind === 'text') p.answer(null)
  else p.answer(false)
}

function enqueue(p: Pending): void {
  if (hosts === 0) {
    cancelPending(p)
    return
  }
  questionQueue.value = [...questionQueue.value, p]
}

/** Removes a shown question and gives its answer. */
export function settle<P extends Pending>(p: P, answer: Parameters<P['answer']>[0]): void {
  questionQueue.value = questionQueue.value.filter((q) => q.seq !== p.seq)
  ;(p.answer as (a: typeof answer) => void)(answer)
}

/** The id of the chosen button, or "cancel" on Escape. */
export function ask(question: Question): Promise<string> {
  return new Promise((resolve) => enqueue({ kind: 'ask', seq: ++seq, question, answer: resolve }))
}

/** True only for the danger button `action`; the focus starts on "Annuler". */
export async function confirmDanger(title: string, text: string, action: string, notice?: string): Promise<boolean> {
  const answer = await ask({
    title,
    text,
    notice,
    warning: true,
    buttons: [
      { id: 'ok', label: action, danger: true },
      { id: 'cancel', label: translateText('Annuler') },
    ],
  })
  return answer === 'ok'
}

/** The trimmed text, or null when cancelled. */
export function promptText(title: string, label: string, initial = ''): Promise<string | null> {
  return askText({ title, label, initial })
}

export function askText(question: TextQuestion): Promise<string | null> {
  return new Promise((resolve) => enqueue({ kind: 'text', seq: ++seq, question, answer: resolve }))
}

export function confirmCount(question: CountQuestion): Promise<boolean> {
  return new Promise((resolve) => enqueue({ kind: 'count', seq: ++seq, question, answer: resolve }))
}

/** The typed count without its group separators; null when what remains is not digits only. */
export function typedCount(text: string): number | null {
  const digits = text.replace(/[ \u00a0\u202f.,'’]/g, '')
  return /^\d+$/.test(digits) ? Number(digits) : null
}

/** The button that takes the focus first: `focus`; else the last one when a danger button exists; else the
 * primary; else the first. */
export function initialButton(question: Question): string | undefined {
  const b = question.buttons
  if (question.focus && b.some((x) => x.id === question.focus)) return question.focus
  if (b.some((x) => x.danger)) return b.at(-1)?.id
  return (b.find((x) => x.primary) ?? b[0])?.id
}
