// What the Recipients step does with the list: the view changes (sort, state and highlight filters, the search
// sent latest-wins), undo and redo, adding, deleting, duplicating and cleaning rows, highlighting them,
// marking them sent or not sent, and adding their numbers to the test numbers. Every action is one operation;
// its snapshot goes to onInfo and a failure is shown as an error notification, the page left as it was.
import { callOperation, errorText } from '../../bridge'
import { formatNumber, formatPhone, markForTranslation, pluralText, translateText } from '../../i18n'
import { stateLabels } from '../../i18n/labels'
import type { DocInfo, RecipientCounts } from '../../model/document'
import { isFinderActive, type Finder, type Target, type ViewSpec } from '../../model/view'
import { confirmDanger } from '../../state/questions'
import { emptySelection, selectIds, selectionCount, selectionTarget, type FocusRequest, type Selection } from './selection'
import type { TypeAhead } from './typeAhead'

export const MAX_TEST_NUMBERS = 10

export const PURGEABLE = ['duplicate', 'invalid', 'blacklist', 'bouncelist', 'filtered'] as const
export type PurgeState = (typeof PURGEABLE)[number]

export interface PageContext {
  info(): DocInfo
  selection(): Selection
  setSelection(selection: Selection): void
  onInfo(info: DocInfo): void
  toast(text: string, long?: boolean): void
  error(text: string): void
  typeAhead: TypeAhead
  focus(request: Omit<FocusRequest, 'nonce'>): void
}

/** The sort after a click on the header of `key`: a new key ascending, then descending, then no sort. */
export function nextSort(view: Pick<ViewSpec, 'sortBy' | 'sortAsc'>, key: string): { sortBy: string | null; sortAsc: boolean } {
  if (view.sortBy !== key) return { sortBy: key, sortAsc: true }
  return view.sortAsc ? { sortBy: key, sortAsc: false } : { sortBy: null, sortAsc: true }
}

const digits = (s: string) => s.replace(/\D/g, '')

