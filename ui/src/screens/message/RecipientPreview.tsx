// The recipient preview: the message exactly as one recipient of the shown list receives it (message_preview),
// with the number it goes to, the sender, the recipient's state, the merge fields no column fills and the
// count. The user goes through the list with the buttons, the position field or the arrow keys; an answer is
// shown only when no later position was asked meanwhile, and a failure leaves the recipient shown in place.
import { ChevronFirst, ChevronLast, ChevronLeft, ChevronRight, Eye } from 'lucide-preact'
import { useEffect, useRef, useState } from 'preact/hooks'
import { callOperation, errorText } from '../../bridge'
import { Button } from '../../components/Button'
import { Dialog } from '../../components/Dialog'
import { IconButton } from '../../components/IconButton'
import { flagOf, formatNumber, formatPhone, renderWithSlots, translateText } from '../../i18n'
import { stateLabels } from '../../i18n/labels'
import type { MessagePreview } from '../../model/message'
import { MAX_PARTS, isBlank } from './messageText'
import { PhoneBox } from './PhoneBox'

export interface RecipientPreviewProps {
  /** The position the preview starts at. */
  on: number
  onClose: () => void
}

function typingTarget(el: Element | null): boolean {
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT')
}

function Counter({ preview }: { preview: MessagePreview }) {
  const a = preview.analysis
  const over = a.parts > MAX_PARTS
  const bold = (text: string) => <strong>{text}</strong>
  return (
    <p class={`preview-counter${over ? ' preview-over' : ''}`}>
      {a.chars === 1
        ? renderWithSlots('{n} caractère', { n: bold(formatNumber(a.chars)) })
        : renderWithSlots('{n} caractères', { n: bold(formatNumber(a.chars)) })}
      {' · '}
      {renderWithSlots('{n} SMS', { n: bold(formatNumber(a.parts)) })}
      {' · '}
      {renderWithSlots('Encodage {encoding}', { encoding: bold(a.encoding === 'gsm' ? 'GSM' : 'Unicode') })}
      {over && <> · {translateText('Trop long : {max} SMS au plus.', { max: MAX_PARTS })}</>}
    </p>
  )
}

