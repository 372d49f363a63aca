// The account's alphanumeric senders: validated ones first, then those awaiting validation, then the refused
// ones, each in the web API's order. A new one is declared once it meets the rule; one is deleted after a
// question; the star chooses the sender proposed on new campaigns of this computer. A default sender that is
// no longer validated is forgotten silently, and the open campaign's sender, offered in the field, is taken
// away once the account already knows it.
import { BadgeCheck, Plus, RefreshCw, Star, Trash2 } from 'lucide-preact'
import { useEffect, useRef, useState } from 'preact/hooks'
import { callOperation, errorText } from '../../bridge'
import { Button } from '../../components/Button'
import { Dialog } from '../../components/Dialog'
import { IconButton } from '../../components/IconButton'
import { Spinner } from '../../components/Spinner'
import { markForTranslation, translateText } from '../../i18n'
import { senderNotice } from '../../i18n/labels'
import { defaultSenderFor, setDefaultSender } from '../../state/options'
import { confirmDanger } from '../../state/questions'
import { keepFocusIn } from './keepFocus'
import { SENDER_MAX, senderProblem } from './senderRule'
import './AccountDialogs.css'

export interface SendersDialogProps {
  accountKey: string
  /** The open campaign's sender, offered in the field. */
  suggested: string | null
  notify: (text: string, long?: boolean) => void
  onClose: () => void
}

type SenderState = 'ok' | 'pending' | 'blocked'

interface SenderRow {
  name: string
  state: SenderState
}

const STATE_LABELS: Record<SenderState, string> = {
  ok: markForTranslation('Validé'),
  pending: markForTranslation('En attente de validation'),
  blocked: markForTranslation('Refusé'),
}

const same = (a: string | null, b: string | null) => a !== null && b !== null && a.toLowerCase() === b.toLowerCase()

/** The reasons of a refusal: the values of `ERRORS` when it is an object (an array holds none). */
function refusalReasons(errors: unknown): string[] {
  if (!errors || typeof errors !== 'object' || Array.isArray(errors)) return []
  return Object.values(errors as Record<string, unknown>).map((v) => String(v))
}

