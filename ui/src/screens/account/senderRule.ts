// The rule a new sender meets before it is declared, checked as the user types (the native side checks it
// again): the first test the trimmed name fails gives its sentence; an empty name has none.
import { translateText } from '../../i18n'

export const SENDER_MAX = 11

export function senderProblem(input: string): string | null {
  const name = input.trim()
  if (name === '') return null
  if (!/^[A-Za-z0-9]+$/.test(name)) return translateText('Lettres sans accent et chiffres seulement, sans espace ni ponctuation.')
  if (name.length < 3 || name.length > SENDER_MAX) return translateText('De 3 à 11 caractères.')
  if (!/[A-Za-z]/.test(name)) return translateText('Au moins une lettre : un numéro de téléphone ne se déclare pas.')
  return null
}
