// The fixed labels that all screens share: French texts, translated when shown.
import { markForTranslation as t, translateText } from './index'

export const stateLabels: Record<string, string> = {
  ok: t('Valide'),
  duplicate: t('Doublon'),
  invalid: t('Invalide'),
  blacklist: t('STOP'),
  bouncelist: t('NPAI'),
  filtered: t("Filtré à l'envoi"),
}

export const listKindLabels: Record<string, string> = {
  blacklist: t('Désabonnés (STOP)'),
  bouncelist: t('Numéros invalides (NPAI)'),
}

export const deliveryLabels: Record<string, string> = {
  delivered: t('Remis'),
  pending: t('En attente'),
  failed: t('Échec'),
  unknown: t('Inconnu'),
}

export const resultsFilterLabels: Record<string, string> = {
  all: t('Tous les envoyés'),
  ...deliveryLabels,
  replied: t('Ont répondu'),
}

/** The choices of the results detail; the key "" stands for all. */
export const detailChoiceLabels: Record<string, string> = {
  '': t('Tous'),
  ...deliveryLabels,
  none: t('Sans statut'),
}

export const senderNotice = t(
  'Selon les pays et leurs contraintes locales (réglementation, opérateurs), il est possible que certains destinataires reçoivent le message sans votre expéditeur personnalisé.',
)

export interface HighlightColour {
  code: number
  name: string
  colour: string
}

export const highlightColours: HighlightColour[] = [
  { code: 1, name: t('Bleu clair'), colour: '#81d3f7' },
  { code: 2, name: t('Jaune'), colour: '#fff1a3' },
  { code: 3, name: t('Orange'), colour: '#ffc38e' },
  { code: 4, name: t('Rose'), colour: '#ff9eb6' },
  { code: 5, name: t('Vert clair'), colour: '#a3dfa5' },
  { code: 6, name: t('Violet'), colour: '#cb4dcd' },
  { code: 7, name: t('Gris'), colour: '#d9d7d7' },
  { code: 8, name: t('Rouge'), colour: '#ff2222' },
  { code: 9, name: t('Bleu foncé'), colour: '#03618d' },
  { code: 10, name: t('Vert foncé'), colour: '#006500' },
]

/** The document's own name of a code, else the colour's name translated; none outside 1 to 10. */
export function highlightName(code: number, labels?: Record<string, string> | null): string | null {
  const own = labels?.[String(code)]
  if (own) return own
  const c = highlightColours.find((x) => x.code === code)
  return c ? translateText(c.name) : null
}