export function SendersDialog({ accountKey, suggested, notify, onClose }: SendersDialogProps) {
  const [rows, setRows] = useState<SenderRow[] | null>(null)
  const [chosen, setChosen] = useState<string | null>(null)
  const [input, setInput] = useState((suggested ?? '').trim())
  // A reading failure, and the failure or refusal of the last declaration: one error line shows them.
  const [readError, setReadError] = useState<string | null>(null)
  const [addError, setAddError] = useState<string | null>(null)
  const error = addError ?? readError
  const [busy, setBusy] = useState(false)
  const gone = useRef(false)
  const field = useRef<HTMLInputElement>(null)
  const typed = useRef(input)
  typed.current = input

  const load = async () => {
    try {
      const senders = await callOperation('api_senders')
      if (gone.current) return
      const list: SenderRow[] = [
        ...senders.ok.map((name) => ({ name: String(name), state: 'ok' as const })),
        ...senders.pending.map((name) => ({ name: String(name), state: 'pending' as const })),
        ...senders.blocked.map((name) => ({ name: String(name), state: 'blocked' as const })),
      ]
      setRows(list)
      setReadError(null)
      return list
    } catch (e) {
      if (!gone.current) setReadError(errorText(e))
      return null
    }
  }

  useEffect(() => {
    void load()
    defaultSenderFor(accountKey).then((stored) => !gone.current && setChosen(stored))
    return () => void (gone.current = true)
  }, [])

  // Whenever the senders are known: a default sender that is not validated (any more) is forgotten, silently.
  useEffect(() => {
    if (!rows || chosen === null || rows.some((r) => r.state === 'ok' && same(r.name, chosen))) return
    setChosen(null)
    setDefaultSender(accountKey, null).catch(() => {})
  }, [rows, chosen])

  // The campaign's sender, offered in the field, goes once the account has it (unless the user typed since).
  useEffect(() => {
    const offered = (suggested ?? '').trim()
    if (rows && offered !== '' && rows.some((r) => same(r.name, offered)) && typed.current === offered) setInput('')
  }, [rows])

  const name = input.trim()
  const problem = senderProblem(input)
  const canAdd = !busy && name !== '' && problem === null

  const add = async () => {
    if (!canAdd) return
    setBusy(true)
    setAddError(null)
    try {
      const answer = (await callOperation('api_sender_add', { sender: name })) as Record<string, unknown> | null
      const added = Array.isArray(answer?.OK) ? answer.OK : []
      const reasons = refusalReasons(answer?.ERRORS)
      if (reasons.length > 0 && added.length === 0) {
        setAddError(translateText('Expéditeur refusé : {reason}', { reason: reasons.join(' ') }))
      } else {
        notify(
          translateText(
            "Expéditeur « {sender} » ajouté. Il sera utilisable dès que Corvane l'aura validé (en général sous un jour ouvré).",
            { sender: name },
          ),
          true,
        )
        setInput('')
      }
      await load()
    } catch (e) {
      if (!gone.current) setAddError(errorText(e))
    } finally {
      if (!gone.current) {
        setBusy(false)
        // "Ajouter" is disabled while it works (and stays so once the field is emptied): the focus goes back to
        // the field rather than out of the window.
        field.current?.focus()
      }
    }
  }

  const remove = async (sender: string) => {
    const confirmed = await confirmDanger(
      translateText('Supprimer cet expéditeur ?'),
      translateText(
        "« {sender} » ne pourra plus servir d'expéditeur à vos campagnes, jusqu'à un nouvel ajout et une nouvelle validation.",
        { sender },
      ),
      translateText('Supprimer'),
    )
    if (!confirmed) return
    setBusy(true)
    try {
      await callOperation('api_sender_remove', { sender })
      notify(translateText('Expéditeur « {sender} » supprimé.', { sender }))
      await load()
    } catch (e) {
      notify(errorText(e), true)
    } finally {
      if (!gone.current) {
        setBusy(false)
        keepFocusIn(field.current)
      }
    }
  }

  const toggleDefault = async (sender: string) => {
    const next = same(chosen, sender) ? null : sender
    try {
      await setDefaultSender(accountKey, next)
      if (gone.current) return
      setChosen(next)
      notify(
        next === null
          ? translateText("« {sender} » n'est plus proposé par défaut.", { sender })
          : translateText("« {sender} » sera proposé d'office sur vos nouvelles campagnes.", { sender }),
      )
    } catch (e) {
      notify(errorText(e), true)
    }
  }

  return (
    <Dialog
      title={translateText('Expéditeurs')}
      icon={<BadgeCheck size={20} />}
      class="acct-dialog senders-dialog"
      closeButton
      onClose={onClose}
      initialFocus=".senders-form input"
      footer={
        <>
          <Button
            icon={<RefreshCw size={16} />}
            title={translateText("Relire la liste (après la validation d'un expéditeur)")}
            disabled={busy}
            onClick={() => void load()}
          >
            {translateText('Actualiser')}
          </Button>
          <Button variant="primary" onClick={onClose}>
            {translateText('Fermer')}
          </Button>
        </>
      }
    >
      <p class="acct-intro">
        {translateText(
          "Le nom qui s'affiche à la place du numéro sur le téléphone de vos destinataires (par exemple le nom de votre entreprise). Un nouvel expéditeur est vérifié par Corvane avant de pouvoir servir. Sans expéditeur personnalisé, vos SMS partent d'un numéro court, auquel vos destinataires peuvent répondre. L'étoile choisit l'expéditeur proposé d'office sur vos nouvelles campagnes (réglage de ce poste).",
        )}
      </p>
      <p class="acct-warning" role="note">
        {translateText(senderNotice)}
      </p>
      <div class="senders-form">
        <input
          ref={field}
          type="text"
          value={input}
          maxLength={SENDER_MAX}
          placeholder={translateText('ex : MaBoutique')}
          aria-label={translateText('Nouvel expéditeur')}
          onInput={(e) => setInput((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key !== 'Enter') return
            e.preventDefault()
            void add()
          }}
        />
        <Button icon={busy ? <Spinner size={16} /> : <Plus size={16} />} disabled={!canAdd} onClick={() => void add()}>
          {translateText('Ajouter')}
        </Button>
      </div>
      {problem && <p class="acct-error">{problem}</p>}
      {error && (
        <p class="acct-error" role="alert">
          {error}
        </p>
      )}
      {rows === null ? (
        !error && <p class="acct-loading">{translateText('Chargement…')}</p>
      ) : rows.length === 0 ? (
        <p class="acct-empty">{translateText("Aucun expéditeur pour l'instant.")}</p>
      ) : (
        <table class="acct-table senders-table">
          <thead>
            <tr>
              <th scope="col">{translateText('Expéditeur')}</th>
              <th scope="col">{translateText('Statut')}</th>
              <th scope="col" aria-label={translateText('Actions')} />
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => {
              const isDefault = row.state === 'ok' && same(chosen, row.name)
              return (
                <tr key={`${row.state}-${row.name}`}>
                  <td class="sender-name">{row.name}</td>
                  <td>
                    <span class={`chip chip-${row.state}`}>{translateText(STATE_LABELS[row.state])}</span>
                    {isDefault && <span class="chip chip-default">{translateText('Par défaut')}</span>}
                  </td>
                  <td class="acct-actions">
                    {row.state === 'ok' && (
                      <IconButton
                        class={isDefault ? 'star-on' : undefined}
                        aria-pressed={isDefault}
                        label={
                          isDefault
                            ? translateText('Ne plus proposer {sender} par défaut', { sender: row.name })
                            : translateText('Proposer {sender} par défaut', { sender: row.name })
                        }
                        title={
                          isDefault
                            ? translateText('Ne plus proposer cet expéditeur sur les nouvelles campagnes')
                            : translateText('Proposer cet expéditeur sur les nouvelles campagnes')
                        }
                        disabled={busy}
                        onClick={() => void toggleDefault(row.name)}
                      >
                        <Star size={16} fill={isDefault ? 'currentColor' : 'none'} />
                      </IconButton>
                    )}
                    <IconButton
                      label={translateText('Supprimer {sender}', { sender: row.name })}
                      title={translateText('Supprimer')}
                      disabled={busy}
                      onClick={() => void remove(row.name)}
                    >
                      <Trash2 size={16} />
                    </IconButton>
                  </td>
                </tr>
              )
            })}
          </tbody>
        </table>
      )}
    </Dialog>
  )
}
