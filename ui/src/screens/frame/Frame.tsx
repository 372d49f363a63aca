// The frame of the signed-in user: the ribbon, the navigation pane and the current step page (or the home
// screen in its place), the status bar, the backstage and the frame's dialogs; the splash until the first
// snapshot. It runs the start-up once (launch file, options, recovery offer, then a new or the last campaign,
// the welcome notice and the silent update check), keeps the window title, replaces the window's close
// request by the quit flow, opens the campaign files another launch hands over, answers the keyboard
// shortcuts and keeps its background timers; all of it stops when the frame goes away.
import { useSignal, useSignalEffect } from '@preact/signals'
import { useEffect, useMemo } from 'preact/hooks'
import {
  accountPageUrl, callOperation, errorText, helpSiteUrl, onLaunchFiles, openExternal, windowModule,
} from '../../bridge'
import { openDialogCount } from '../../components/Dialog'
import { EmptyState } from '../../components/EmptyState'
import { focusWhenReady } from '../../components/focus'
import { currentLanguage, pluralText, translateText } from '../../i18n'
import type { UserProfile } from '../../model/session'
import { creditStatus } from '../../state/credit'
import { applyInfo, resetDocumentState, snapshot, snapshotVersion, windowTitle, workspaceGeneration } from '../../state/document'
import { notify, notifyError } from '../../state/notifications'
import { options } from '../../state/options'
import { questionQueue } from '../../state/questions'
import { session, welcomeNoticeShown } from '../../state/session'
import { Backstage } from '../backstage/Backstage'
import '../blocklists/listsDialogs'
import '../credit/accountDialogs'
import { ChecklistPage } from '../checks/ChecklistPage'
import { AboutDialog } from '../help/AboutDialog'
import { LegacyReportDialog } from '../legacy/LegacyReportDialog'
import '../account/accountDialogs'
import '../message/dialogs'
import { MessagePage } from '../message/MessagePage'
import { RollbackDialog } from '../help/RollbackDialog'
import { SupportDialog } from '../help/SupportDialog'
import { checkForUpdate, rollbackToOldVersion } from '../help/updateFlows'
import { HomeScreen } from '../home/HomeScreen'
import { importNotice } from '../import/importNotice'
import { ImportWizard } from '../import/ImportWizard'
import { OptionsDialog } from '../options/OptionsDialog'
import '../recipients/listTools'
import { RecipientsPage } from '../recipients/RecipientsPage'
import { ResultsPage } from '../results/ResultsPage'
import { SendPage } from '../send/SendPage'
import { Splash } from '../splash/Splash'
import { WelcomeNotice } from '../welcome/WelcomeNotice'
import { createFrameFlows, type FrameFlows } from './frameFlows'
import { blockListAction } from './blockListAction'
import { startFrameTimers, type FrameTimers } from './frameTimers'
import { createFrameView, registeredDialog, type DialogKind, type FrameServices, type FrameView } from './frameView'
import { NavigationPane, pageTitle } from './NavigationPane'
import { Ribbon } from './Ribbon'
import { createRouteFix, showResultsInList } from './routeFix'
import { StatusBar } from './StatusBar'
import { readDigest, stepBadges, type StepsDigest } from './stepBadges'
import { StepBanner } from './StepBanner'
import { BANNER_PAGES, bannerKey, bannerPoints, SELF_FIXES, type BannerPage } from './bannerPoints'
import './Frame.css'

/** The fix routing of the notification links and step pages. */
let fixRouter: (fix: string) => void = () => {}
export function setFixRouter(route: (fix: string) => void): void {
  fixRouter = route
}
export function routeFix(fix: string): void {
  fixRouter(fix)
}

const openLink = (url: string) => openExternal(url).catch((e) => notifyError(errorText(e)))

