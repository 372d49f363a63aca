// The Recipients page's commands that add the selected rows' numbers to an account block list, or remove them
// from it: the numbers read, the question with a sample of them, the change made under the busy label, the
// lists' new status kept and the recipients' states brought up to date.
import { callOperation, errorText } from '../../bridge'
import { formatPhone, pluralText, translateText, translateTextInContext } from '../../i18n'
import type { Target } from '../../model/view'
import type { ListKind } from '../recipients/pageMenus'
import { notify, notifyError } from '../../state/notifications'
import { ask } from '../../state/questions'

export interface BlockListActionContext {
  accountKey: string
  runBusy: <T>(label: string, work: () => Promise<T>) => Promise<T | undefined>
  /** Keeps the lists' status as the answer gives it. */
  keepStatus: (status: unknown) => void
  /** Marks the recipients again from the lists (`blocks_refresh`). */
  applyBlockLists: () => Promise<void>
}

const SAMPLE = 3

export async function blockListAction(c: BlockListActionContext, kind: ListKind, add: boolean, target: Target): Promise<void> {
  let numbers: string[]
  try {
    numbers = await callOperation('rows_numbers', { target })
  } catch (e) {
    notifyError(errorText(e))
    return
  }
  if (numbers.length === 0) {
    notify(translateText('Aucun numéro valide dans la sélection.'))
    return
  }
  const sample = numbers.slice(0, SAMPLE).map(formatPhone).join(', ') + (numbers.length > SAMPLE ? '…' : '')
  const list = kind === 'blacklist'
    ? translateTextInContext('liste', 'liste des désabonnés (STOP)')
    : translateTextInContext('liste', 'liste des numéros invalides (NPAI)')
  const n = numbers.length
  const values = { sample, list }
  const text = add
    ? pluralText(n,
      '{n} numéro ({sample}) sera ajouté à la {list} de votre compte : plus aucun SMS ne lui sera envoyé, depuis toutes vos campagnes.',
      '{n} numéros ({sample}) seront ajoutés à la {list} de votre compte : plus aucun SMS ne leur sera envoyé, depuis toutes vos campagnes.',
      values)
    : `${pluralText(n, '{n} numéro ({sample}) sera retiré de la {list} de votre compte.',
      '{n} numéros ({sample}) seront retirés de la {list} de votre compte.', values)} ${kind === 'blacklist'
      ? translateText('Un numéro désabonné a demandé à ne plus rien recevoir (STOP) : lui écrire de nouveau engage votre responsabilité.')
      : translateText("Un numéro NPAI n'existe pas ou plus : un nouvel envoi coûtera des crédits pour rien.")}`
  const action = add ? translateText('Ajouter') : translateText('Retirer')
  const answer = await ask({
    title: add ? translateText('Ajouter à la {list} ?', { list }) : translateText('Retirer de la {list} ?', { list }),
    text,
    warning: true,
    buttons: [
      { id: 'go', label: action, danger: true },
      { id: 'cancel', label: translateText('Annuler') },
    ],
    focus: 'cancel',
  })
  if (answer !== 'go') return
  const done = await c.runBusy(add ? translateText('Ajout à la liste…') : translateText('Retrait de la liste…'), async () => {
    const args = { account: c.accountKey, kind, entries: numbers }
    return (await callOperation(add ? 'lists_add' : 'lists_remove', args)) as { count: number; status: unknown }
  })
  if (!done) return
  c.keepStatus(done.status)
  await c.applyBlockLists()
  notify(add
    ? pluralText(done.count, '{n} numéro ajouté à la {list}.', '{n} numéros ajoutés à la {list}.', { list })
    : pluralText(done.count, '{n} numéro retiré de la {list}.', '{n} numéros retirés de la {list}.', { list }))
}
