// The account's block lists as the frame knows them: each list's status, and the age of its last
// synchronisation in words.
import { parseApiDate, formatDateTime } from '../i18n/dates'
import { translateText } from '../i18n'
import type { BlocklistStatus } from '../model/blockLists'

export type { BlocklistStatus }

export function syncAge(syncedAt: string | null, now: Date = new Date()): string {
  const at = parseApiDate(syncedAt)
  if (!at) return translateText('jamais synchronisée')
  const minutes = Math.floor((now.getTime() - at.getTime()) / 60_000)
  if (minutes < 1) return translateText('à jour')
  if (minutes < 60) return translateText('à jour il y a {min} min', { min: minutes })
  return translateText('à jour le {date}', { date: formatDateTime(at, 'short') })
}
