// What the Send page hands to its cards (the test card, the sendings card): the page's state and the
// page-wide means of running work under its busy label, taking an answer, telling the user and showing the
// progress window of a sending.

import type { DocInfo } from '../../model/document'
import type { SendState } from '../../model/sending'

export interface SendCardContext {
  /** The key of the signed-in account (its block lists, its usual test numbers), or null. */
  accountKey: string | null
  send: SendState
  /** Blockers present or some work running: the cards start nothing. */
  disabled: boolean
  /** Some work running, blockers aside (a cancellation needs no valid message); `disabled` stands for it when absent. */
  busy?: boolean
  /** Runs `work` under the page's busy label; a failure is shown as a long toast. */
  runBusy: (label: string, work: () => Promise<void>) => Promise<void>
  /** Takes an answer's document info (to the frame) and send state (to the page). */
  takeAnswer: (answer: { info: DocInfo; send: SendState }) => void
  /** A toast; `long` keeps it on screen longer. */
  notify: (text: string, long?: boolean) => void
  /** Called once a sending (test or real) or a cancellation has answered: the account's credit is read again. */
  afterSend: () => void
  /** Shows the sending's progress window for exactly as long as `work` runs. */
  withProgress: <T>(shown: { test: boolean; scheduled: boolean }, work: () => Promise<T>) => Promise<T>
}