function shortcut(flows: FrameFlows, view: FrameView, e: KeyboardEvent): void {
  if (openDialogCount.value > 0 || questionQueue.value.length > 0) return
  const ctrl = e.ctrlKey || e.metaKey
  const key = e.key.toLowerCase()
  let run: (() => unknown) | null = null
  if (e.key === 'F1') run = () => openLink(helpSiteUrl(currentLanguage()))
  else if (ctrl && key === 's') {
    e.preventDefault()
    if (!view.home.value) run = () => flows.saveCampaign(e.shiftKey)
  } else if (ctrl && !e.shiftKey && key === 'n') run = () => flows.newCampaign()
  else if (ctrl && !e.shiftKey && key === 'o') run = () => flows.chooseAndOpen()
  if (!run) return
  e.preventDefault()
  run()
}


/** The dialogs that later screens provide, drawn when open. */
function RegisteredDialogs({ view, frame }: { view: FrameView; frame: FrameServices | null }) {
  const open = view.dialogs.value
  if (!frame) return null
  return (
    <>
      {(Object.keys(open) as DialogKind[]).map((kind) => {
        const Component = registeredDialog(kind)
        return Component ? (
          <Component key={kind} on={open[kind] as never} onClose={() => view.close(kind)} frame={frame} />
        ) : null
      })}
    </>
  )
}

/** The step banner of the current page, unless the user closed it for these points. */
function PageBanner({ view, digest }: { view: FrameView; digest: StepsDigest | null }) {
  const page = view.page.value
  if (!BANNER_PAGES.includes(page as BannerPage)) return null
  const points = bannerPoints(page as BannerPage, snapshot.value, digest)
  const key = bannerKey(points)
  if (view.hiddenBanners.value[page] === key) return null
  return (
    <StepBanner
      key={`${page}-${key}`}
      points={points}
      selfFixes={SELF_FIXES[page as BannerPage]}
      onFix={(fix) => fixRouter(fix)}
      onHide={() => (view.hiddenBanners.value = { ...view.hiddenBanners.value, [page]: key })}
    />
  )
}

/** Where the keyboard goes on in a campaign just shown: its rows, else its import when it is empty, else the
 *  step shown. */
const campaignStart = () =>
  document.querySelector<HTMLElement>('.rp-main [role=grid]') ??
  document.getElementById('rp-import-first') ??
  document.querySelector<HTMLElement>('.frame-workspace .nav-entry[aria-current=page]')

