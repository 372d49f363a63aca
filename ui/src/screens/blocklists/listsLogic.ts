// What the account lists window computes apart from drawing: the texts of each kind, the numbers a typed text
// holds, the rows and pages a scroll position needs, the selection a press makes, whether a removal is a mass
// removal, and the progress line of the native work.
import { formatNumber, markForTranslation, pluralText, translateText } from '../../i18n'
import type { BlocklistKind, BlocklistStatus } from '../../model/blockLists'
import type { ListsProgress } from '../../model/sending'

export const KINDS: BlocklistKind[] = ['blacklist', 'bouncelist']
export const ROW_HEIGHT = 24
export const PAGE_SIZE = 200
export const PROGRESS_EVERY_MS = 300
export const LOAD_DELAY_MS = 200
/** Above this many numbers, a removal is a mass removal. */
export const MASS_REMOVAL = 10
/** The grid's height until it is measured. */
export const DEFAULT_GRID_HEIGHT = 400
const OVERSCAN = 10
const RECOGNISED_DIGITS = 8

export const kindDescriptions: Record<BlocklistKind, string> = {
  blacklist: markForTranslation(
    'Les numéros qui ne doivent plus recevoir vos SMS : ceux qui ont répondu STOP, et ceux que vous y avez ajoutés. La liste est tenue automatiquement ; ses numéros sont écartés de tous vos envois.',
  ),
  bouncelist: markForTranslation(
    'Les numéros en échec définitif : inexistants, résiliés ou injoignables. La liste est tenue automatiquement à partir des accusés de réception ; ses numéros sont écartés de vos envois.',
  ),
}

export const removalWarnings: Record<BlocklistKind, string> = {
  blacklist: markForTranslation(
    "Ne retirez un numéro des désabonnés que si la personne s'est réinscrite, et conservez impérativement une trace de cette réinscription (date, formulaire, consentement). Une plainte pour spam après un retrait de liste est grave : elle peut entraîner l'exclusion de la plateforme.",
  ),
  bouncelist: markForTranslation(
    "Ne retirez un numéro des NPAI que si vous êtes certain qu'il fonctionne à nouveau. Un numéro déjà signalé comme NPAI qui échoue à nouveau peut faire bloquer les envois par les opérateurs, et entraîner l'exclusion de la plateforme.",
  ),
}

export const sourceLabels: Record<string, string> = {
  sms: markForTranslation('Réponse à un SMS (STOP ou lien)'),
  detected: markForTranslation("Échecs d'envoi répétés"),
  manual: markForTranslation('Ajout manuel'),
}

/** The label of an entry's origin; another value unchanged; null for an old entry. */
export function sourceLabel(source: string | null): string | null {
  if (source === null || source === '') return null
  const known = sourceLabels[source]
  return known ? translateText(known) : source
}

const CUTS = /[\n\r;,\t]+/
const DROPPED = /:|^\s*"?(\d{4}[-/.]\d{1,2}[-/.]\d{1,2}|\d{1,2}[-/.]\d{1,2}[-/.](\d{4}|\d{2}))"?(\s|T|$)/

/** How many pieces of the text hold a phone number: at least 8 digits, dates and times left out. */
export function countRecognisedNumbers(text: string): number {
  let n = 0
  for (const piece of text.split(CUTS)) {
    if (DROPPED.test(piece)) continue
    if (piece.replace(/\D/g, '').length >= RECOGNISED_DIGITS) n += 1
  }
  return n
}

export function recognisedLine(n: number): string {
  if (n === 0) return translateText('Aucun numéro reconnu.')
  return pluralText(n, '{n} numéro reconnu.', '{n} numéros reconnus.')
}

/** The rows to draw, [first, end), for a scroll position and a visible height. */
export function drawnRows(scrollTop: number, height: number, total: number): { first: number; end: number } {
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN)
  const end = Math.min(total, Math.ceil((scrollTop + height) / ROW_HEIGHT) + OVERSCAN)
  return { first, end: Math.max(first, end) }
}

/** The pages holding the first and the last drawn row (at least the first). */
export function pagesFor(first: number, end: number): number[] {
  const a = Math.floor(first / PAGE_SIZE)
  const b = Math.floor(Math.max(first, end - 1) / PAGE_SIZE)
  return a === b ? [a] : [a, b]
}

export interface Selection {
  chosen: ReadonlySet<string>
  anchor: number | null
}

/** The selection after a press on the row at `position` (its number `msisdn`). `loaded` gives the number of a
 * loaded row, undefined for a row not loaded yet. */
