// The AI writer of the Message page: writes a message from a description, rewords the message with a tone or
// translates it, through the native side's api_ai. Its proposal replaces the message, or (for a new message
// beside one already written) goes after it; "Fermer" and Escape leave the message as it was.
import { Sparkles } from 'lucide-preact'
import { useState } from 'preact/hooks'
import { callOperation, errorText } from '../../bridge'
import { Button } from '../../components/Button'
import { Checkbox } from '../../components/Checkbox'
import { Dialog } from '../../components/Dialog'
import { currentLanguage, markForTranslation, renderWithSlots, translateText } from '../../i18n'
import type { AiArgs } from '../../model/message'
import { isBlank } from './messageText'

/** The tones: value, the label of the "Reformuler" menu, the label in the writer. */
export const AI_TONES: Array<[string, string, string]> = [
  ['formel', markForTranslation('Ton formel'), markForTranslation('formel')],
  ['amical', markForTranslation('Ton amical'), markForTranslation('amical')],
  ['persuasif', markForTranslation('Ton persuasif'), markForTranslation('persuasif')],
  ['professionnel', markForTranslation('Ton professionnel'), markForTranslation('professionnel')],
  ['didactique', markForTranslation('Ton didactique'), markForTranslation('didactique')],
]

export const AI_LANGUAGES: Array<[string, string]> = [
  ['fr', markForTranslation('Français')],
  ['en', markForTranslation('Anglais')],
  ['es', markForTranslation('Espagnol')],
  ['de', markForTranslation('Allemand')],
  ['it', markForTranslation('Italien')],
  ['nl', markForTranslation('Néerlandais')],
  ['pt', markForTranslation('Portugais')],
]

export interface AiMode {
  action: AiArgs['action']
  tone?: string
}

export interface AiWriterProps {
  mode: AiMode
  /** The message as it stands. */
  text: string
  onReplace: (text: string) => void
  onAppend: (text: string) => void
  onClose: () => void
}

const TITLES: Record<AiArgs['action'], string> = {
  message: markForTranslation("Rédiger avec l'IA"),
  tone: markForTranslation('Reformuler le message'),
  translate: markForTranslation('Traduire le message'),
}

export function AiWriter({ mode, text, onReplace, onAppend, onClose }: AiWriterProps) {
  const english = currentLanguage() === 'en'
  const [description, setDescription] = useState('')
  const [lng, setLng] = useState<string>(mode.action === 'translate' ? (english ? 'fr' : 'en') : currentLanguage())
  const [emojis, setEmojis] = useState(false)
  const [tone, setTone] = useState(mode.tone ?? 'formel')
  const [running, setRunning] = useState(false)
  const [proposal, setProposal] = useState<string | null>(null)
  const [error, setError] = useState<string | null>(null)

  const impossible = mode.action !== 'message' && isBlank(text)
  const canGenerate = !running && !impossible && (mode.action !== 'message' || description.trim().length > 3)

  const generate = async () => {
    if (!canGenerate) return
    setRunning(true)
    setError(null)
    const args: AiArgs =
      mode.action === 'message'
        ? { action: 'message', description, lng, emojis }
        : mode.action === 'tone'
          ? { action: 'tone', text, tone }
          : { action: 'translate', text, lng }
    try {
      setProposal(await callOperation('api_ai', args))
    } catch (e) {
      setError(errorText(e))
    } finally {
      setRunning(false)
    }
  }

  const languages = (
    <select aria-label={translateText('Langue')} value={lng} onChange={(e) => setLng((e.target as HTMLSelectElement).value)}>
      {AI_LANGUAGES.map(([code, label]) => (
        <option key={code} value={code}>{translateText(label)}</option>
      ))}
    </select>
  )

  const footer = (
    <>
      <Button onClick={onClose}>{translateText('Fermer')}</Button>
      {proposal !== null && mode.action === 'message' && !isBlank(text) && (
        <Button onClick={() => onAppend(proposal)}>{translateText('Ajouter à la fin')}</Button>
      )}
      {proposal !== null && (
        <Button variant="primary" onClick={() => onReplace(proposal)}>{translateText('Remplacer le message')}</Button>
      )}
    </>
  )

  return (
    <Dialog
      title={translateText(TITLES[mode.action])}
      icon={<Sparkles size={18} />}
      onClose={onClose}
      closeButton
      class="ai-writer"
      initialFocus={mode.action === 'message' ? 'textarea' : undefined}
      footer={footer}
    >
      {error && <p class="notice-banner" role="alert">{error}</p>}
      {mode.action === 'message' && (
        <div class="ai-body">
          <label class="ai-label">
            {translateText('Décrivez le SMS à rédiger (objet, offre, date, ton…) :')}
            <textarea
              rows={3}
              value={description}
              placeholder={translateText('Exemple : -20 % sur toute la boutique ce week-end, pour nos clients fidèles')}
              onInput={(e) => setDescription((e.target as HTMLTextAreaElement).value)}
            />
          </label>
          <p class="ai-line">{renderWithSlots('Langue : {select}', { select: languages })}</p>
          <Checkbox checked={emojis} onChange={setEmojis}>
            {translateText('Avec des emojis (moins de caractères par SMS)')}
          </Checkbox>
        </div>
      )}
      {mode.action === 'tone' && (
        <p class="ai-line">
          {renderWithSlots('Ton : {select}', {
            select: (
              <select aria-label={translateText('Ton')} value={tone} onChange={(e) => setTone((e.target as HTMLSelectElement).value)}>
                {AI_TONES.map(([value, , label]) => (
                  <option key={value} value={value}>{translateText(label)}</option>
                ))}
              </select>
            ),
          })}
        </p>
      )}
      {mode.action === 'translate' && <p class="ai-line">{renderWithSlots('Traduire en : {select}', { select: languages })}</p>}
      {impossible && <p class="notice-banner">{translateText('Le message est vide.')}</p>}
      <p>
        <Button variant={proposal === null ? 'primary' : 'plain'} icon={<Sparkles size={14} />} disabled={!canGenerate} onClick={generate}>
          {running
            ? translateText('Génération…')
            : proposal === null
              ? translateText('Générer')
              : translateText('Proposer autre chose')}
        </Button>
      </p>
      {proposal !== null && (
        <div class="ai-proposal">
          <p>{translateText('Proposition (vérifiez-la, champs de fusion compris) :')}</p>
          <div class="sms-bubble">{proposal}</div>
        </div>
      )}
      <p class="dialog-note">{translateText('Réservé aux comptes qui ont du crédit.')}</p>
    </Dialog>
  )
}
