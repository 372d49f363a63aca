// The clipboard: text written through the web view's own clipboard; a refusal is a failure with its reason.
import { markForTranslation } from '../i18n'
import { pageFailure } from './answers'

export async function copyText(text: string): Promise<void> {
  const clipboard = globalThis.navigator?.clipboard
  if (!clipboard?.writeText) throw pageFailure(markForTranslation('Presse-papiers indisponible.'))
  await clipboard.writeText(text)
}