export function pressRow(
  selection: Selection,
  position: number,
  msisdn: string,
  keys: { ctrl: boolean; shift: boolean },
  loaded: (position: number) => string | undefined,
): Selection {
  if (keys.shift && selection.anchor !== null) {
    const chosen = new Set(selection.chosen)
    const [from, to] = selection.anchor <= position ? [selection.anchor, position] : [position, selection.anchor]
    for (let i = from; i <= to; i++) {
      const number = loaded(i)
      if (number !== undefined) chosen.add(number)
    }
    return { chosen, anchor: selection.anchor }
  }
  if (keys.ctrl) {
    const chosen = new Set(selection.chosen)
    if (chosen.has(msisdn)) chosen.delete(msisdn)
    else chosen.add(msisdn)
    return { chosen, anchor: position }
  }
  return { chosen: new Set([msisdn]), anchor: position }
}

/** More than 10 numbers, or as many as the list holds. */
export function isMassRemoval(selected: number, listCount: number): boolean {
  return selected > MASS_REMOVAL || selected >= listCount
}

export function removalQuestion(kind: BlocklistKind, n: number): string {
  return kind === 'blacklist'
    ? pluralText(n, 'Retirer ce numéro des désabonnés ?', 'Retirer {n} numéros des désabonnés ?')
    : pluralText(n, 'Retirer ce numéro de la liste NPAI ?', 'Retirer {n} numéros de la liste NPAI ?')
}

export function removedMessage(kind: BlocklistKind, n: number): string {
  return kind === 'blacklist'
    ? pluralText(n, '{n} numéro retiré des désabonnés.', '{n} numéros retirés des désabonnés.')
    : pluralText(n, '{n} numéro retiré de la liste NPAI.', '{n} numéros retirés de la liste NPAI.')
}

const REJECTED_SHOWN = 5

/** The toast of an addition; long when some pieces could not be read. */
export function addedMessage(kind: BlocklistKind, count: number, rejected: string[]): { text: string; long: boolean } {
  const added =
    kind === 'blacklist'
      ? pluralText(count, '{n} numéro ajouté aux désabonnés.', '{n} numéros ajoutés aux désabonnés.')
      : pluralText(count, '{n} numéro ajouté à la liste NPAI.', '{n} numéros ajoutés à la liste NPAI.')
  if (rejected.length === 0) return { text: added, long: false }
  const shown = rejected.slice(0, REJECTED_SHOWN).join(', ') + (rejected.length > REJECTED_SHOWN ? '…' : '')
  const ignored = pluralText(rejected.length, '{n} numéro illisible, ignoré : {list}.', '{n} numéros illisibles, ignorés : {list}.', {
    list: shown,
  })
  return { text: `${added} ${ignored}`, long: true }
}

export interface ProgressView {
  step: string
  /** 0 to 100 when the bar is determinate, else null. */
  percent: number | null
  count: string | null
}

const DETERMINATE = new Set(['write', 'store', 'export'])

/** The footer's progress: the step by the phase, the bar and its count when the native side counts. */
export function progressView(progress: ListsProgress | null, busyLabel: string): ProgressView {
  if (!progress) return { step: busyLabel, percent: null, count: null }
  const blacklist = progress.kind === 'blacklist'
  let step: string
  switch (progress.phase) {
    case 'write':
      step = progress.op === 'add' ? translateText('Ajout des numéros…') : translateText('Retrait des numéros…')
      break
    case 'backup':
      step = translateText('Copie de sécurité des entrées…')
      break
    case 'download':
      step = blacklist
        ? translateText('Lecture de la liste des désabonnés sur le serveur…')
        : translateText('Lecture de la liste NPAI sur le serveur…')
      break
    case 'store':
      step = blacklist ? translateText('Enregistrement de la liste des désabonnés…') : translateText('Enregistrement de la liste NPAI…')
      break
    default:
      step = translateText('Export…')
  }
  if (!(progress.total > 0 && DETERMINATE.has(progress.phase))) return { step, percent: null, count: null }
  const percent = Math.min(100, Math.round((progress.done / progress.total) * 100))
  const count = pluralText(progress.total, '{done} / {n} numéro', '{done} / {n} numéros', { done: formatNumber(progress.done) })
  return { step, percent, count }
}

/** The footer's count of the list's entries (or of those found). */
export function totalLine(total: number, searching: boolean): string {
  return searching
    ? pluralText(total, '{n} numéro trouvé', '{n} numéros trouvés')
    : pluralText(total, '{n} numéro', '{n} numéros')
}

export function statusOf(statuses: BlocklistStatus[] | null, kind: BlocklistKind): BlocklistStatus | null {
  return statuses?.find((s) => s.kind === kind) ?? null
}
