// The Send step's texts and the rules behind them: why recipients are set aside, the landline line, the
// quiet-hours warning, the interval units of the batches and the plan's summary, the send button's label,
// the checks of a scheduled time, the confirmation of a sending and the report of its result.
import { formatNumber, markForTranslation, pluralText, translateText } from '../../i18n'
import { formatDateTime, fromLocalInput, quietHourZones, toOffsetIso } from '../../i18n/dates'
import type { BatchPlan, SelectionCounts, SendResult, ServerPrice } from '../../model/sending'
import { creditWording } from '../../state/credit'

export const MIN_AHEAD_MS = 300_000
export const MAX_AHEAD_MS = 7_776_000_000
export const DEFAULT_AHEAD_MS = 1_800_000
export const DEFAULT_LIMIT = 1000

export type TimingMode = 'now' | 'later'

/** The non-zero reasons recipients are set aside, in the order the page lists them. */
export function setAsideReasons(s: SelectionCounts): string[] {
  const out: string[] = []
  const add = (n: number, one: string, many: string) => n > 0 && out.push(pluralText(n, one, many))
  add(s.invalid, '{n} numéro invalide', '{n} numéros invalides')
  add(s.duplicate, '{n} doublon', '{n} doublons')
  add(s.blocked, '{n} désabonnés (STOP) ou NPAI', '{n} désabonnés (STOP) ou NPAI')
  add(s.filtered, '{n} filtré par le serveur au précédent envoi', '{n} filtrés par le serveur au précédent envoi')
  add(s.alreadySent, '{n} déjà envoyé', '{n} déjà envoyés')
  add(s.byColor, '{n} hors des couleurs choisies', '{n} hors des couleurs choisies')
  add(s.byRules, '{n} écarté par le filtre sur les champs', '{n} écartés par le filtre sur les champs')
  add(s.byLimit, '{n} au-delà de la limite', '{n} au-delà de la limite')
  return out
}

export function listLine(total: number, s: SelectionCounts): string {
  const reasons = setAsideReasons(s)
  const values = { total: formatNumber(total), list: reasons.join(', ') }
  return reasons.length
    ? translateText('sur {total} dans la liste ; écartés : {list}', values)
    : translateText('sur {total} dans la liste', values)
}

/** Why nobody would receive a sending when no recipient is retained; null when some are. */
export function noRecipientReason(total: number, s: SelectionCounts): string | null {
  if (s.selected > 0) return null
  if (total === 0) return translateText('La liste est vide : importez vos destinataires (page Destinataires, « Importer »).')
  if (s.alreadySent > 0)
    return pluralText(
      s.alreadySent,
      'Rien de plus à envoyer : {n} destinataire a déjà reçu la campagne.',
      'Rien de plus à envoyer : {n} destinataires ont déjà reçu la campagne.',
    )
  if (s.byColor + s.byRules + s.byLimit > 0)
    return translateText("Aucun destinataire n'est retenu par les filtres actuels : assouplissez-les dans Filtres & envoi.")
  return translateText('Aucun destinataire de la liste ne peut recevoir le message : {reasons}.', {
    reasons: setAsideReasons(s).join(', '),
  })
}

export function landlineLine(landlines: number, vocalization: boolean): string | null {
  if (landlines <= 0) return null
  return vocalization
    ? pluralText(
        landlines,
        'Dont {n} numéro de fixe en France métropolitaine : il recevra le message en appel vocal.',
        'Dont {n} numéros de fixes en France métropolitaine : ils recevront le message en appel vocal.',
      )
    : pluralText(
        landlines,
        'Dont {n} numéro de fixe en France métropolitaine : sans la vocalisation (page Message), il ne recevra rien.',
        'Dont {n} numéros de fixes en France métropolitaine : sans la vocalisation (page Message), ils ne recevront rien.',
      )
}

/** The warning of a commercial sending that falls in quiet hours somewhere, or null. */
export function quietHoursWarning(
  strategy: string,
  mode: TimingMode,
  localText: string,
  territories: Record<string, number>,
  now: Date = new Date(),
): string | null {
  if (strategy !== 'commercial') return null
  const planned = mode === 'later' ? fromLocalInput(localText) : null
  const later = mode === 'later' && planned !== null
  const parts = [...quietHourZones(territories, planned ?? now)].map((z) =>
    pluralText(z.count, '{n} destinataire {label} ({time} chez lui)', '{n} destinataires {label} ({time} chez eux)', {
      label: z.label,
      time: z.time,
    }),
  )
  if (parts.length === 0) return null
  const list = parts.join(', ')
  return later
    ? translateText(
        'Envoi commercial prévu hors des horaires autorisés (8 h – 21 h, hors dimanche et jours fériés) pour {list} : la plateforme différera leur envoi au prochain créneau autorisé.',
        { list },
      )
    : translateText(
        'Envoi commercial hors des horaires autorisés (8 h – 21 h, hors dimanche et jours fériés) pour {list} : la plateforme différera leur envoi au prochain créneau autorisé.',
        { list },
      )
}