export function RecipientPreview({ on, onClose }: RecipientPreviewProps) {
  const [preview, setPreview] = useState<MessagePreview | null>(null)
  const [loaded, setLoaded] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const [position, setPosition] = useState('')
  const serial = useRef(0)
  const shown = useRef<MessagePreview | null>(null)

  const load = (index: number) => {
    const mine = ++serial.current
    callOperation('message_preview', { index: Math.max(0, index) }).then(
      (answer) => {
        if (mine !== serial.current) return
        shown.current = answer
        setPreview(answer)
        setLoaded(true)
        setError(null)
        setPosition(answer ? String(answer.index + 1) : '')
      },
      (e) => mine === serial.current && setError(errorText(e)),
    )
  }

  useEffect(() => {
    load(on)
    return () => void ++serial.current
  }, [])

  const index = preview?.index ?? 0
  const last = preview ? preview.total - 1 : 0
  const move = (to: number) => {
    if (!preview) return
    load(Math.min(Math.max(to, 0), last))
  }

  const arrows = useRef<(e: KeyboardEvent) => void>(() => {})
  arrows.current = (e: KeyboardEvent) => {
    if (typingTarget(document.activeElement) || e.altKey || e.ctrlKey || e.metaKey) return
    if (e.key === 'ArrowLeft' && preview && index > 0) move(index - 1)
    else if (e.key === 'ArrowRight' && preview && index < last) move(index + 1)
    else return
    e.preventDefault()
  }
  useEffect(() => {
    const key = (e: KeyboardEvent) => arrows.current(e)
    document.addEventListener('keydown', key)
    return () => document.removeEventListener('keydown', key)
  }, [])

  const submitPosition = (e: Event) => {
    e.preventDefault()
    if (!preview || position === '') return
    const wanted = Math.min(Math.max(Number(position), 1), preview.total)
    load(wanted - 1)
  }

  const muted = (text: string) => <span class="muted">{text}</span>
  let to = null
  if (preview) {
    if (preview.msisdn) {
      const typed = preview.phone.replace(/\s/g, '')
      to = (
        <>
          <span aria-hidden="true">{flagOf(preview.country)} </span>
          {formatPhone(preview.msisdn)}
          {typed !== `+${preview.msisdn}` && <> {muted(translateText('(saisi : {phone})', { phone: preview.phone }))}</>}
        </>
      )
    } else to = preview.phone ? preview.phone : muted(translateText('(sans numéro)'))
  }

  return (
    <Dialog
      title={translateText('Aperçu par destinataire')}
      icon={<Eye size={18} />}
      onClose={onClose}
      closeButton
      class="recipient-preview"
      footer={<Button onClick={onClose}>{translateText('Fermer')}</Button>}
    >
      <div>
        {error && <p class="notice-banner" role="alert">{error}</p>}
        {loaded && !preview && !error && <p>{translateText('Aucun destinataire dans la liste affichée.')}</p>}
        {preview && (
          <>
            <nav class="preview-nav" aria-label={translateText('Destinataires')}>
              <IconButton label={translateText('Premier destinataire')} disabled={index === 0} onClick={() => move(0)}>
                <ChevronFirst size={16} />
              </IconButton>
              <IconButton
                label={translateText('Précédent')}
                title={translateText('Précédent (flèche gauche)')}
                disabled={index === 0}
                onClick={() => move(index - 1)}
              >
                <ChevronLeft size={16} />
              </IconButton>
              <form class="preview-position" onSubmit={submitPosition}>
                <input
                  type="text"
                  inputMode="numeric"
                  aria-label={translateText('Numéro du destinataire')}
                  value={position}
                  size={Math.max(2, String(preview.total).length)}
                  onInput={(e) => {
                    const input = e.target as HTMLInputElement
                    const digits = input.value.replace(/\D/g, '')
                    input.value = digits
                    setPosition(digits)
                  }}
                />
                <span> / {formatNumber(preview.total)}</span>
              </form>
              <IconButton
                label={translateText('Suivant')}
                title={translateText('Suivant (flèche droite)')}
                disabled={index >= last}
                onClick={() => move(index + 1)}
              >
                <ChevronRight size={16} />
              </IconButton>
              <IconButton label={translateText('Dernier destinataire')} disabled={index >= last} onClick={() => move(last)}>
                <ChevronLast size={16} />
              </IconButton>
            </nav>
            <dl class="preview-heading">
              <dt>{translateText('À')}</dt>
              <dd>{to}</dd>
              <dt>{translateText('De')}</dt>
              <dd>{preview.sender ? preview.sender : muted(translateText('Numéro court'))}</dd>
            </dl>
            {preview.state !== 'ok' && (
              <p class="notice-banner">
                {translateText('Ce destinataire ne recevra pas la campagne : {state}.', {
                  state: stateLabels[preview.state] ? translateText(stateLabels[preview.state]) : preview.state,
                })}
              </p>
            )}
            {preview.unknown.length > 0 && (
              <p class="notice-banner">
                {translateText('Champs sans colonne, laissés tels quels : {fields}.', {
                  fields: preview.unknown.map((f) => `{{${f}}}`).join(', '),
                })}
              </p>
            )}
            {isBlank(preview.text) ? (
              <p class="muted">{translateText('Pas encore de message : saisissez-le dans la page Message.')}</p>
            ) : (
              <PhoneBox sender={preview.sender || 'Plumet'} text={preview.text} />
            )}
            {!isBlank(preview.text) && preview.analysis && <Counter preview={preview} />}
          </>
        )}
      </div>
    </Dialog>
  )
}
