// The badges of the navigation pane's five steps, from the snapshot's list size and the steps digest: the
// list size on the recipients, the state of the message, the points to see, and the planned or past sending.
import { formatNumber, markForTranslation, pluralText, translateText } from '../../i18n'
import { formatDateTime, formatDayMonth } from '../../i18n/dates'
import type { DocInfo } from '../../model/document'
import type { StepPoint, StepsDigest } from '../../model/sending'
import type { PageId } from './frameView'

export type { StepPoint, StepsDigest }

export type Tone = 'ok' | 'warn' | 'ko' | 'info'

export interface StepBadge {
  text: string
  tone: Tone | null
  tooltip: string
}

/** The digest from the answer of `steps`; null for anything else. */
export function readDigest(answer: unknown): StepsDigest | null {
  if (!answer || typeof answer !== 'object') return null
  const a = answer as Partial<StepsDigest>
  if (!Array.isArray(a.points)) return null
  return {
    total: Number(a.total) || 0,
    points: a.points,
    selected: Number(a.selected) || 0,
    lastSent: a.lastSent ?? null,
    nextScheduled: a.nextScheduled ?? null,
    upcoming: Number(a.upcoming) || 0,
  }
}

const CLOSING_LINE = markForTranslation("Vérifications faites sur l'ordinateur ; la checklist vérifie aussi l'expéditeur et le crédit auprès du serveur.")

interface Measure {
  tone: Tone | null
  tooltip: string
  count: string
}

function measure(points: StepPoint[]): Measure {
  const tone: Tone | null = points.some((p) => p.status === 'error') ? 'ko' : points.length > 0 ? 'warn' : null
  const tooltip = [...points.map((p) => `• ${p.summary}`), translateText(CLOSING_LINE)].join('\n')
  return { tone, tooltip, count: pluralText(points.length, '{n} point à voir', '{n} points à voir') }
}

/** True when the campaign was sent or planned and nothing is left to send: its points no longer count. */
export function campaignDone(digest: StepsDigest | null): boolean {
  return !!digest && (!!digest.lastSent || !!digest.nextScheduled) && digest.selected === 0
}

export function stepBadges(info: DocInfo, digest: StepsDigest | null): Partial<Record<PageId, StepBadge>> {
  const n = info.counts.total
  const badges: Partial<Record<PageId, StepBadge>> = {
    recipients: {
      text: formatNumber(n),
      tone: null,
      tooltip: pluralText(n, '{n} destinataire dans la liste', '{n} destinataires dans la liste'),
    },
  }
  if (!digest) return badges
  const done = campaignDone(digest)
  const points = done ? [] : digest.points
  const of = (step: PageId) => points.filter((p) => p.step === step)

  const recipients = of('recipients')
  if (recipients.length > 0 && n > 0) {
    const m = measure(recipients)
    badges.recipients = { ...badges.recipients!, tone: m.tone, tooltip: m.tooltip }
  }

  if (!done) {
    const message = of('message')
    if (info.message.text.trim() === '') badges.message = { text: translateText('À rédiger'), tone: null, tooltip: '' }
    else if (message.some((p) => p.status === 'error'))
      badges.message = { text: translateText('À compléter'), tone: 'ko', tooltip: measure(message).tooltip }
    else if (message.length > 0) {
      const m = measure(message)
      badges.message = { text: m.count, tone: 'warn', tooltip: m.tooltip }
    } else badges.message = { text: translateText('Prêt'), tone: 'ok', tooltip: translateText(CLOSING_LINE) }
  }

  if (points.length > 0 && n > 0) {
    const m = measure(points)
    badges.checklist = { text: m.count, tone: m.tone, tooltip: m.tooltip }
  }

  const send = of('send')
  const sendMeasure = measure(send)
  if (send.some((p) => p.status === 'error') && n > 0) {
    badges.send = { text: sendMeasure.count, tone: 'ko', tooltip: sendMeasure.tooltip }
  } else if (digest.nextScheduled) {
    badges.send = {
      text: formatDayMonth(digest.nextScheduled),
      tone: 'info',
      tooltip: pluralText(digest.upcoming, '{n} envoi planifié, le prochain le {date}', '{n} envois planifiés, le prochain le {date}', {
        date: formatDateTime(digest.nextScheduled, 'short'),
      }),
    }
  } else if (digest.lastSent) {
    badges.send = {
      text: formatDayMonth(digest.lastSent),
      tone: 'ok',
      tooltip: translateText('Envoyé le {date}', { date: formatDateTime(digest.lastSent, 'short') }),
    }
  } else if (send.length > 0 && n > 0) {
    badges.send = { text: sendMeasure.count, tone: 'warn', tooltip: sendMeasure.tooltip }
  } else if (digest.selected > 0) {
    badges.send = {
      text: formatNumber(digest.selected),
      tone: null,
      tooltip: pluralText(digest.selected, '{n} destinataire retenu par les filtres', '{n} destinataires retenus par les filtres'),
    }
  }
  return badges
}