/** The scheduled time sent to the native side: null when the sending leaves at once; an unreadable text as is. */
export function scheduledAtOf(mode: TimingMode, localText: string): string | null {
  if (mode !== 'later' || !localText) return null
  const at = fromLocalInput(localText)
  return at ? toOffsetIso(at) : localText
}

/** Why the scheduled time cannot be used, or null. */
export function scheduleProblem(mode: TimingMode, localText: string, now: number = Date.now()): string | null {
  if (mode !== 'later') return null
  if (!localText) return translateText("Choisissez la date et l'heure de l'envoi planifié.")
  const at = fromLocalInput(localText)
  if (!at) return translateText("Date de l'envoi planifié illisible.")
  if (at.getTime() < now + MIN_AHEAD_MS) return translateText('Un envoi planifié doit partir au moins 5 minutes plus tard.')
  if (at.getTime() > now + MAX_AHEAD_MS) return translateText("L'envoi ne peut pas être planifié à plus de 90 jours.")
  return null
}

/** The interval units: their length in minutes, and their names for one and for several. */
export const UNITS: Array<[number, string, string]> = [
  [1, markForTranslation('minute'), markForTranslation('minutes')],
  [60, markForTranslation('heure'), markForTranslation('heures')],
  [1440, markForTranslation('jour'), markForTranslation('jours')],
]

/** The largest unit that divides the interval exactly, and the number shown in it (at least 1). */
export function intervalShown(minutes: number): { unit: number; shown: number } {
  const unit = [1440, 60].find((u) => minutes > 0 && minutes % u === 0) ?? 1
  return { unit, shown: Math.max(1, Math.round(minutes / unit)) }
}

export function planSummary(plan: BatchPlan | null): { text: string; error: boolean } | null {
  if (!plan) return null
  if (plan.error) return { text: plan.error, error: true }
  const slots = plan.slots
  if (slots.length === 0) return null
  if (slots.length === 1)
    return {
      text: translateText('Les {n} destinataires tiennent en une seule tranche : envoi ordinaire.', {
        n: formatNumber(slots[0].count),
      }),
      error: false,
    }
  const first = slots[0].at
  const last = slots[slots.length - 1]
  const values = {
    batches: formatNumber(slots.length),
    first: formatDateTime(first),
    last: formatDateTime(last.at),
    count: formatNumber(last.count),
  }
  return {
    text: first
      ? translateText(
          "{batches} tranches : la première le {first}, la dernière le {last} ({count} SMS). Toutes seront planifiées sur le serveur : l'application pourra être fermée une fois l'envoi transmis.",
          values,
        )
      : translateText(
          "{batches} tranches : la première tout de suite, la dernière le {last} ({count} SMS). Toutes seront planifiées sur le serveur : l'application pourra être fermée une fois l'envoi transmis.",
          values,
        ),
    error: false,
  }
}

export function sendButtonLabel(selected: number, scheduled: boolean, cost: number | null): string {
  if (selected <= 0) return scheduled ? translateText('Planifier la campagne') : translateText('Envoyer la campagne')
  const withCost = cost !== null
  const values = { credits: withCost ? creditWording(cost) : '' }
  if (scheduled)
    return withCost
      ? pluralText(selected, 'Planifier pour {n} destinataire · ≈ {credits}', 'Planifier pour {n} destinataires · ≈ {credits}', values)
      : pluralText(selected, 'Planifier pour {n} destinataire', 'Planifier pour {n} destinataires')
  return withCost
    ? pluralText(selected, 'Envoyer à {n} destinataire · ≈ {credits}', 'Envoyer à {n} destinataires · ≈ {credits}', values)
    : pluralText(selected, 'Envoyer à {n} destinataire', 'Envoyer à {n} destinataires')
}

/** A balance as the web API writes it: a number, or a number with a decimal comma. */
export function readCredits(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null
  if (typeof value !== 'string' || value.trim() === '') return null
  const n = Number(value.trim().replace(/\s/g, '').replace(',', '.'))
  return Number.isFinite(n) ? n : null
}

export interface Confirmation {
  title: string
  text: string
  action: string
}

