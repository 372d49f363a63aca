// The "Filtres & envoi" step: who receives the SMS (the send filters), how many are retained and why others
// are set aside, the cost estimate, now or later with the quiet-hours warning, the batches and their plan, the
// test and sendings cards, and the send button whose flow (checks, server price, confirmation, progress
// window, report) is in sendFlow.ts. Every change of the filters or the batch settings is stored at once; late
// answers of the estimate and of the plan never replace newer ones.
import { Send } from 'lucide-preact'
import type { ComponentChildren } from 'preact'
import { useEffect, useMemo, useRef, useState } from 'preact/hooks'
import { accountPageUrl, callOperation, errorText, openExternal } from '../../bridge'
import { Button } from '../../components/Button'
import { Checkbox } from '../../components/Checkbox'
import { focusWhenReady } from '../../components/focus'
import { RuleEditor } from '../../components/RuleEditor'
import { Spinner } from '../../components/Spinner'
import { formatNumber, pluralText, renderWithSlots, translateText } from '../../i18n'
import { timeZoneLabel, toLocalInput } from '../../i18n/dates'
import { highlightColours, highlightName } from '../../i18n/labels'
import type { DocInfo } from '../../model/document'
import type { Rule } from '../../model/view'
import type { Batches, BatchPlan, ChecklistAnswer, CostEstimateAnswer, Filters, SendState } from '../../model/sending'
import { builtBefore } from '../../state/document'
import type { NotifyOptions } from '../../state/notifications'
import { ask } from '../../state/questions'
import { PreSendChecksDialog } from '../checks/PreSendChecksDialog'
import { CostCard, type Estimate } from './CostCard'
import { NumberField } from './NumberField'
import type { SendCardContext } from './sendCards'
import { SendingsCard } from './SendingsCard'
import { TestSendCard } from './TestSendCard'
import { runSending } from './sendFlow'
import { SendProgressDialog, type ProgressShown } from './SendProgressDialog'
import {
  DEFAULT_AHEAD_MS, DEFAULT_LIMIT, MAX_AHEAD_MS, MIN_AHEAD_MS, UNITS, intervalShown, landlineLine, listLine, noRecipientReason,
  planSummary, quietHoursWarning, readCredits, scheduledAtOf, sendButtonLabel, type TimingMode,
} from './sendTexts'
import './SendPage.css'

export const ESTIMATE_DELAY_MS = 600
export const RULES_DELAY_MS = 400
export const PLAN_DELAY_MS = 200

export interface SendPageProps {
  info: DocInfo
  accountKey: string | null
  onInfo: (info: DocInfo) => void
  notify: (text: string, long?: boolean, options?: NotifyOptions) => void
  afterSend: () => void
  onFix: (fix: string) => void
}

/** What makes the retained recipients and their cost change outside this page. */
function outsideKey(info: DocInfo): string {
  const c = info.counts
  const m = info.message
  return JSON.stringify([c.total, c.blacklist, c.bouncelist, c.invalid, m.text, m.sender, m.encoding, m.strategy])
}

function Card({ title, show, children }: { title: string; show?: string; children: ComponentChildren }) {
  return (
    <section class="sp-card" aria-label={title} data-show={show}>
      <h3 class="sp-card-title">{title}</h3>
      {children}
    </section>
  )
}

