// The frame of the signed-in user: the header with the campaign's name, the work running, the notifications
// and the account menu; the splash until the first snapshot, then the workspace. It runs the start-up once
// (launch file, options, recovery offer, then a new or the last campaign) once a session, keeps the window title, replaces
// the window's close request by the quit flow, opens the campaign files another launch hands over, answers
// the keyboard shortcuts and keeps its background timers; all of it stops when the frame goes away.
import { useSignalEffect } from '@preact/signals'
import { UserRound } from 'lucide-preact'
import { useEffect, useMemo } from 'preact/hooks'
import logo from '../../assets/logo-plumet.svg'
import { currentLanguage } from '../../i18n'
import { helpSiteUrl, onLaunchFiles, openExternal, windowModule } from '../../bridge'
import { openDialogCount } from '../../components/Dialog'
import { EmptyState } from '../../components/EmptyState'
import { Menu } from '../../components/Menu'
import { Spinner } from '../../components/Spinner'
import { pluralText, translateText } from '../../i18n'
import type { UserProfile } from '../../model/session'
import { resetDocumentState, snapshot, windowTitle } from '../../state/document'
import { questionQueue } from '../../state/questions'
import { session } from '../../state/session'
import { Splash } from '../splash/Splash'
import { createFrameFlows, type FrameFlows } from './frameFlows'
import { startFrameTimers } from './frameTimers'
import { NotificationsPanel } from './NotificationsPanel'
import './Frame.css'

/** The fix routing of the notification links; the ribbon and step pages register theirs. */
let fixRouter: (fix: string) => void = () => {}
export function setFixRouter(route: (fix: string) => void): void {
  fixRouter = route
}

function shortcut(flows: FrameFlows, e: KeyboardEvent): void {
  if (openDialogCount.value > 0 || questionQueue.value.length > 0) return
  const ctrl = e.ctrlKey || e.metaKey
  const key = e.key.toLowerCase()
  let run: (() => unknown) | null = null
  if (e.key === 'F1') run = () => openExternal(helpSiteUrl(currentLanguage())).catch(() => {})
  else if (ctrl && key === 's') run = () => flows.saveCampaign(e.shiftKey)
  else if (ctrl && !e.shiftKey && key === 'n') run = () => flows.newCampaign()
  else if (ctrl && !e.shiftKey && key === 'o') run = () => flows.chooseAndOpen()
  if (!run) return
  e.preventDefault()
  run()
}

export function Frame({ profile }: { profile: UserProfile }) {
  const flows = useMemo(() => createFrameFlows(profile), [])

  useEffect(() => {
    let gone = false
    const stops: Array<() => Promise<void>> = []
    const keep = (p: Promise<() => Promise<void>>) =>
      p.then((stop) => {
        if (gone) stop()
        else stops.push(stop)
      }, () => {})
    const timers = startFrameTimers(flows.accountKey)
    flows.onSwitch.current = () => {
      timers.clearSteps()
      timers.applyBlockLists()
    }
    keep(windowModule().then((w) => w.onCloseRequested(() => flows.quitApplication())))
    keep(onLaunchFiles(() => flows.openLaunchFile()))
    const onKey = (e: KeyboardEvent) => shortcut(flows, e)
    document.addEventListener('keydown', onKey)
    // A frame drawn anew for a change of language keeps the campaign: the start-up runs once a session.
    if (!snapshot.value) flows.startUp()
    return () => {
      gone = true
      timers.stop()
      document.removeEventListener('keydown', onKey)
      for (const stop of stops) stop()
      if (!session.value) {
        resetDocumentState()
        document.title = 'Plumet'
        windowModule()
          .then((w) => w.setTitle('Plumet'))
          .catch(() => {})
      }
    }
  }, [])

  useSignalEffect(() => {
    const title = windowTitle(snapshot.value)
    document.title = title
    windowModule()
      .then((w) => w.setTitle(title))
      .catch(() => {})
  })

  const info = snapshot.value
  const busy = flows.busyLabel.value
  const who = profile.accountName || profile.email

  return (
    <div class="frame">
      <header class="frame-header">
        <img src={logo} alt="" width={28} height={28} />
        <h1>Plumet</h1>
        {info && (
          <span class="frame-file">
            {info.dirty ? '• ' : ''}
            {info.fileName}
          </span>
        )}
        <span class="frame-spacer" />
        {busy && info && (
          <span class="frame-busy" role="status">
            <Spinner size={16} />
            {busy}
          </span>
        )}
        <NotificationsPanel onFix={(fix) => fixRouter(fix)} />
        <Menu
          label={translateText('Compte : {name}', { name: who })}
          button={<UserRound size={20} />}
          items={[
            { id: 'signout', label: translateText('Se déconnecter'), onSelect: () => flows.signOut() },
            { id: 'switch', label: translateText('Changer de compte'), onSelect: () => flows.switchAccount() },
            { id: 'quit', label: translateText('Quitter'), onSelect: () => flows.quitApplication() },
          ]}
        />
      </header>
      {info ? (
        <main class="frame-body">
          <EmptyState>
            {pluralText(info.counts.total, '{n} destinataire', '{n} destinataires')}
          </EmptyState>
        </main>
      ) : (
        <Splash label={busy ?? translateText('Préparation de la campagne…')} />
      )}
    </div>
  )
}