/** The question asked before a sending; `slots` is the plan when it splits the sending in several batches. */
export function confirmation(price: ServerPrice, scheduledAt: string | null, slots: BatchPlan['slots'] | null): Confirmation {
  const n = price.ok
  const cost = price.totalCost ?? 0
  const skippedCount = price.filtered + price.invalid
  const skipped = skippedCount
    ? ` ${pluralText(skippedCount, '({n} numéro écarté par le serveur)', '({n} numéros écartés par le serveur)')}`
    : ''
  const values = { credits: creditWording(cost), skipped, date: formatDateTime(scheduledAt) }
  let text: string
  let title: string
  if (slots && slots.length > 1) {
    title = translateText('Envoyer la campagne par tranches ?')
    const more = { ...values, batches: formatNumber(slots.length), last: formatDateTime(slots[slots.length - 1].at) }
    text = scheduledAt
      ? pluralText(
          n,
          "{n} destinataire va recevoir le SMS pour {credits}{skipped}, en {batches} tranches : la première le {date}, la dernière le {last}. Toutes les tranches seront planifiées sur le serveur : l'application pourra être fermée une fois l'envoi transmis. Le crédit est débité tout de suite ; les tranches pourront être annulées avant leur heure.",
          "{n} destinataires vont recevoir le SMS pour {credits}{skipped}, en {batches} tranches : la première le {date}, la dernière le {last}. Toutes les tranches seront planifiées sur le serveur : l'application pourra être fermée une fois l'envoi transmis. Le crédit est débité tout de suite ; les tranches pourront être annulées avant leur heure.",
          more,
        )
      : pluralText(
          n,
          "{n} destinataire va recevoir le SMS pour {credits}{skipped}, en {batches} tranches : la première maintenant, la dernière le {last}. Toutes les tranches seront planifiées sur le serveur : l'application pourra être fermée une fois l'envoi transmis. Le crédit est débité tout de suite ; les tranches pourront être annulées avant leur heure.",
          "{n} destinataires vont recevoir le SMS pour {credits}{skipped}, en {batches} tranches : la première maintenant, la dernière le {last}. Toutes les tranches seront planifiées sur le serveur : l'application pourra être fermée une fois l'envoi transmis. Le crédit est débité tout de suite ; les tranches pourront être annulées avant leur heure.",
          more,
        )
  } else if (scheduledAt) {
    title = translateText('Planifier la campagne ?')
    text = pluralText(
      n,
      "{n} destinataire va recevoir le SMS pour {credits}{skipped} le {date}. Cette opération ne peut pas être annulée (sauf annulation avant l'heure prévue).",
      "{n} destinataires vont recevoir le SMS pour {credits}{skipped} le {date}. Cette opération ne peut pas être annulée (sauf annulation avant l'heure prévue).",
      values,
    )
  } else {
    title = translateText('Envoyer la campagne ?')
    text = pluralText(
      n,
      '{n} destinataire va recevoir le SMS pour {credits}{skipped} maintenant. Cette opération ne peut pas être annulée.',
      '{n} destinataires vont recevoir le SMS pour {credits}{skipped} maintenant. Cette opération ne peut pas être annulée.',
      values,
    )
  }
  const balance = readCredits(price.credits) ?? 0
  const left = translateText('Il vous restera {credits}.', { credits: creditWording(Math.max(0, balance - cost)) })
  const batches = !!slots && slots.length > 1
  return {
    title,
    text: `${text} ${left}`,
    action: batches || scheduledAt ? translateText('Planifier') : translateText('Envoyer'),
  }
}

/** The long toast that reports a sending. */
export function sendReport(result: SendResult): string {
  const parts: string[] = []
  const n = result.ok
  if (result.batches > 1) {
    const batches = pluralText(result.batches, '{n} tranche', '{n} tranches')
    parts.push(
      result.lastAt
        ? translateText('{n} SMS en {batches}, la dernière le {date}', {
            n: formatNumber(n),
            batches,
            date: formatDateTime(result.lastAt),
          })
        : translateText('{n} SMS en {batches}', { n: formatNumber(n), batches }),
    )
  } else if (result.scheduled) {
    parts.push(
      pluralText(n, '{n} SMS planifié pour le {date}', '{n} SMS planifiés pour le {date}', {
        date: formatDateTime(result.scheduled),
      }),
    )
  } else parts.push(pluralText(n, '{n} SMS envoyé', '{n} SMS envoyés'))
  parts.push(creditWording(result.cost ?? 0))
  if (result.filtered)
    parts.push(
      pluralText(
        result.filtered,
        '{n} filtré par le serveur (STOP, NPAI, destination non couverte)',
        '{n} filtrés par le serveur (STOP, NPAI, destination non couverte)',
      ),
    )
  if (result.invalid) parts.push(pluralText(result.invalid, '{n} refusé comme invalide', '{n} refusés comme invalides'))
  const notTaken = result.notTaken
    ? pluralText(
        result.notTaken,
        "{n} destinataire n'a pas été pris en charge par le serveur : il n'a pas reçu le SMS et reste à envoyer.",
        "{n} destinataires n'ont pas été pris en charge par le serveur : ils n'ont pas reçu le SMS et restent à envoyer.",
      )
    : null
  return [`${parts.join(', ')}.`, notTaken, result.error, result.saveError].filter(Boolean).join(' ')
}
