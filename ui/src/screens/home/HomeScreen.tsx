// The home screen, shown in place of the workspace: the greeting with the credit alerts, the two starting
// points, the recent campaigns with their state, the account's planned sendings and the ways to reach help.
// What it reads comes side by side when it is shown; answers that arrive after it was left are dropped.
import { ChevronRight, Clock, FilePlus, FolderOpen, TriangleAlert } from 'lucide-preact'
import { useEffect, useState } from 'preact/hooks'
import { buildSettings, callOperation, errorText, helpSiteUrl, openExternal, supportPhoneLink } from '../../bridge'
import { Button } from '../../components/Button'
import { Spinner } from '../../components/Spinner'
import { currentLanguage, formatNumber, pluralText, translateText } from '../../i18n'
import { formatDateTime } from '../../i18n/dates'
import type { AppInfo, RecentItem, RecentSummary } from '../../model/application'
import type { ScheduledSending } from '../../model/account'
import type { UserProfile } from '../../model/session'
import type { CreditStatus } from '../../state/credit'
import { notifyError } from '../../state/notifications'
import { plainSupportMail } from '../help/installation'
import { campaignTitle, recentStatus } from './recentStatus'
import './HomeScreen.css'

export const HOME_RECENTS = 6
export const HOME_SCHEDULED = 4

export interface HomeScreenProps {
  profile: UserProfile
  /** The account name to greet, or null. */
  accountName: string | null
  credit: CreditStatus | null
  showWorkspace: () => void
  chooseAndOpen: () => void
  openCampaign: (path: string) => void
  openBackstage: () => void
  /** Opens the scheduled-sendings dialog; no link while no such dialog is provided. */
  openScheduled?: () => void
}

type Loaded<T> = { kind: 'loading' } | { kind: 'done'; value: T } | { kind: 'failed'; error: string }

