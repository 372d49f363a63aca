// The ribbon: the "Fichier" button (the backstage), the four tabs, the notification bell and the user's name,
// then the current tab's groups of commands. The tabs move with the arrow keys (each arrow selects the next
// tab); inside the command row the arrow keys, Home and End move between the enabled commands and only one
// of them is in the tab order. A command whose dialog is not provided yet is disabled.
import {
  BookOpen, CalendarClock, CreditCard, Eye, FilePlus, FolderOpen, Info, KeyRound, LifeBuoy, LogOut,
  Network, PhoneOff, Repeat, Save, ScrollText, Send, Settings, Undo2, UserCog, Users, Wallet,
} from 'lucide-preact'
import type { ComponentChildren } from 'preact'
import { useRef } from 'preact/hooks'
import { translateText } from '../../i18n'
import { formatPlainDate } from '../../i18n/dates'
import type { AccountUser } from '../../model/account'
import type { UserProfile } from '../../model/session'
import { creditStatus, creditSummaryLine, creditWording } from '../../state/credit'
import { NotificationsPanel } from './NotificationsPanel'
import { registeredDialog, type DialogKind, type FrameDialogs, type FrameView, type RibbonTab } from './frameView'
import './Ribbon.css'

export interface RibbonActions {
  newCampaign(): void
  chooseAndOpen(): void
  saveCampaign(): void
  openBackstage(): void
  openAccountPage(kind: 'credits' | 'account' | 'apiKeys'): void
  openHelpSite(): void
  switchAccount(): void
  signOut(): void
  onFix(fix: string): void
}

interface Command {
  id: string
  label: string
  icon: ComponentChildren
  run: () => void
  disabled?: boolean
}

interface Group {
  id: string
  commands?: Command[]
  content?: ComponentChildren
  end?: boolean
}

const TABS: RibbonTab[] = ['home', 'settings', 'account', 'help']

function tabLabel(id: RibbonTab): string {
  switch (id) {
    case 'home':
      return translateText('Accueil')
    case 'settings':
      return translateText('Paramètres')
    case 'account':
      return translateText('Compte')
    case 'help':
      return translateText('Assistance')
  }
}

export interface RibbonProps {
  view: FrameView
  profile: UserProfile
  account: AccountUser | null
  accountError: string | null
  actions: RibbonActions
}

function CreditGroup({ account, accountError }: { account: AccountUser | null; accountError: string | null }) {
  const status = account ? creditStatus(account) : null
  const tooltip = accountError
    ? accountError
    : status
      ? [...status.alerts.map((a) => a.text), creditSummaryLine(status)].join('\n')
      : undefined
  const endLine =
    status?.end && status.alerts.length > 0
      ? status.expired
        ? translateText('expiré le {date}', { date: formatPlainDate(status.end, 'short') })
        : translateText('expire le {date}', { date: formatPlainDate(status.end, 'short') })
      : null
  return (
    <div class="ribbon-credit" title={tooltip}>
      <span>{translateText('Crédit restant :')}</span>
      <strong class={status?.expired ? 'ribbon-credit-expired' : undefined}>{status ? creditWording(status.credits) : '–'}</strong>
      {endLine && <small>{endLine}</small>}
    </div>
  )
}

function CommandButton({ command, focusable }: { command: Command; focusable: boolean }) {
  return (
    <button
      type="button"
      class="ribbon-cmd"
      title={command.label}
      disabled={command.disabled}
      tabIndex={focusable ? 0 : -1}
      data-cmd={command.id}
      onClick={command.run}
    >
      <span class="ribbon-cmd-icon" aria-hidden="true">
        {command.icon}
      </span>
      <span>{command.label}</span>
    </button>
  )
}

