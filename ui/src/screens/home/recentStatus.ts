// The state line and tag of a recent campaign on the home screen, from its entry and its summary.
import { pluralText, translateText } from '../../i18n'
import { formatDate, formatDateTime } from '../../i18n/dates'
import type { RecentItem, RecentSummary } from '../../model/application'

export type RecentTone = 'ok' | 'warn' | 'ko' | 'info' | null

export interface RecentStatus {
  tag: string | null
  tone: RecentTone
  line: string
}

export function recentStatus(entry: RecentItem, summary: RecentSummary | undefined): RecentStatus {
  if (!entry.exists) return { tag: translateText('Introuvable'), tone: 'ko', line: translateText('Fichier déplacé ou supprimé') }
  if (!summary)
    return { tag: null, tone: null, line: translateText('Ouverte le {date}', { date: formatDate(entry.openedAt, 'medium') }) }
  const who = pluralText(summary.recipients, '{n} destinataire', '{n} destinataires')
  if (summary.nextScheduled)
    return { tag: translateText('Planifiée'), tone: 'info', line: `${formatDateTime(summary.nextScheduled, 'medium')} · ${who}` }
  if (summary.lastSent)
    return {
      tag: translateText('Envoyée'),
      tone: 'ok',
      line: translateText('Le {date} · {who}', { date: formatDate(summary.lastSent, 'medium'), who }),
    }
  if (summary.recipients === 0)
    return {
      tag: translateText('À préparer'),
      tone: 'warn',
      line: translateText('Liste à importer · modifiée le {date}', {
        date: formatDate(summary.modifiedAt ?? entry.openedAt, 'medium'),
      }),
    }
  if (summary.hasMessage)
    return { tag: translateText('Brouillon'), tone: null, line: translateText('Pas encore envoyée · {who}', { who }) }
  return { tag: translateText('À préparer'), tone: 'warn', line: translateText('Message à terminer · {who}', { who }) }
}

/** The file name without its ".plumet" ending, in any case. */
export function campaignTitle(fileName: string): string {
  return fileName.replace(/\.plumet$/i, '')
}