export function HomeScreen(props: HomeScreenProps) {
  const [recents, setRecents] = useState<RecentItem[] | null>(null)
  const [summaries, setSummaries] = useState<Map<string, RecentSummary>>(new Map())
  const [scheduled, setScheduled] = useState<Loaded<ScheduledSending[]>>({ kind: 'loading' })
  const [info, setInfo] = useState<AppInfo | null>(null)

  useEffect(() => {
    let gone = false
    callOperation('app_info').then((i) => !gone && setInfo(i), () => {})
    callOperation('recents_list')
      .catch(() => [] as RecentItem[])
      .then(async (list) => {
        const first = list.slice(0, HOME_RECENTS)
        if (gone) return
        setRecents(first)
        const paths = first.filter((r) => r.exists).map((r) => r.path)
        if (paths.length === 0) return
        const found = await callOperation('recents_summary', { paths }).catch(() => [] as RecentSummary[])
        if (!gone) setSummaries(new Map(found.map((s) => [s.path, s])))
      })
    callOperation('api_scheduled').then(
      (list) => !gone && setScheduled({ kind: 'done', value: list }),
      (e) => !gone && setScheduled({ kind: 'failed', error: errorText(e) }),
    )
    return () => {
      gone = true
    }
  }, [])

  const open = (url: string) => openExternal(url).catch((e) => notifyError(errorText(e)))
  const { profile, credit } = props
  const alerts = credit?.alerts ?? []

  return (
    <main class="home">
      <header class="home-greeting">
        <div>
          <h1>{translateText('Bienvenue !')}</h1>
          <p>
            {props.accountName
              ? translateText('Compte : {name} ({email})', { name: props.accountName, email: profile.email })
              : translateText('Compte : {email}', { email: profile.email })}
          </p>
        </div>
        {alerts.length > 0 && (
          <p class="home-alert" title={alerts.map((a) => a.text).join('\n')}>
            <TriangleAlert size={16} aria-hidden="true" />
            {alerts[0].text}
          </p>
        )}
      </header>

      <div class="home-tiles">
        <button type="button" class="home-tile" onClick={props.showWorkspace}>
          <FilePlus size={28} aria-hidden="true" />
          <strong>{translateText('Nouvelle campagne')}</strong>
          <span>{translateText('Vos destinataires, puis votre SMS')}</span>
        </button>
        <button type="button" class="home-tile" onClick={props.chooseAndOpen}>
          <FolderOpen size={28} aria-hidden="true" />
          <strong>{translateText('Ouvrir une campagne…')}</strong>
          <span>{translateText("Sur cet ordinateur, y compris celles de l'ancienne version (.sms)")}</span>
        </button>
      </div>

      <div class="home-cards">
        <section class="home-card" aria-labelledby="home-recents">
          <header>
            <h2 id="home-recents">{translateText('Reprendre où vous en étiez')}</h2>
            <Button variant="link" onClick={props.openBackstage}>
              {translateText('Toutes les campagnes récentes')}
            </Button>
          </header>
          {recents === null ? (
            <p class="home-muted">
              <Spinner size={14} /> {translateText('Chargement…')}
            </p>
          ) : recents.length === 0 ? (
            <p class="home-muted">{translateText('Vos campagnes récentes apparaîtront ici.')}</p>
          ) : (
            <ul class="home-list">
              {recents.map((r) => {
                const status = recentStatus(r, summaries.get(r.path))
                return (
                  <li key={r.path}>
                    <button
                      type="button"
                      class="home-recent"
                      disabled={!r.exists}
                      title={r.path}
                      onClick={() => props.openCampaign(r.path)}
                    >
                      <span class="home-recent-text">
                        <strong>{campaignTitle(r.fileName)}</strong>
                        <small>{status.line}</small>
                      </span>
                      {status.tag && <span class={`home-tag tone-${status.tone ?? 'neutral'}`}>{status.tag}</span>}
                      <ChevronRight size={16} aria-hidden="true" />
                    </button>
                  </li>
                )
              })}
            </ul>
          )}
        </section>

        <section class="home-card" aria-labelledby="home-scheduled">
          <header>
            <h2 id="home-scheduled">{translateText('Envois planifiés')}</h2>
            {props.openScheduled && scheduled.kind === 'done' && scheduled.value.length > 0 && (
              <Button variant="link" onClick={props.openScheduled}>
                {scheduled.value.length > HOME_SCHEDULED
                  ? translateText('Voir les {count} envois planifiés', { count: formatNumber(scheduled.value.length) })
                  : translateText('Gérer les envois planifiés')}
              </Button>
            )}
          </header>
          {scheduled.kind === 'loading' ? (
            <p class="home-muted">
              <Spinner size={14} /> {translateText('Chargement…')}
            </p>
          ) : scheduled.kind === 'failed' ? (
            <p class="home-error">{translateText('Envois planifiés non lus : {error}', { error: scheduled.error })}</p>
          ) : scheduled.value.length === 0 ? (
            <p class="home-muted">{translateText('Aucun envoi planifié sur votre compte.')}</p>
          ) : (
            <ul class="home-list">
              {scheduled.value.slice(0, HOME_SCHEDULED).map((s, i) => (
                <li key={String(s.SendingId ?? i)} class="home-scheduled">
                  <Clock size={16} aria-hidden="true" />
                  <span class="home-recent-text">
                    {/* The campaign's name or its message as the account's server holds them, never translated. */}
                    <strong data-source="server" translate={false}>
                      {String(s.Campaign || s.Message || '')}
                    </strong>
                    <small>
                      {formatDateTime(s.ScheduledDateTime ?? null, 'medium')} ·{' '}
                      {pluralText(Number(s.NbSMS) || 0, '{n} SMS', '{n} SMS')}
                    </small>
                  </span>
                </li>
              ))}
            </ul>
          )}
        </section>
      </div>

      <section class="home-help" aria-labelledby="home-help">
        <h2 id="home-help">{translateText('Besoin d\'aide ?')}</h2>
        <p>
          {translateText(
            'Nous sommes toujours à vos côtés : n\'hésitez pas à nous appeler, à nous écrire ou à consulter les questions fréquentes.',
          )}
        </p>
        <div class="home-links">
          <Button variant="link" onClick={() => open(supportPhoneLink())}>
            {translateText('Nous appeler')} {buildSettings.supportPhone}
          </Button>
          <Button variant="link" onClick={() => open(plainSupportMail(profile, info))}>
            {translateText('Nous écrire')}
          </Button>
          <Button variant="link" onClick={() => open(helpSiteUrl(currentLanguage()))}>
            {translateText('Questions fréquentes')}
          </Button>
          <Button variant="link" onClick={() => open(buildSettings.supportSite)}>
            {translateText('Page du support')}
          </Button>
        </div>
      </section>
    </main>
  )
}