export function Ribbon({ view, profile, account, accountError, actions }: RibbonProps) {
  const tab = view.tab.value
  const home = view.home.value
  const row = useRef<HTMLDivElement>(null)
  const tabsRef = useRef<HTMLDivElement>(null)
  const dialog = <K extends DialogKind>(kind: K, on: FrameDialogs[K]) => ({
    run: () => view.open(kind, on),
    disabled: !isProvided(kind),
  })
  const icon = (I: typeof Save) => <I size={22} />

  const groups: Record<RibbonTab, Group[]> = {
    home: [
      {
        id: 'file',
        commands: [
          { id: 'new', label: translateText('Nouveau'), icon: icon(FilePlus), run: actions.newCampaign },
          { id: 'open', label: translateText('Ouvrir'), icon: icon(FolderOpen), run: actions.chooseAndOpen },
          { id: 'save', label: translateText('Enregistrer'), icon: icon(Save), run: actions.saveCampaign, disabled: home },
          {
            id: 'preview', label: translateText('Prévisualiser'), icon: icon(Eye), ...dialog('preview', 0),
            disabled: home || !isProvided('preview'),
          },
        ],
      },
      {
        id: 'credit',
        content: <CreditGroup account={account} accountError={accountError} />,
        commands: [
          { id: 'credits', label: translateText('Obtenir du crédit'), icon: icon(CreditCard), run: () => actions.openAccountPage('credits') },
          { id: 'account', label: translateText('Gérer votre compte'), icon: icon(UserCog), run: () => actions.openAccountPage('account') },
        ],
      },
      {
        id: 'api',
        end: true,
        commands: [{ id: 'apiKeys', label: translateText('API Plumet'), icon: icon(KeyRound), run: () => actions.openAccountPage('apiKeys') }],
      },
    ],
    settings: [
      {
        id: 's',
        commands: [
          { id: 'options', label: translateText('Options'), icon: icon(Settings), run: () => view.open('options', 'general') },
          { id: 'network', label: translateText('Réseau'), icon: icon(Network), run: () => view.open('options', 'connection') },
        ],
      },
    ],
    account: [
      {
        id: 'a',
        commands: [
          { id: 'credit', label: translateText('Crédit et tarifs'), icon: icon(Wallet), ...dialog('credit', true) },
          { id: 'account', label: translateText('Gérer votre compte'), icon: icon(UserCog), run: () => actions.openAccountPage('account') },
          { id: 'senders', label: translateText('Expéditeurs'), icon: icon(Send), ...dialog('senders', true) },
        ],
      },
      {
        id: 'scheduled',
        commands: [
          { id: 'scheduled', label: translateText('Planifications'), icon: icon(CalendarClock), ...dialog('scheduled', true) },
          { id: 'history', label: translateText('Journal des envois'), icon: icon(ScrollText), ...dialog('history', true) },
        ],
      },
      {
        id: 'lists',
        commands: [
          { id: 'blacklist', label: translateText('Désabonnés (STOP)'), icon: icon(Users), ...dialog('blocklist', 'blacklist') },
          { id: 'bouncelist', label: translateText('NPAI'), icon: icon(PhoneOff), ...dialog('blocklist', 'bouncelist') },
        ],
      },
      {
        id: 'a2',
        commands: [
          { id: 'switch', label: translateText('Changer de compte'), icon: icon(Repeat), run: actions.switchAccount },
          { id: 'signout', label: translateText('Se déconnecter'), icon: icon(LogOut), run: actions.signOut },
        ],
      },
    ],
    help: [
      {
        id: 'h',
        commands: [
          { id: 'help', label: translateText('Aide en ligne'), icon: icon(BookOpen), run: actions.openHelpSite },
          { id: 'support', label: translateText('Support'), icon: icon(LifeBuoy), run: () => view.open('support', true) },
          { id: 'about', label: translateText('À propos'), icon: icon(Info), run: () => view.open('about', true) },
          ...(view.rollback.value
            ? [{ id: 'rollback', label: translateText('Ancienne version'), icon: icon(Undo2), run: () => view.open('rollback', true) }]
            : []),
        ],
      },
    ],
  }

  const shown = groups[tab]
  const firstEnabled = shown.flatMap((g) => g.commands ?? []).find((c) => !c.disabled)?.id

  const onRowKey = (e: KeyboardEvent) => {
    const buttons = [...(row.current?.querySelectorAll<HTMLButtonElement>('.ribbon-cmd:not(:disabled)') ?? [])]
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement)
    if (at < 0) return
    const to =
      e.key === 'ArrowRight' ? at + 1 : e.key === 'ArrowLeft' ? at - 1 : e.key === 'Home' ? 0 : e.key === 'End' ? buttons.length - 1 : null
    if (to === null) return
    e.preventDefault()
    const next = buttons[(to + buttons.length) % buttons.length]
    for (const b of buttons) b.tabIndex = b === next ? 0 : -1
    next.focus()
  }

  const onTabKey = (e: KeyboardEvent) => {
    const at = TABS.indexOf(tab)
    const to =
      e.key === 'ArrowRight' ? at + 1 : e.key === 'ArrowLeft' ? at - 1 : e.key === 'Home' ? 0 : e.key === 'End' ? TABS.length - 1 : null
    if (to === null) return
    e.preventDefault()
    const next = TABS[(to + TABS.length) % TABS.length]
    view.tab.value = next
    tabsRef.current?.querySelector<HTMLElement>(`[data-tab="${next}"]`)?.focus()
  }

  const user = profile.onBehalfOf || profile.email

  return (
    <header class="ribbon">
      <div class="ribbon-tabs">
        <button type="button" class="ribbon-file" onClick={actions.openBackstage}>
          {translateText('Fichier')}
        </button>
        <div role="tablist" aria-label={translateText('Ruban')} ref={tabsRef} onKeyDown={onTabKey}>
          {TABS.map((x) => (
            <button
              key={x}
              type="button"
              role="tab"
              id={`ribbon-tab-${x}`}
              data-tab={x}
              aria-selected={x === tab}
              aria-controls="ribbon-panel"
              tabIndex={x === tab ? 0 : -1}
              class="ribbon-tab"
              onClick={() => (view.tab.value = x)}
            >
              {tabLabel(x)}
            </button>
          ))}
        </div>
        <span class="ribbon-spacer" />
        <NotificationsPanel onFix={actions.onFix} />
        <span class="ribbon-user">{user}</span>
      </div>
      <div
        id="ribbon-panel"
        class="ribbon-row"
        role="toolbar"
        aria-labelledby={`ribbon-tab-${tab}`}
        ref={row}
        onKeyDown={onRowKey}
      >
        {shown.map((g) => (
          <div key={`${tab}-${g.id}`} class={`ribbon-group${g.end ? ' ribbon-group-end' : ''}`} data-group={g.id}>
            {g.content}
            {(g.commands ?? []).map((c) => (
              <CommandButton key={c.id} command={c} focusable={c.id === firstEnabled} />
            ))}
          </div>
        ))}
      </div>
    </header>
  )
}

function isProvided(kind: DialogKind): boolean {
  return registeredDialog(kind) !== undefined
}