export function Frame({ profile }: { profile: UserProfile }) {
  const flows = useMemo(() => createFrameFlows(profile), [])
  const view = useMemo(() => createFrameView(), [])
  const timers = useSignal<FrameTimers | null>(null)

  useEffect(() => {
    let gone = false
    const stops: Array<() => Promise<void>> = []
    const keep = (p: Promise<() => Promise<void>>) =>
      p.then((stop) => {
        if (gone) stop()
        else stops.push(stop)
      }, () => {})
    const started = startFrameTimers(flows.accountKey)
    timers.value = started
    const route = createRouteFix(view)
    setFixRouter(route)
    flows.onSwitch.current = () => {
      started.clearSteps()
      view.hiddenBanners.value = {}
      view.home.value = false
      view.page.value = 'recipients'
      view.backstage.value = false
      return started.applyBlockLists()
    }
    flows.showHome.current = () => {
      view.backstage.value = false
      view.home.value = true
    }
    flows.showLegacyReport.current = (source, savedAs, report) => view.open('legacyReport', { source, savedAs, report })
    keep(windowModule().then((w) => w.onCloseRequested(() => flows.quitApplication())))
    keep(onLaunchFiles(() => flows.openLaunchFile()))
    const onKey = (e: KeyboardEvent) => shortcut(flows, view, e)
    document.addEventListener('keydown', onKey)
    callOperation('legacy_status').then((s) => !gone && (view.rollback.value = s.rollback), () => {})
    // A frame drawn anew for a change of language keeps the campaign: the start-up runs once a session.
    if (!snapshot.value)
      flows.startUp().then(async (recovered) => {
        if (gone) return
        if (!recovered && !welcomeNoticeShown.value) {
          const status = await callOperation('legacy_status').catch(() => null)
          if (!gone && status?.notice && !welcomeNoticeShown.value) {
            welcomeNoticeShown.value = true
            view.open('welcome', true)
          }
        }
        if (!gone && options.value?.options.checkUpdates !== false) checkForUpdate(flows, false)
      })
    return () => {
      gone = true
      started.stop()
      setFixRouter(() => {})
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
  const t = timers.value
  const account = t?.account.value ?? null
  const accountError = t?.accountError.value ?? null
  const dialogs = view.dialogs.value
  const home = view.home.value
  const frame = useMemo<FrameServices | null>(
    () => t && {
      accountKey: flows.accountKey,
      blockLists: t.blockLists,
      applyBlockLists: () => t.applyBlockLists(),
      refreshAccount: () => void t.refreshAccount(),
    },
    [t],
  )

  const ribbon = (
    <Ribbon
      view={view}
      profile={profile}
      account={account}
      accountError={accountError}
      actions={{
        newCampaign: () => flows.newCampaign(),
        chooseAndOpen: () => flows.chooseAndOpen(),
        saveCampaign: () => flows.saveCampaign(),
        openBackstage: () => (view.backstage.value = true),
        openAccountPage: (kind) => openLink(accountPageUrl(kind)),
        openHelpSite: () => openLink(helpSiteUrl(currentLanguage())),
        switchAccount: () => flows.switchAccount(),
        signOut: () => flows.signOut(),
        onFix: (fix) => fixRouter(fix),
      }}
    />
  )

  return (
    <div class="frame">
      {info && ribbon}
      {!info ? (
        <Splash label={busy ?? translateText('Préparation de la campagne…')} />
      ) : (
        <>
          {home && (
            <HomeScreen
              profile={profile}
              accountName={profile.onBehalfOf || profile.accountName || (account?.CompanyName as string | undefined) || null}
              credit={account ? creditStatus(account) : null}
              showWorkspace={() => {
                view.home.value = false
                // The home screen's tile is gone: the keyboard goes on in the campaign.
                focusWhenReady(campaignStart)
              }}
              chooseAndOpen={() => flows.chooseAndOpen()}
              openCampaign={(path) => flows.openCampaign(path)}
              openBackstage={() => (view.backstage.value = true)}
              openScheduled={registeredDialog('scheduled') ? () => view.open('scheduled', true) : undefined}
            />
          )}
          {/* The home screen only hides the workspace: the current page keeps its state underneath. */}
          <div class="frame-workspace" hidden={home}>
            <NavigationPane view={view} badges={stepBadges(info, readDigest(t?.steps.value))} />
            <main class="frame-page" aria-label={pageTitle(view.page.value)}>
              <PageBanner view={view} digest={readDigest(t?.steps.value)} />
              {view.page.value === 'recipients' ? (
                <RecipientsPage
                  key={workspaceGeneration.value}
                  info={info}
                  version={snapshotVersion.value}
                  onInfo={applyInfo}
                  onImport={() => view.open('import', true)}
                  onPreview={registeredDialog('preview') ? (row) => view.open('preview', row) : undefined}
                  onListAction={t ? (kind, add, target) => void blockListAction({
                    accountKey: flows.accountKey,
                    runBusy: flows.runBusy,
                    keepStatus: (status) => Array.isArray(status) && (t.blockLists.value = status as never),
                    applyBlockLists: t.applyBlockLists,
                  }, kind, add, target) : undefined}
                  onToast={(text, long) => notify(text, long)}
                  onError={notifyError}
                />
              ) : view.page.value === 'message' ? (
                <MessagePage
                  key={workspaceGeneration.value}
                  info={info}
                  onInfo={applyInfo}
                  onToast={(text, long) => notify(text, long)}
                  onError={notifyError}
                  flushSlot={flows.flushSlot}
                  onPreview={registeredDialog('preview') ? () => view.open('preview', 0) : undefined}
                  onSenders={registeredDialog('senders') ? () => view.open('senders', true) : undefined}
                />
              ) : view.page.value === 'checklist' ? (
                <ChecklistPage onFix={(fix) => fixRouter(fix)} notify={(text, long) => notify(text, long)} />
              ) : view.page.value === 'send' ? (
                <SendPage
                  key={workspaceGeneration.value}
                  info={info}
                  accountKey={flows.accountKey}
                  onInfo={applyInfo}
                  notify={notify}
                  afterSend={() => t?.refreshAccountAfterSend()}
                  onFix={(fix) => fixRouter(fix)}
                />
              ) : view.page.value === 'results' ? (
                <ResultsPage
                  key={workspaceGeneration.value}
                  info={info}
                  onInfo={applyInfo}
                  onToast={(text, long) => notify(text, long)}
                  onShowInList={(filter) => void showResultsInList(view, filter)}
                />
              ) : (
                <EmptyState>{pluralText(info.counts.total, '{n} destinataire', '{n} destinataires')}</EmptyState>
              )}
            </main>
          </div>
        </>
      )}
      {info && (
        <StatusBar
          info={info}
          busy={busy ?? null}
          blockLists={t?.blockLists.value ?? null}
          account={account}
          accountError={accountError}
          onBlockLists={registeredDialog('blocklist') ? () => view.open('blocklist', 'blacklist') : undefined}
          onCredit={() => openLink(accountPageUrl('credits'))}
        />
      )}
      {view.backstage.value && (
        <Backstage
          profile={profile}
          info={info}
          canSave={!home}
          close={() => (view.backstage.value = false)}
          goHome={() => flows.goHome()}
          newCampaign={() => flows.newCampaign()}
          chooseAndOpen={() => flows.chooseAndOpen()}
          openCampaign={(path) => flows.openCampaign(path)}
          saveCampaign={(saveAs) => flows.saveCampaign(saveAs)}
          signOut={() => flows.signOut()}
          quitApplication={() => flows.quitApplication()}
        />
      )}
      {dialogs.options && <OptionsDialog tab={dialogs.options} onClose={() => view.close('options')} />}
      {dialogs.about && (
        <AboutDialog profile={profile} onClose={() => view.close('about')} checkForUpdate={() => checkForUpdate(flows, true)} />
      )}
      {dialogs.support && <SupportDialog profile={profile} onClose={() => view.close('support')} openLink={openLink} />}
      {dialogs.rollback && (
        <RollbackDialog
          profile={profile}
          onClose={() => view.close('rollback')}
          openLink={openLink}
          rollback={() =>
            rollbackToOldVersion(flows, { shown: () => view.home.value, show: () => flows.showHome.current() })
          }
        />
      )}
      {dialogs.welcome && (
        <WelcomeNotice
          openOld={() => flows.chooseAndOpen()}
          onDismissError={(text) => notifyError(text)}
          onClose={() => view.close('welcome')}
          openLink={openLink}
        />
      )}
      {dialogs.legacyReport && (
        <LegacyReportDialog
          {...dialogs.legacyReport}
          onClose={() => {
            view.close('legacyReport')
            // The question and the report are gone: the keyboard goes on in the converted campaign.
            focusWhenReady(campaignStart)
          }}
        />
      )}
      {dialogs.import && info && (
        <ImportWizard
          info={info}
          onClose={() => view.close('import')}
          onDone={(next, report) => {
            view.close('import')
            applyInfo(next)
            void t?.applyBlockLists()
            view.page.value = 'recipients'
            const { text, action } = importNotice(report)
            notify(text, true, { action })
            // The keyboard goes on in the rows just imported.
            focusWhenReady(() => document.querySelector<HTMLElement>('.rp-main [role=grid]'), { replace: true })
          }}
        />
      )}
      <RegisteredDialogs view={view} frame={frame} />
    </div>
  )
}
