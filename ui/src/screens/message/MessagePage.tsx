// The Message step: the text of the campaign's SMS with its toolbar (merge fields, emojis, link shortening, the
// AI writer), its live count and warnings, the encoding help, the sender, replies and voice options, a
// phone-style preview and the sending strategy.
//
// The page edits a working copy of the message and stores it (message_set) 400 ms after the last change, when
// the text area loses the focus, before the recipient preview or the link shortening, when the frame runs its
// flush slot, and when the page goes. Stores run one after the other, each sending the newest working copy
// when its turn comes, so that an older copy never lands after a newer one. A snapshot whose message differs
// from the last copy stored (links shortened, an undo, another campaign) becomes the working copy.
import { Braces, CircleHelp, Info, Languages, Link2, Smile, Sparkles, WandSparkles } from 'lucide-preact'
import type { ComponentChildren } from 'preact'
import { useEffect, useId, useRef, useState } from 'preact/hooks'
import { buildSettings, callOperation, errorText } from '../../bridge'
import { Button } from '../../components/Button'
import { IconButton } from '../../components/IconButton'
import { insertText } from '../../components/MergeTextBox'
import { PopupMenu, type PopupItem } from '../../components/PopupMenu'
import { ToolbarButton } from '../../components/ToolbarButton'
import { Spinner } from '../../components/Spinner'
import { formatNumber, pluralText, renderWithSlots, translateText } from '../../i18n'
import { senderNotice } from '../../i18n/labels'
import type { DocInfo } from '../../model/document'
import type { Message } from '../../model/message'
import { AI_TONES, AiWriter, type AiMode } from './AiWriter'
import { EmojiPicker } from './EmojiPicker'
import { FunctionsDialog } from './FunctionsDialog'
import {
  counterLimit, hasLinkToShorten, hasMergeField, isBlank, MAX_PARTS, mentionApplies, offendingCharacters,
  OPT_OUT_FRANCE, optOutOther, replaceSubstitutions, sameMessage, storedForm, tooLong, trimBlanks, unicodeCost,
} from './messageText'
import { PhoneBox } from './PhoneBox'
import { Popover } from './Popover'
import { useLiveAnalysis } from './useLiveAnalysis'
import './MessagePage.css'

export const SAVE_DELAY_MS = 400

export interface MessagePageProps {
  info: DocInfo
  onInfo: (info: DocInfo) => void
  onToast: (text: string, long?: boolean) => void
  onError: (text: string) => void
  /** Where the page puts the routine that stores its pending edit at once (the frame runs it before a save). */
  flushSlot: { current: (() => Promise<void>) | null }
  /** Opens the recipient preview at the first recipient; absent while there is none. */
  onPreview?: () => void
  /** Opens the senders dialog; absent while there is none. */
  onSenders?: () => void
}

interface AccountSenders {
  ok: string[]
  pending: string[]
  blocked: string[]
}

type Popup = { kind: 'fields' | 'emoji' | 'tone'; x: number; y: number; keyboard: boolean }
type PageDialog = { kind: 'ai'; mode: AiMode } | { kind: 'functions' }

const names = (list: unknown[]) => list.filter((s): s is string => typeof s === 'string')
const sameName = (a: string, b: string) => a.toLowerCase() === b.toLowerCase()

function OptionLabel({ label }: { label: string }) {
  return (
    <>
      <strong>{label}</strong> <span class="muted">— {translateText('optionnel')}</span>
    </>
  )
}