export function createPageActions(ctx: PageContext) {
  const fail = (e: unknown) => ctx.error(errorText(e))

  const setView = async (change: Partial<ViewSpec>) => {
    ctx.setSelection(emptySelection)
    try {
      ctx.onInfo(await callOperation('view_set', { spec: { ...ctx.info().view, ...change } }))
    } catch (e) {
      fail(e)
    }
  }

  // The search: while one is under way only the newest waiting finder is kept.
  let searching = false
  let waiting: { finder: Finder | null } | null = null
  const pumpSearch = async () => {
    searching = true
    while (waiting) {
      const { finder } = waiting
      waiting = null
      try {
        const spec = { ...ctx.info().view, search: '', finder: isFinderActive(finder) ? finder : null }
        ctx.onInfo(await callOperation('view_set', { spec }))
      } catch (e) {
        fail(e)
      }
    }
    searching = false
  }

  const replay = async (cmd: 'undo' | 'redo') => {
    try {
      const answer = await callOperation(cmd)
      if (!answer.label) return
      ctx.setSelection(emptySelection)
      ctx.onInfo(answer.info)
      const label = translateText(answer.label)
      ctx.toast(cmd === 'undo' ? translateText('Annulé : {label}.', { label }) : translateText('Rétabli : {label}.', { label }))
    } catch (e) {
      fail(e)
    }
  }

  const count = () => selectionCount(ctx.selection(), ctx.info().viewLen)

  return {
    sort: (key: string) => setView(nextSort(ctx.info().view, key)),
    stateFilter: (state: string | null) => setView({ state }),
    highlightFilter: (highlight: number | null) => setView({ highlight }),

    search(finder: Finder | null) {
      ctx.setSelection(emptySelection)
      waiting = { finder }
      if (!searching) void pumpSearch()
    },

    undo: () => replay('undo'),
    redo: () => replay('redo'),

    async addRow() {
      ctx.typeAhead.start()
      try {
        const answer = await callOperation('row_add')
        ctx.onInfo(answer.info)
        ctx.setSelection(selectIds(answer.ids.slice(0, 1)))
        if (answer.index === null || answer.ids.length === 0) ctx.typeAhead.stop()
        else ctx.focus({ index: answer.index, id: answer.ids[0], edit: true })
      } catch (e) {
        ctx.typeAhead.stop()
        fail(e)
      }
    },

    async deleteSelection() {
      const n = count()
      if (n === 0) return
      const target = selectionTarget(ctx.selection())
      if (n > 1) {
        const yes = await confirmDanger(
          translateText('Supprimer des destinataires'),
          translateText('Supprimer {n} destinataires de la liste ? Annuler (Ctrl+Z) les remet dans la liste.', { n: formatNumber(n) }),
          translateText('Supprimer'),
        )
        if (!yes) return
      }
      try {
        ctx.onInfo(await callOperation('rows_delete', { target }))
        ctx.toast(pluralText(n, '{n} destinataire supprimé.', '{n} destinataires supprimés.'))
      } catch (e) {
        fail(e)
      } finally {
        ctx.setSelection(emptySelection)
      }
    },

    async duplicate() {
      if (count() === 0) return
      try {
        const answer = await callOperation('rows_duplicate', { target: selectionTarget(ctx.selection()) })
        ctx.onInfo(answer.info)
        ctx.setSelection(selectIds(answer.ids))
        if (answer.index !== null && answer.ids.length > 0) ctx.focus({ index: answer.index, id: answer.ids[0], edit: false })
        ctx.toast(pluralText(answer.ids.length, '{n} destinataire dupliqué en fin de liste.', '{n} destinataires dupliqués en fin de liste.'))
      } catch (e) {
        fail(e)
      }
    },

    async purge(state: PurgeState) {
      const n = ctx.info().counts[state as keyof RecipientCounts]
      if (!n) {
        ctx.toast(translateText('Rien à supprimer.'))
        return
      }
      const label = translateText(stateLabels[state])
      const question =
        state === 'duplicate'
          ? pluralText(n, 'Supprimer le doublon (la première occurrence de chaque numéro est conservée) ?',
              'Supprimer les {n} doublons (la première occurrence de chaque numéro est conservée) ?')
          : pluralText(n, 'Supprimer la ligne « {state} » ?', 'Supprimer les {n} lignes « {state} » ?', { state: label })
      if (!(await confirmDanger(translateText('Nettoyer la liste'), question, translateText('Supprimer')))) return
      try {
        const answer = await callOperation('rows_purge', { stateName: state })
        ctx.onInfo(answer.info)
        ctx.setSelection(emptySelection)
        ctx.toast(pluralText(answer.removed, '{n} ligne supprimée.', '{n} lignes supprimées.'))
      } catch (e) {
        fail(e)
      }
    },

    async highlight(code: number | null) {
      if (count() === 0) return
      try {
        ctx.onInfo(await callOperation('rows_highlight', { target: selectionTarget(ctx.selection()), code }))
      } catch (e) {
        fail(e)
      }
    },

    /** The selection, or one row (a double-click in its sent cell). */
    async setSent(sent: boolean, one?: number) {
      const target: Target = one !== undefined ? { kind: 'ids', ids: [one] } : selectionTarget(ctx.selection())
      const n = one !== undefined ? 1 : count()
      if (n === 0) return
      try {
        const answer = await callOperation('rows_set_sent', { target, sent })
        ctx.onInfo(answer.info)
        const changed = answer.changed
        if (changed !== 0)
          ctx.toast(
            sent
              ? pluralText(changed, '{n} destinataire marqué comme envoyé (Ctrl+Z pour annuler).',
                  '{n} destinataires marqués comme envoyés (Ctrl+Z pour annuler).')
              : pluralText(changed, '{n} destinataire marqué comme non envoyé : il recevra le prochain envoi (Ctrl+Z pour annuler).',
                  '{n} destinataires marqués comme non envoyés : ils recevront le prochain envoi (Ctrl+Z pour annuler).'),
          )
        else
          ctx.toast(
            sent
              ? pluralText(n, 'Déjà envoyé : aucun changement.', 'Déjà envoyés : aucun changement.')
              : pluralText(n, 'Pas encore envoyé : aucun changement.', 'Pas encore envoyés : aucun changement.'),
          )
      } catch (e) {
        fail(e)
      }
    },

    async addTestNumbers() {
      if (count() === 0) return
      try {
        const numbers = (await callOperation('rows_numbers', { target: selectionTarget(ctx.selection()) })).map(formatPhone)
        const state = (await callOperation('send_state')) as { testNumbers?: string[] } | null
        const current = Array.isArray(state?.testNumbers) ? state.testNumbers : []
        const known = new Set(current.map(digits))
        const fresh: string[] = []
        for (const n of numbers) {
          if (!n || known.has(digits(n))) continue
          known.add(digits(n))
          fresh.push(n)
        }
        if (current.length + fresh.length > MAX_TEST_NUMBERS) {
          ctx.toast(translateText(TOO_MANY_TEST_NUMBERS), true)
          return
        }
        const answer = (await callOperation('test_numbers_set', { phones: [...current, ...fresh] })) as { info?: DocInfo } | null
        if (answer?.info) ctx.onInfo(answer.info)
        ctx.toast(
          fresh.length === 0
            ? translateText('Ces numéros sont déjà des numéros de test.')
            : pluralText(fresh.length, '{n} numéro ajouté aux numéros de test (page Filtres & envoi).',
                '{n} numéros ajoutés aux numéros de test (page Filtres & envoi).'),
        )
      } catch (e) {
        ctx.toast(errorText(e), true)
      }
    },
  }
}

export const TOO_MANY_TEST_NUMBERS = markForTranslation('Au plus 10 numéros de test : sélectionnez moins de lignes.')

export type PageActions = ReturnType<typeof createPageActions>