export function SendPage(props: SendPageProps) {
  const { info } = props
  const latest = useRef(props)
  latest.current = props
  const [send, setSend] = useState<SendState | null>(null)
  const [mode, setMode] = useState<TimingMode>('now')
  const [localText, setLocalText] = useState('')
  const [busy, setBusyState] = useState<string | null>(null)
  const busyRef = useRef<string | null>(null)
  const [progress, setProgress] = useState<ProgressShown | null>(null)
  const [checks, setChecks] = useState<{ answer: ChecklistAnswer; resolve: (go: boolean) => void } | null>(null)
  const [batches, setBatches] = useState<Batches | null>(null)
  const [plan, setPlan] = useState<BatchPlan | null>(null)
  const [colorSwitch, setColorSwitch] = useState<boolean | null>(null)
  const [estimate, setEstimateState] = useState<Estimate | null>(null)
  const estimateSerial = useRef(0)
  const planSerial = useRef(0)
  const [rulesDraft, setRulesDraft] = useState<{ rules: Rule[]; any: boolean } | null>(null)
  const rulesTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined)
  const alive = useRef(true)
  const sendRef = useRef(send)
  sendRef.current = send

  const setBusy = (label: string | null) => {
    busyRef.current = label
    if (alive.current) setBusyState(label)
  }
  /** Drops the estimate; an answer still on its way is dropped too. */
  const dropEstimate = () => {
    estimateSerial.current += 1
    if (alive.current) setEstimateState(null)
  }
  const fail = (e: unknown) => latest.current.notify(errorText(e), true, { level: 'error' })
  // A state built before the one shown (a smaller revision) is not shown: two operations' answers can come back
  // in the other order than they were built in.
  const takeSend = (next: SendState) =>
    alive.current &&
    setSend((shown) => (builtBefore(next, shown) ? shown : next))
  const takeAnswer = (answer: { info: DocInfo; send: SendState }) => {
    latest.current.onInfo(answer.info)
    takeSend(answer.send)
  }

  async function runBusy(label: string, work: () => Promise<void>): Promise<void> {
    if (busyRef.current !== null) return
    setBusy(label)
    try {
      await work()
    } catch (e) {
      fail(e)
    } finally {
      setBusy(null)
    }
  }

  async function withProgress<T>(shown: ProgressShown, work: () => Promise<T>): Promise<T> {
    if (alive.current) setProgress(shown)
    try {
      return await work()
    } finally {
      if (alive.current) setProgress(null)
    }
  }

  // 1. Loading.
  useEffect(() => {
    alive.current = true
    callOperation('send_state').then(
      (s) => {
        if (!alive.current) return
        takeSend(s)
        setBatches(s.batches)
      },
      fail,
    )
    return () => {
      alive.current = false
      clearTimeout(rulesTimer.current)
    }
  }, [])

  // 2. Staying current with the list and the message.
  const key = outsideKey(info)
  const firstKey = useRef(key)
  useEffect(() => {
    if (key === firstKey.current) return
    firstKey.current = key
    dropEstimate()
    callOperation('send_state').then(takeSend, () => {})
  }, [key])

  const selected = send?.selection.selected ?? 0

  // 3. The automatic estimate.
  useEffect(() => {
    if (!send || estimate || selected < 1 || busy) return
    const serial = estimateSerial.current
    const timer = setTimeout(() => {
      callOperation('cost_estimate').then(
        (a) => {
          if (alive.current && serial === estimateSerial.current) setEstimateState(readEstimate(a))
        },
        () => {},
      )
    }, ESTIMATE_DELAY_MS)
    return () => clearTimeout(timer)
  }, [send, busy, estimate, selected])

  const askEstimate = () =>
    runBusy(translateText('Calcul du coût…'), async () => {
      const serial = ++estimateSerial.current
      const a = await callOperation('cost_estimate')
      if (alive.current && serial === estimateSerial.current) setEstimateState(readEstimate(a))
    })

  // 4. Filter changes, one after the other, each made on the newest filters asked for: a change made before
  // the answer to the previous one keeps it. The page shows the filters asked for until the last answer.
  const wantedRef = useRef<Filters | null>(null)
  const [wanted, setWanted] = useState<Filters | null>(null)
  const filtersChain = useRef<Promise<void>>(Promise.resolve())
  const queued = useRef(0)
  const changeFilters = (change: Partial<Filters>): Promise<void> => {
    const current = sendRef.current
    if (!current) return Promise.resolve()
    const next = { ...(wantedRef.current ?? current.filters), ...change }
    wantedRef.current = next
    setWanted(next)
    dropEstimate()
    queued.current += 1
    const run = filtersChain.current.then(async () => {
      try {
        const answer = await callOperation('filters_set', { filters: next })
        if (queued.current === 1) takeAnswer(answer)
        else latest.current.onInfo(answer.info)
      } catch (e) {
        fail(e)
        // What the document holds now, earlier changes of the queue included.
        if (queued.current === 1) await callOperation('send_state').then(takeSend, () => {})
      } finally {
        queued.current -= 1
        if (queued.current === 0) {
          wantedRef.current = null
          if (alive.current) setWanted(null)
          dropEstimate()
        }
      }
    })
    filtersChain.current = run
    return run
  }

  const askDuplicates = async (on: boolean) => {
    if (!on) return changeFilters({ allowDuplicates: false })
    const answer = await ask({
      title: translateText('Envoyer aussi aux doublons ?'),
      warning: true,
      text: `${translateText(
        'Certains numéros figurent plusieurs fois dans la liste : chaque ligne recevrait le SMS, donc la même personne le recevrait plusieurs fois, et chaque SMS est facturé.',
      )}\n\n${translateText(
        'Recevoir plusieurs fois le même SMS agace et pousse à répondre STOP. Ne le faites que si chaque ligne correspond à un message réellement différent pour cette personne (un dossier, un rendez-vous, un enfant inscrit…).',
      )}`,
      buttons: [
        { id: 'yes', label: translateText('Envoyer aussi aux doublons'), danger: true },
        { id: 'cancel', label: translateText('Annuler') },
      ],
    })
    if (answer === 'yes') await changeFilters({ allowDuplicates: true })
  }

  // 8. Rules, committed 400 ms after the last edit.
  const editRules = (rules: Rule[], any: boolean) => {
    setRulesDraft({ rules, any })
    clearTimeout(rulesTimer.current)
    rulesTimer.current = setTimeout(async () => {
      await changeFilters({ rules, any })
      if (alive.current) setRulesDraft(null)
    }, RULES_DELAY_MS)
  }

  // 13. Batches: stored at once; the plan asked 200 ms after a change, while someone is left to send to.
  const scheduledAt = scheduledAtOf(mode, localText)
  const changeBatches = (change: Partial<Batches>) => {
    if (!batches) return
    const next = { ...batches, ...change }
    setBatches(next)
    callOperation('setting_set', { key: 'batches', value: next }).then((i) => latest.current.onInfo(i), fail)
  }
  useEffect(() => {
    const serial = ++planSerial.current
    if (!batches?.enabled || !send || selected < 1) {
      setPlan(null)
      return
    }
    const timer = setTimeout(() => {
      callOperation('batches_plan', { batches, total: selected, scheduledAt }).then(
        (p) => alive.current && serial === planSerial.current && setPlan(p),
        () => alive.current && serial === planSerial.current && setPlan(null),
      )
    }, PLAN_DELAY_MS)
    return () => clearTimeout(timer)
  }, [batches, send, scheduledAt])

  const openCredits = () => openExternal(accountPageUrl('credits')).catch(fail)


  // After a sending (or its question answered) the keyboard goes on at the send button while it can send again,
  // else at the results of the sending.
  const startSending = () =>
    sendCampaign().finally(() =>
      focusWhenReady(() => {
        const button = document.querySelector<HTMLButtonElement>('.sp-send-row .btn-primary')
        if (button && !button.disabled) return button
        return document.querySelector<HTMLElement>('nav .nav-entry[data-page=results]') ?? button
      }),
    )

  const sendCampaign = () =>
    runSending({
      send: sendRef.current!,
      mode,
      localText,
      batches,
      plan,
      accountKey: latest.current.accountKey,
      runBusy,
      withProgress,
      notify: (text, long, options) => latest.current.notify(text, long, options),
      fail,
      ask,
      reviewChecks: (answer) =>
        new Promise<boolean>((resolve) => setChecks({ answer, resolve })),
      openCredits,
      takeAnswer,
      takeSend,
      takeInfo: (i) => latest.current.onInfo(i),
      sent: () => {
        dropEstimate()
        latest.current.afterSend()
      },
    })


  const zone = useMemo(() => timeZoneLabel(), [])
  if (!send || !batches) {
    return (
      <div class="send-page send-waiting" role="status">
        <Spinner />
      </div>
    )
  }

  // What the test and sendings cards take.
  const context: SendCardContext = {
    accountKey: props.accountKey,
    send,
    disabled: send.blockers.length > 0 || busy !== null,
    busy: busy !== null,
    runBusy,
    takeAnswer,
    notify: (text, long) => latest.current.notify(text, long),
    afterSend: () => latest.current.afterSend(),
    withProgress,
  }

  const f = wanted ?? send.filters
  const s = send.selection
  const colorsOn = colorSwitch ?? f.colors.length > 0
  const rules = rulesDraft ?? { rules: f.rules, any: f.any }
  const landline = landlineLine(s.landlines, info.message.vocalization)
  const quiet = quietHoursWarning(info.message.strategy, mode, localText, s.territories)
  const summary = batches.enabled ? planSummary(plan) : null
  const interval = intervalShown(batches.intervalMinutes)
  const now = Date.now()
  const canSend = send.blockers.length === 0 && selected > 0 && busy === null
  // What is left to settle: the blockers, and why nobody is retained.
  const noRecipient = noRecipientReason(info.counts.total, send.selection)
  const pending = noRecipient ? [...send.blockers, noRecipient] : send.blockers

  return (
    <div class="send-page">
      <header class="sp-head">
        <div>
          <h2>{translateText('Filtres & envoi')}</h2>
          <p class="muted">{translateText('Choisissez qui reçoit le SMS, vérifiez son coût, puis envoyez-le ou planifiez-le.')}</p>
        </div>
        <div class="sp-retained" role="status">
          <p>
            <strong>{formatNumber(selected)}</strong>{' '}
            {pluralText(selected, 'destinataire retenu', 'destinataires retenus')}
          </p>
          <p class="muted">{listLine(info.counts.total, s)}</p>
          {landline && <p class={info.message.vocalization ? 'muted' : 'error-text'}>{landline}</p>}
        </div>
      </header>

      <Card title={translateText('Filtres')} show="filters">
        <div class="sp-filters">
          <Checkbox checked disabled onChange={() => {}}>
            {translateText('Écarter les numéros invalides (toujours)')}
          </Checkbox>
          <span title={translateText("Obligatoire : un SMS à un numéro qui a répondu STOP est illégal ; un numéro en NPAI n'existe plus.")}>
            <Checkbox checked disabled onChange={() => {}}>
              {translateText('Écarter les désabonnés (STOP) et les NPAI (toujours)')}
            </Checkbox>
          </span>
          <Checkbox checked={f.allowDuplicates} onChange={(on) => void askDuplicates(on)}>
            {translateText('Envoyer aussi aux doublons (un même numéro sur plusieurs lignes)')}
          </Checkbox>
          <Checkbox
            checked={colorsOn}
            onChange={(on) => {
              setColorSwitch(on)
              if (!on && (f.colors.length > 0 || f.colorNone)) void changeFilters({ colors: [], colorNone: false })
            }}
          >
            {translateText("N'envoyer qu'aux lignes surlignées")}
          </Checkbox>
          {colorsOn && (
            <div class="sp-colors">
              <div class="sp-swatches">
                {highlightColours.map((c) => {
                  const name = highlightName(c.code, info.highlightLabels) ?? ''
                  const on = f.colors.includes(c.code)
                  return (
                    <button
                      key={c.code}
                      type="button"
                      class={`sp-swatch${on ? ' sp-swatch-on' : ''}`}
                      style={{ background: c.colour }}
                      title={name}
                      aria-label={name}
                      aria-pressed={on}
                      onClick={() =>
                        void changeFilters({
                          colors: on ? f.colors.filter((x) => x !== c.code) : [...f.colors, c.code].sort((a, b) => a - b),
                        })
                      }
                    />
                  )
                })}
              </div>
              {f.colors.length > 0 ? (
                <Checkbox checked={f.colorNone} onChange={(on) => void changeFilters({ colorNone: on })}>
                  {translateText('et aux lignes sans surlignage')}
                </Checkbox>
              ) : (
                <p class="muted sp-hint">
                  {translateText('Choisissez une ou plusieurs couleurs : sans couleur choisie, toute la liste est envoyée.')}
                </p>
              )}
            </div>
          )}
          <div class="check sp-limit">
            <input
              type="checkbox"
              checked={f.limit !== null}
              aria-label={translateText('Limiter l\'envoi aux {field} premiers destinataires', { field: formatNumber(f.limit ?? DEFAULT_LIMIT) })}
              onChange={(e) => void changeFilters({ limit: (e.target as HTMLInputElement).checked ? DEFAULT_LIMIT : null })}
            />
            <span>
              {renderWithSlots("Limiter l'envoi aux {field} premiers destinataires", {
                field: (
                  <NumberField
                    label={translateText('Nombre de destinataires')}
                    value={f.limit ?? DEFAULT_LIMIT}
                    disabled={f.limit === null}
                    onCommit={(limit) => void changeFilters({ limit })}
                  />
                ),
              })}
            </span>
          </div>
          <div class="sp-rules">
            <p>{translateText("N'envoyer qu'aux lignes qui remplissent ces conditions :")}</p>
            <RuleEditor columns={info.columns} rules={rules.rules} any={rules.any} onChange={editRules} />
          </div>
        </div>
      </Card>

      <Card title={translateText("Coût de l'envoi")}>
        <div class="sp-cost-head">
          <Button disabled={selected < 1 || busy !== null} onClick={() => void askEstimate()}>
            {estimate ? translateText('Recalculer') : translateText('Calculer le coût')}
          </Button>
        </div>
        {estimate ? (
          <CostCard estimate={estimate} onCredits={openCredits} />
        ) : (
          <p class="muted">
            {translateText(
              "Le coût dépend de la longueur du message de chaque destinataire (champs de fusion, mention STOP, encodage) et du tarif de sa destination. Il est recalculé par le serveur avant l'envoi.",
            )}
          </p>
        )}
      </Card>

      <TestSendCard context={context} />

      <Card title={translateText('Envoi')}>
        <div class="sp-when" role="radiogroup" aria-label={translateText('Quand')}>
          <strong>{translateText('Quand')}</strong>
          <label class="check">
            <input type="radio" name="sp-when" checked={mode === 'now'} onChange={() => setMode('now')} />
            <span>{translateText('Maintenant')}</span>
          </label>
          <label class="check">
            <input
              type="radio"
              name="sp-when"
              checked={mode === 'later'}
              onChange={() => {
                setMode('later')
                if (!localText) setLocalText(toLocalInput(new Date(Date.now() + DEFAULT_AHEAD_MS)))
              }}
            />
            <span>{translateText('Planifier')}</span>
          </label>
        </div>
        {mode === 'later' && (
          <div class="sp-later">
            <input
              type="datetime-local"
              aria-label={translateText("Date et heure de l'envoi")}
              value={localText}
              min={toLocalInput(new Date(now + MIN_AHEAD_MS))}
              max={toLocalInput(new Date(now + MAX_AHEAD_MS))}
              onInput={(e) => setLocalText((e.target as HTMLInputElement).value)}
            />
            <p class="muted">{translateText('Fuseau horaire : {zone}', { zone })}</p>
          </div>
        )}
        {quiet && (
          <p class="sp-warning" role="alert">
            {quiet}
          </p>
        )}
        <div class="sp-batches">
          <strong>{translateText('Découpage')}</strong>
          <div data-show="batches">
            <Checkbox checked={batches.enabled} onChange={(enabled) => changeBatches({ enabled })}>
              {translateText('Envoyer par tranches')}
            </Checkbox>
          </div>
          {batches.enabled && (
            <p class="sp-batch-line">
              {renderWithSlots('de {size} SMS, espacées de {interval} {unit}', {
                size: (
                  <NumberField label={translateText('Taille des tranches')} value={batches.size} onCommit={(size) => changeBatches({ size })} />
                ),
                interval: (
                  <NumberField
                    label={translateText('Espacement des tranches')}
                    value={interval.shown}
                    onCommit={(n) => changeBatches({ intervalMinutes: n * interval.unit })}
                  />
                ),
                unit: (
                  <select
                    aria-label={translateText("Unité de l'espacement")}
                    value={String(interval.unit)}
                    onChange={(e) =>
                      changeBatches({ intervalMinutes: interval.shown * Number((e.target as HTMLSelectElement).value) })
                    }
                  >
                    {UNITS.map(([u, one, many]) => (
                      <option key={u} value={String(u)}>
                        {pluralText(interval.shown, one, many)}
                      </option>
                    ))}
                  </select>
                ),
              })}
            </p>
          )}
          {summary && <p class={summary.error ? 'error-text' : 'muted'}>{summary.text}</p>}
        </div>
        {pending.length > 0 && (
          <div class="sp-blockers" role="alert">
            <strong>{translateText('À régler avant d\'envoyer')}</strong>
            <ul>
              {pending.map((b, i) => (
                <li key={i}>{b}</li>
              ))}
            </ul>
          </div>
        )}
        <div class="sp-send-row">
          {busy && (
            <span class="sp-busy" role="status">
              <Spinner size={16} />
              {busy}
            </span>
          )}
          <Button variant="primary" size="large" icon={<Send size={16} />} disabled={!canSend} onClick={() => void startSending()}>
            {sendButtonLabel(selected, mode === 'later', estimate ? estimate.estimate.cost : null)}
          </Button>
        </div>
      </Card>

      <SendingsCard context={context} />

      {checks && (
        <PreSendChecksDialog
          answer={checks.answer}
          onContinue={() => {
            setChecks(null)
            checks.resolve(true)
          }}
          onClose={() => {
            setChecks(null)
            checks.resolve(false)
          }}
          onFix={(fix) => latest.current.onFix(fix)}
        />
      )}
      {progress && <SendProgressDialog shown={progress} />}
    </div>
  )
}

function readEstimate(a: CostEstimateAnswer): Estimate {
  const valid = typeof a.creditsValidBefore === 'string' && a.creditsValidBefore.trim() ? a.creditsValidBefore : null
  return { estimate: a.estimate, credits: readCredits(a.credits), validBefore: valid }
}