export function MessagePage(props: MessagePageProps) {
  const { info } = props
  const latest = useRef(props)
  latest.current = props
  const [working, setWorkingState] = useState<Message>(info.message)
  const workingRef = useRef(working)
  const lastStored = useRef<Message>(storedForm(info.message))
  const [custom, setCustom] = useState(info.message.sender !== null)
  const [senders, setSenders] = useState<AccountSenders>({ ok: [], pending: [], blocked: [] })
  const [sendersRead, setSendersRead] = useState(false)
  const [sendersError, setSendersError] = useState<string | null>(null)
  const [busy, setBusy] = useState<string | null>(null)
  const [popup, setPopup] = useState<Popup | null>(null)
  const [dialog, setDialog] = useState<PageDialog | null>(null)
  const area = useRef<HTMLTextAreaElement>(null)
  const areaTouched = useRef(false)
  const saveTimer = useRef<ReturnType<typeof setTimeout>>()
  const saveChain = useRef<Promise<boolean>>(Promise.resolve(true))
  const storing = useRef(0)
  const sendersSerial = useRef(0)
  const ids = useId()

  const setWorking = (m: Message) => {
    workingRef.current = m
    setWorkingState(m)
  }

  // Sends the working copy when it differs from the last one stored; answers whether the store went well.
  const storeNow = async (): Promise<boolean> => {
    const form = storedForm(workingRef.current)
    if (sameMessage(form, lastStored.current)) return true
    lastStored.current = form
    storing.current += 1
    try {
      latest.current.onInfo(await callOperation('message_set', { message: form }))
      return true
    } catch (e) {
      latest.current.onError(errorText(e))
      return false
    } finally {
      storing.current -= 1
    }
  }

  const save = (): Promise<boolean> => {
    clearTimeout(saveTimer.current)
    const run = saveChain.current.then(storeNow)
    saveChain.current = run
    return run
  }

  const change = (patch: Partial<Message>) => {
    setWorking({ ...workingRef.current, ...patch })
    clearTimeout(saveTimer.current)
    saveTimer.current = setTimeout(save, SAVE_DELAY_MS)
  }

  const takeMessage = (m: Message) => {
    lastStored.current = storedForm(m)
    setWorking(m)
    setCustom(m.sender !== null)
  }

  // A snapshot whose message is not the last one stored brings it in (not while a store of the page is under
  // way: its own answer comes next).
  useEffect(() => {
    if (storing.current > 0) return
    if (!sameMessage(storedForm(info.message), lastStored.current)) takeMessage(info.message)
  }, [info.message])

  const readSenders = () => {
    const mine = ++sendersSerial.current
    callOperation('api_senders').then(
      (s) => {
        if (mine !== sendersSerial.current) return
        setSenders({ ok: names(s.ok), pending: names(s.pending), blocked: names(s.blocked) })
        setSendersRead(true)
        setSendersError(null)
      },
      (e) => mine === sendersSerial.current && setSendersError(errorText(e)),
    )
  }

  useEffect(() => {
    const flush = async () => {
      await save()
    }
    latest.current.flushSlot.current = flush
    readSenders()
    window.addEventListener('focus', readSenders)
    return () => {
      window.removeEventListener('focus', readSenders)
      ++sendersSerial.current
      const slot = latest.current.flushSlot
      if (slot.current === flush) slot.current = null
      void save()
    }
  }, [])

  const text = working.text
  const blank = isBlank(text)
  const mention = mentionApplies(working, custom)
  const { analysis, gsm } = useLiveAnalysis(text, working.encoding, mention)
  const personal = hasMergeField(text)
  const mark = personal ? '∼ ' : ''
  const offending = offendingCharacters(analysis)
  const overLong = tooLong(analysis)
  const gsmCost = unicodeCost(analysis, working.encoding)
  const senderName = working.sender === null ? '' : trimBlanks(working.sender)

  // Insertion at the caret (at the end while the text area never had the focus), the caret after the piece.
  const insert = (piece: string) => {
    const el = area.current
    const touched = el !== null && areaTouched.current
    const next = insertText(workingRef.current.text, piece, touched ? el.selectionStart : null, touched ? el.selectionEnd : null)
    change({ text: next.text })
    requestAnimationFrame(() => {
      if (!area.current) return
      area.current.focus()
      area.current.setSelectionRange(next.caret, next.caret)
    })
  }

  const openPopup = (kind: Popup['kind']) => (e: MouseEvent) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect()
    setPopup({ kind, x: r.left, y: r.bottom + 2, keyboard: e.detail === 0 })
  }

  const fieldItems = (): PopupItem[] => {
    const items: PopupItem[] = []
    const seen = new Set<string>()
    const add = (label: string, piece: string, separatorBefore: boolean) => {
      if (seen.has(label)) return
      seen.add(label)
      items.push({ label, separatorBefore, onClick: () => insert(piece) })
    }
    if (info.columns.length === 0) {
      const none = translateText('Aucune colonne dans la liste')
      seen.add(none)
      items.push({ label: none, disabled: true })
    }
    info.columns.forEach((c) => add(c.label, `{{${c.label}}}`, false))
    info.functions.forEach((f, i) => add(f, `{{${f}}}`, i === 0))
    info.dateFields.forEach((d, i) => add(d, `{{${d}}}`, i === 0))
    add(translateText('Numéro du destinataire (phone)'), '{{phone}}', true)
    items.push({
      label: translateText('Gérer mes fonctions…'),
      separatorBefore: true,
      onClick: () => setDialog({ kind: 'functions' }),
    })
    return items
  }

  const toneItems = (): PopupItem[] =>
    AI_TONES.map(([tone, menuLabel]) => ({
      label: translateText(menuLabel),
      onClick: () => setDialog({ kind: 'ai', mode: { action: 'tone', tone } }),
    }))

  const shorten = async () => {
    if (busy) return
    setBusy(translateText('Raccourcissement des liens…'))
    try {
      if (!(await save())) return
      const answer = await callOperation('message_shorten_links')
      takeMessage(answer.info.message)
      latest.current.onInfo(answer.info)
      let said = pluralText(answer.shortened.length, '{n} lien raccourci', '{n} liens raccourcis')
      if (answer.skipped.length > 0)
        said += `, ${pluralText(
          answer.skipped.length,
          '{n} laissé tel quel (champ de fusion dans le lien)',
          '{n} laissés tels quels (champ de fusion dans le lien)',
        )}`
      latest.current.onToast(`${said}.`)
    } catch (e) {
      latest.current.onError(errorText(e))
    } finally {
      setBusy(null)
    }
  }

  const preview = async () => {
    if (await save()) latest.current.onPreview?.()
  }

  // The option switches.
  const switchCustom = (on: boolean) => {
    if (on) {
      const sender = senderName || senders.ok[0] || ''
      setCustom(true)
      change({ sender, allowReply: false })
    } else {
      setCustom(false)
      change({ sender: null })
    }
  }
  const switchReplies = (on: boolean) => {
    if (on) {
      setCustom(false)
      change({ allowReply: true, sender: null })
    } else change({ allowReply: false })
  }

  // The counter and the warning line.
  const counter =
    `${mark}${formatNumber(analysis?.chars ?? 0)} / ${formatNumber(counterLimit(analysis))}` +
    (analysis && analysis.parts >= 1 ? ` · ${translateText('{n} SMS', { n: `${mark}${formatNumber(analysis.parts)}` })}` : '')

  let warning: ComponentChildren = null
  if (analysis && overLong) {
    warning = `⚠ ${translateText(
      "Message trop long : {parts} SMS, la limite est de {max}. Raccourcissez-le pour pouvoir l'envoyer.",
      { parts: formatNumber(analysis.parts), max: MAX_PARTS },
    )}`
  } else if (analysis && working.encoding === 'gsm' && analysis.recommendAuto) {
    warning = (
      <>
        {`⚠ ${translateText('Certains caractères seront remplacés ou retirés : {chars}', { chars: offending.join(' ') })} — `}
        <Button variant="link" onClick={() => change({ encoding: 'auto' })}>{translateText('Repasser en automatique')}</Button>
      </>
    )
  } else if (analysis && gsmCost !== null) {
    const one = offending.length === 1
    const values = { chars: offending.join(' '), parts: formatNumber(analysis.parts), gsm: formatNumber(gsmCost) }
    warning = (
      <>
        {`⚠ ${
          one
            ? translateText('« {chars} » fait passer le message à {parts} SMS au lieu de {gsm}.', values)
            : translateText('« {chars} » font passer le message à {parts} SMS au lieu de {gsm}.', values)
        } `}
        {analysis.substitutions.length > 0 ? (
          <>
            {'— '}
            <Button variant="link" onClick={() => change({ text: replaceSubstitutions(workingRef.current.text, analysis.substitutions) })}>
              {translateText('Remplacer automatiquement')}
            </Button>
          </>
        ) : (
          one
            ? translateText('Retirez-le pour revenir à {gsm} SMS.', values)
            : translateText('Retirez-les pour revenir à {gsm} SMS.', values)
        )}
      </>
    )
  }

  // The sender's status line.
  let senderStatus: string | null = null
  if (custom && senderName !== '' && sendersRead && !sendersError) {
    if (senders.ok.some((s) => sameName(s, senderName))) senderStatus = null
    else if (senders.pending.some((s) => sameName(s, senderName)))
      senderStatus = translateText('En attente de validation par Corvane : il ne peut pas encore servir.')
    else if (senders.blocked.some((s) => sameName(s, senderName))) senderStatus = translateText('Cet expéditeur a été refusé.')
    else
      senderStatus = translateText(
        "Cet expéditeur n'est pas (ou plus) validé sur votre compte : choisissez-en un autre, ou déclarez-le (Gérer mes expéditeurs).",
      )
  }
  const validated = senders.ok.find((s) => sameName(s, senderName))
  const unvalidated = senderName !== '' && !validated

  const encodings: Array<[Message['encoding'], string]> = [
    ['auto', translateText('Automatique')],
    ['gsm', 'GSM'],
    ['unicode', 'Unicode'],
  ]

  return (
    <div class="message-page">
      <section class="mp-card mp-compose" aria-label={translateText('Message')}>
        <div class="mp-main">
          <div class="mp-toolbar" role="toolbar" aria-label={translateText('Message')}>
            <ToolbarButton
              label={translateText('Champs')}
              title={translateText('Insérer un champ de personnalisation')}
              icon={<Braces size={16} />}
              menu
              keepFocus
              show="functions"
              onClick={openPopup('fields')}
            />
            <ToolbarButton
              label={translateText('Emoji')}
              title={translateText('Insérer un emoji (moins de caractères par SMS)')}
              icon={<Smile size={16} />}
              keepFocus
              onClick={openPopup('emoji')}
            />
            <ToolbarButton
              label={translateText('Raccourcir les liens')}
              title={`${translateText('Raccourcir les liens par ')}${buildSettings.optOutAddress}${translateText(', le raccourcisseur de Plumet')}`}
              icon={<Link2 size={16} />}
              disabled={busy !== null || !hasLinkToShorten(text)}
              show="shorten"
              onClick={shorten}
            />
            <span class="mp-separator" role="separator" aria-orientation="vertical" />
            <ToolbarButton
              label={translateText("Rédiger avec l'IA")}
              title={translateText("Rédiger le SMS avec l'IA à partir d'une description")}
              icon={<Sparkles size={16} />}
              onClick={() => setDialog({ kind: 'ai', mode: { action: 'message' } })}
            />
            <ToolbarButton
              label={translateText('Reformuler')}
              title={translateText('Reformuler le message avec un autre ton')}
              icon={<WandSparkles size={16} />}
              menu
              disabled={blank}
              onClick={openPopup('tone')}
            />
            <ToolbarButton
              label={translateText('Traduire')}
              title={translateText('Traduire le message')}
              icon={<Languages size={16} />}
              disabled={blank}
              onClick={() => setDialog({ kind: 'ai', mode: { action: 'translate' } })}
            />
          </div>
          <textarea
            ref={area}
            class="mp-text"
            rows={7}
            spellcheck
            aria-label={translateText('Texte du SMS')}
            aria-describedby={`${ids}-counter ${ids}-warning`}
            placeholder={translateText('Saisissez votre SMS. Insérez des champs de personnalisation avec le bouton « Champs ».')}
            data-show="text"
            value={text}
            onFocus={() => (areaTouched.current = true)}
            onInput={(e) => change({ text: (e.target as HTMLTextAreaElement).value })}
            onBlur={() => void save()}
          />
          <div class="mp-under">
            <p id={`${ids}-warning`} class="mp-warning">{warning}</p>
            <span id={`${ids}-counter`} class={`mp-counter${overLong ? ' mp-over' : ''}`}>{counter}</span>
            <Popover
              label={translateText('Encodage et longueur des SMS')}
              button={<CircleHelp size={16} aria-hidden="true" />}
              show="encoding"
            >
              <p>
                {renderWithSlots(
                  'Un SMS standard (GSM) peut contenir {gsm}. Certains caractères spéciaux (emojis, accents rares…) demandent le mode Unicode, qui réduit la limite à {unicode} par SMS.',
                  { gsm: <strong>{translateText('160 caractères')}</strong>, unicode: <strong>{translateText('70 caractères')}</strong> },
                )}
              </p>
              <div class="mp-encoding" role="group" aria-label={translateText("Mode d'encodage")}>
                <span>{translateText("Mode d'encodage")}</span>
                {encodings.map(([value, label]) => (
                  <button
                    key={value}
                    type="button"
                    class="mp-toggle"
                    aria-pressed={working.encoding === value}
                    onClick={() => change({ encoding: value })}
                  >
                    {label}
                  </button>
                ))}
              </div>
              {analysis && (
                <p>
                  {translateText('Détecté :')} <span class="mp-badge">{analysis.encoding === 'gsm' ? 'GSM' : 'Unicode'}</span>
                </p>
              )}
              {analysis && analysis.parts > 1 && (
                <p>
                  {translateText('SMS long : la limite passe à {segment} caractères par SMS au lieu de {max}.', {
                    segment: analysis.perPart,
                    max: analysis.perSms,
                  })}
                </p>
              )}
              {personal && (
                <p>
                  {translateText(
                    'Message personnalisé : le compteur est approximatif, les champs de fusion ne sont pas comptés. « Aperçu par destinataire » montre le texte exact.',
                  )}
                </p>
              )}
            </Popover>
          </div>
          {mention && (
            <div class="mp-note">
              <p>
                {translateText(
                  'Expéditeur personnalisé et stratégie commerciale : une mention de désabonnement est ajoutée automatiquement, selon le pays du destinataire :',
                )}
              </p>
              <p>• {translateText('France : {mention}', { mention: OPT_OUT_FRANCE.slice(1) })}</p>
              <p>• {translateText('Autres destinations : {mention}', { mention: optOutOther() })}</p>
            </div>
          )}

          <div class="mp-options">
            <div class="mp-option" data-show="sender">
              <label class="check">
                <input type="checkbox" checked={custom} onChange={(e) => switchCustom((e.target as HTMLInputElement).checked)} />
                <span><OptionLabel label={translateText("Personnaliser l'expéditeur")} /></span>
              </label>
              {custom && (
                <div class="mp-sender-row">
                  <select
                    aria-label={translateText('Expéditeur')}
                    value={validated ?? senderName}
                    onChange={(e) => change({ sender: (e.target as HTMLSelectElement).value })}
                  >
                    <option value="" disabled>
                      {senders.ok.length > 0
                        ? translateText('Choisissez un expéditeur…')
                        : translateText('Aucun expéditeur validé sur votre compte')}
                    </option>
                    {unvalidated && (
                      <option value={senderName}>{translateText('{sender} (non validé)', { sender: senderName })}</option>
                    )}
                    {senders.ok.map((s) => (
                      <option key={s} value={s}>{s}</option>
                    ))}
                  </select>
                  <Button
                    title={translateText('Ajouter ou retirer des expéditeurs du compte')}
                    disabled={!props.onSenders}
                    onClick={() => latest.current.onSenders?.()}
                  >
                    {translateText('Gérer mes expéditeurs')}
                  </Button>
                  <IconButton
                    class="btn mp-square"
                    label={translateText('Relire les expéditeurs')}
                    title={translateText('Relire les expéditeurs du compte')}
                    onClick={readSenders}
                  >
                    ↻
                  </IconButton>
                  <Popover label={translateText('Expéditeur personnalisé')} button={<Info size={16} aria-hidden="true" />}>
                    <p>{translateText('Avec un expéditeur personnalisé, vos destinataires ne peuvent pas répondre.')}</p>
                    <p>{translateText(senderNotice)}</p>
                    {senders.pending.length > 0 && (
                      <p>{translateText('En attente de validation : {senders}.', { senders: senders.pending.join(', ') })}</p>
                    )}
                    {senders.blocked.length > 0 && (
                      <p>{translateText('Refusés : {senders}.', { senders: senders.blocked.join(', ') })}</p>
                    )}
                  </Popover>
                </div>
              )}
              {senderStatus && <p class="mp-status">{senderStatus}</p>}
              {custom && sendersError && (
                <p class="mp-status" role="alert">
                  {translateText('Expéditeurs du compte non lus ({error}) : cliquez sur ↻ pour réessayer.', { error: sendersError })}
                </p>
              )}
            </div>
            <div class="mp-option">
              <label class="check">
                <input type="checkbox" checked={working.allowReply} onChange={(e) => switchReplies((e.target as HTMLInputElement).checked)} />
                <span><OptionLabel label={translateText('Autoriser les réponses')} /></span>
              </label>
              <p class="mp-hint">
                {translateText('Les destinataires peuvent répondre au SMS ; leurs réponses apparaissent dans les résultats de la campagne.')}
                {working.allowReply &&
                  ` ${translateText("L'envoi utilise un numéro court : l'expéditeur personnalisé est incompatible avec les réponses.")}`}
              </p>
            </div>
            <div class="mp-option" data-show="vocalization">
              <label class="check">
                <input
                  type="checkbox"
                  checked={working.vocalization}
                  onChange={(e) => change({ vocalization: (e.target as HTMLInputElement).checked })}
                />
                <span><OptionLabel label={translateText('Appel vocal pour les numéros fixes français')} /></span>
              </label>
              <p class="mp-hint">
                {translateText('Les numéros de fixes de France métropolitaine reçoivent le message lu par une voix de synthèse.')}
              </p>
            </div>
          </div>
        </div>

        <aside class="mp-side" aria-labelledby={`${ids}-preview`}>
          <h3 id={`${ids}-preview`} class="mp-side-title">{translateText('Aperçu SMS')}</h3>
          <PhoneBox
            sender={custom && senderName !== '' ? senderName : 'Plumet'}
            text={blank ? undefined : (gsm ?? text + (mention ? OPT_OUT_FRANCE : ''))}
            placeholder={translateText("Le contenu de votre SMS s'affichera ici…")}
          />
          <Button variant="link" disabled={!props.onPreview} onClick={preview}>{translateText('Aperçu par destinataire')}</Button>
        </aside>
      </section>

      <section class="mp-card" aria-labelledby={`${ids}-strategy`}>
        <h3 id={`${ids}-strategy`} class="mp-card-title">{translateText("Stratégie d'envoi")}</h3>
        <div class="mp-tiles" role="radiogroup" aria-labelledby={`${ids}-strategy`} data-show="strategy">
          {(
            [
              ['commercial', translateText('Commerciale'), translateText('Promotions, offres commerciales, newsletters SMS')],
              ['notification', translateText('Notification'), translateText('Alertes, confirmations, rappels de rendez-vous')],
            ] as const
          ).map(([value, title, hint]) => (
            <label key={value} class={`mp-tile${working.strategy === value ? ' mp-tile-on' : ''}`}>
              <input
                type="radio"
                name={`${ids}-strategy`}
                value={value}
                checked={working.strategy === value}
                onChange={() => change({ strategy: value })}
              />
              <strong>{title}</strong>
              <span>{hint}</span>
            </label>
          ))}
        </div>
      </section>

      {busy && (
        <div class="mp-busy" role="status">
          <Spinner size={16} />
          {busy}
        </div>
      )}
      {popup?.kind === 'fields' && <PopupMenu items={fieldItems()} x={popup.x} y={popup.y} onClose={() => setPopup(null)} />}
      {popup?.kind === 'tone' && <PopupMenu items={toneItems()} x={popup.x} y={popup.y} onClose={() => setPopup(null)} />}
      {popup?.kind === 'emoji' && (
        <EmojiPicker
          x={popup.x}
          y={popup.y}
          focusInside={popup.keyboard}
          onPick={(emoji) => {
            setPopup(null)
            insert(emoji)
          }}
          onClose={() => setPopup(null)}
        />
      )}
      {dialog?.kind === 'ai' && (
        <AiWriter
          mode={dialog.mode}
          text={text}
          onReplace={(proposal) => {
            setDialog(null)
            change({ text: proposal })
          }}
          onAppend={(proposal) => {
            setDialog(null)
            change({ text: `${workingRef.current.text}\n${proposal}` })
          }}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog?.kind === 'functions' && (
        <FunctionsDialog
          columns={info.columns}
          dateFields={info.dateFields}
          onInfo={(i) => latest.current.onInfo(i)}
          onClose={() => setDialog(null)}
        />
      )}
    </div>
  )
}
