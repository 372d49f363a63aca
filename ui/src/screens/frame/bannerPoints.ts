// Which points the step banner shows over the Recipients, Message and Send pages, the fix ids that mean the
// page itself, the labels of the fix buttons, and whether a fix leads where its show already goes.
import { markForTranslation, translateText } from '../../i18n'
import type { DocInfo } from '../../model/document'
import type { PageId } from './frameView'
import { SHOW_PAGES } from './routeFix'
import { campaignDone, type StepPoint, type StepsDigest } from './stepBadges'

export type BannerPage = Extract<PageId, 'recipients' | 'message' | 'send'>
export const BANNER_PAGES: BannerPage[] = ['recipients', 'message', 'send']

/** The fixes that lead to the page the banner stands on: no button for them there. */
export const SELF_FIXES: Record<BannerPage, string[]> = {
  recipients: ['recipients'],
  message: ['message'],
  send: ['send', 'test'],
}

const FIX_LABELS: Record<string, string> = {
  message: markForTranslation('Page Message'),
  send: markForTranslation('Filtres & envoi'),
  test: markForTranslation('Envoyer un test'),
  recipients: markForTranslation('Destinataires'),
  invalid: markForTranslation('Voir la liste'),
  senders: markForTranslation('Gérer mes expéditeurs'),
  credits: markForTranslation('Obtenir du crédit'),
}

export function fixLabel(fix: string): string {
  return translateText(FIX_LABELS[fix] ?? markForTranslation('Corriger'))
}

/** True when the fix goes to the step that holds the element of the show. */
export function fixLeadsToShowStep(fix: string, show: string | null): boolean {
  const step = show ? SHOW_PAGES[show] : undefined
  if (!step) return false
  return step === fix || (fix === 'test' && step === 'send')
}

/** The points of a page's banner; none when the banner is not shown there. */
export function bannerPoints(page: BannerPage, info: DocInfo | null, digest: StepsDigest | null): StepPoint[] {
  if (!info || !digest || digest.total !== info.counts.total || campaignDone(digest)) return []
  const empty = page === 'message' ? info.message.text.trim() === '' : info.counts.total === 0
  if (empty) return []
  return digest.points.filter(
    (p) => p.step === page && !(page === 'message' && (p.id === 'encoding' || (p.id === 'length' && p.status === 'error'))),
  )
}

export function bannerKey(points: StepPoint[]): string {
  return points.map((p) => p.id).join(',')
}
