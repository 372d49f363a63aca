// The fixed labels that all screens share: French texts, translated when shown.
import { markForTranslation, pluralText, translateText } from './index'

export const stateLabels: Record<string, string> = {
  ok: markForTranslation('Valide'),
  duplicate: markForTranslation('Doublon'),
  invalid: markForTranslation('Invalide'),
  blacklist: markForTranslation('STOP'),
  bouncelist: markForTranslation('NPAI'),
  filtered: markForTranslation("Filtré à l'envoi"),
}

export const listKindLabels: Record<string, string> = {
  blacklist: markForTranslation('Désabonnés (STOP)'),
  bouncelist: markForTranslation('Numéros invalides (NPAI)'),
}

export const deliveryLabels: Record<string, string> = {
  delivered: markForTranslation('Remis'),
  pending: markForTranslation('En attente'),
  failed: markForTranslation('Échec'),
  unknown: markForTranslation('Inconnu'),
}

export const resultsFilterLabels: Record<string, string> = {
  all: markForTranslation('Tous les envoyés'),
  ...deliveryLabels,
  replied: markForTranslation('Ont répondu'),
}

/** The choices of the results detail; the key "" stands for all. */
export const detailChoiceLabels: Record<string, string> = {
  '': markForTranslation('Tous'),
  ...deliveryLabels,
  none: markForTranslation('Sans statut'),
}

export const senderNotice = markForTranslation(
  'Selon les pays et leurs contraintes locales (réglementation, opérateurs), il est possible que certains destinataires reçoivent le message sans votre expéditeur personnalisé.',
)

export interface HighlightColour {
  code: number
  name: string
  colour: string
}

export const highlightColours: HighlightColour[] = [
  { code: 1, name: markForTranslation('Bleu clair'), colour: '#81d3f7' },
  { code: 2, name: markForTranslation('Jaune'), colour: '#fff1a3' },
  { code: 3, name: markForTranslation('Orange'), colour: '#ffc38e' },
  { code: 4, name: markForTranslation('Rose'), colour: '#ff9eb6' },
  { code: 5, name: markForTranslation('Vert clair'), colour: '#a3dfa5' },
  { code: 6, name: markForTranslation('Violet'), colour: '#cb4dcd' },
  { code: 7, name: markForTranslation('Gris'), colour: '#d9d7d7' },
  { code: 8, name: markForTranslation('Rouge'), colour: '#ff2222' },
  { code: 9, name: markForTranslation('Bleu foncé'), colour: '#03618d' },
  { code: 10, name: markForTranslation('Vert foncé'), colour: '#006500' },
]

/** The document's own name of a code, else the colour's name translated; none outside 1 to 10. */
export function highlightName(code: number, labels?: Record<string, string> | null): string | null {
  const own = labels?.[String(code)]
  if (own) return own
  const c = highlightColours.find((x) => x.code === code)
  return c ? translateText(c.name) : null
}

/** The sentence an export adds when cells longer than an XLSX cell holds were cut; none for 0. */
export function cutCellsText(cells: number): string | null {
  if (cells === 0) return null
  return pluralText(cells, '{n} cellule trop longue pour le format XLSX a été coupée à 32 767 caractères.',
    '{n} cellules trop longues pour le format XLSX ont été coupées à 32 767 caractères.')
}
