// What the send button does, in order, stopping at the first step that stops: the blockers, the scheduled
// time, the checks made just before the sending (their window when they find something), the server's price
// (credit short, nothing accepted), the confirmation, then the sending itself under its progress window and
// its report. A failed sending re-reads the send state and the snapshot, so that the batches already sent
// show.
import { callOperation } from '../../bridge'
import { translateText } from '../../i18n'
import type { DocInfo } from '../../model/document'
import type { Batches, BatchPlan, ChecklistAnswer, SendState, ServerPrice } from '../../model/sending'
import { creditWording } from '../../state/credit'
import type { NotifyOptions } from '../../state/notifications'
import type { Question } from '../../state/questions'
import type { ProgressShown } from './SendProgressDialog'
import { confirmation, readCredits, scheduledAtOf, scheduleProblem, sendReport, type TimingMode } from './sendTexts'

export interface SendingSteps {
  send: SendState
  mode: TimingMode
  localText: string
  batches: Batches | null
  plan: BatchPlan | null
  accountKey: string | null
  runBusy: (label: string, work: () => Promise<void>) => Promise<void>
  withProgress: <T>(shown: ProgressShown, work: () => Promise<T>) => Promise<T>
  notify: (text: string, long?: boolean, options?: NotifyOptions) => void
  fail: (e: unknown) => void
  ask: (q: Question) => Promise<string>
  /** Shows the checks' window; true when the user continues. */
  reviewChecks: (answer: ChecklistAnswer) => Promise<boolean>
  openCredits: () => void
  takeAnswer: (answer: { info: DocInfo; send: SendState }) => void
  takeSend: (send: SendState) => void
  takeInfo: (info: DocInfo) => void
  /** A sending went through: the estimate goes, the account is read again. */
  sent: () => void
}

export async function runSending(x: SendingSteps): Promise<void> {
  if (x.send.blockers.length > 0) {
    x.notify(x.send.blockers.join(' '), true)
    return
  }
  const problem = scheduleProblem(x.mode, x.localText)
  if (problem) {
    x.notify(problem)
    return
  }
  const scheduledAt = scheduledAtOf(x.mode, x.localText)

  let checks: ChecklistAnswer | null = null
  await x.runBusy(translateText('Vérifications avant envoi…'), async () => {
    checks = await callOperation('checklist_run', { scheduledAt })
  })
  if (!checks) return
  const found = checks as ChecklistAnswer
  if ((found.errors > 0 || found.warnings > 0) && !(await x.reviewChecks(found))) return

  let price: ServerPrice | null = null
  await x.runBusy(translateText("Calcul du coût par l'API…"), async () => {
    price = await callOperation('api_cost', { scheduledAt })
  })
  if (!price) return
  const quote = price as ServerPrice
  if (quote.insufficientCredits) {
    const answer = await x.ask({
      title: translateText('Crédit insuffisant'),
      warning: true,
      text: `${translateText('Cet envoi coûte {cost}, et votre solde est de {balance}.', {
        cost: creditWording(quote.totalCost ?? 0),
        balance: creditWording(readCredits(quote.credits) ?? 0),
      })}\n\n${translateText(
        'Achetez du crédit sur votre compte, ou réduisez le nombre de destinataires (filtres) ou la longueur du message.',
      )}`,
      buttons: [
        { id: 'credits', label: translateText('Obtenir du crédit'), primary: true },
        { id: 'close', label: translateText('Fermer') },
      ],
    })
    if (answer === 'credits') x.openCredits()
    return
  }
  if (!(quote.ok > 0)) {
    x.notify(
      translateText(
        'Aucun numéro ne serait accepté par le serveur (désabonnés, NPAI, destinations non couvertes ou numéros invalides).',
      ),
      true,
    )
    return
  }

  const slots = x.batches?.enabled && x.plan && !x.plan.error && x.plan.slots.length > 1 ? x.plan.slots : null
  const question = confirmation(quote, scheduledAt, slots)
  const choice = await x.ask({
    title: question.title,
    text: question.text,
    warning: true,
    buttons: [
      { id: 'send', label: question.action, primary: true },
      { id: 'cancel', label: translateText('Annuler') },
    ],
    focus: 'cancel',
  })
  if (choice !== 'send') return

  await x.runBusy(translateText('Envoi de la campagne…'), async () => {
    let done
    try {
      done = await x.withProgress({ test: false, scheduled: scheduledAt !== null || slots !== null }, () =>
        callOperation('send_campaign', { mode: 'real', scheduledAt, account: x.accountKey }),
      )
    } catch (e) {
      const [send, info] = await Promise.all([
        callOperation('send_state').catch(() => null),
        callOperation('doc_info').catch(() => null),
      ])
      if (info) x.takeInfo(info)
      if (send) x.takeSend(send)
      throw e
    }
    x.takeAnswer(done)
    x.sent()
    x.notify(sendReport(done.result), true, {
      action: { label: translateText('Voir les résultats'), fix: 'page:results' },
      level: done.result.error ? 'error' : 'info',
    })
  })
}
