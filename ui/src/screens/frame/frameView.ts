// What the frame shows, beside the campaign: the current step page, the ribbon tab, the backstage, the home
// screen in place of the workspace, the folded sections of the navigation pane, the step banners the user
// closed, and the dialogs open (at most one of each kind). Dialogs that later screens provide register their
// component here; until a kind has one, the commands that open it stay disabled.
import { signal, type Signal } from '@preact/signals'
import type { ComponentType } from 'preact'
import type { BlocklistStatus } from '../../model/blockLists'
import type { LegacyReport } from '../../model/legacy'

export type PageId = 'recipients' | 'message' | 'checklist' | 'send' | 'results'
export type RibbonTab = 'home' | 'settings' | 'account' | 'help'
export type OptionsTab = 'general' | 'send' | 'anonymize' | 'connection' | 'advanced'
export type BlockListKind = 'blacklist' | 'bouncelist'

/** The conversion report of an old campaign: its file name, the new file's name once saved, the report. */
export interface LegacyReportView {
  source: string
  savedAs: string | null
  report: LegacyReport
}

/** Each dialog of the frame with what it opens on. */
export interface FrameDialogs {
  options: OptionsTab
  about: true
  support: true
  rollback: true
  welcome: true
  import: true
  preview: number
  blocklist: BlockListKind
  credit: true
  history: true
  scheduled: true
  senders: true
  legacyReport: LegacyReportView
}
export type DialogKind = keyof FrameDialogs

export const PAGES: PageId[] = ['recipients', 'message', 'checklist', 'send', 'results']

export interface FrameView {
  page: Signal<PageId>
  tab: Signal<RibbonTab>
  backstage: Signal<boolean>
  home: Signal<boolean>
  folded: Signal<ReadonlySet<PageId>>
  /** Per page, the point ids (joined with ",") whose banner the user closed. */
  hiddenBanners: Signal<Partial<Record<PageId, string>>>
  dialogs: Signal<Partial<FrameDialogs>>
  /** The rollback to the previous version is offered (legacy_status). */
  rollback: Signal<boolean>
  open<K extends DialogKind>(kind: K, on: FrameDialogs[K]): void
  close(kind: DialogKind): void
  toggleSection(page: PageId): void
}

/** The account dialogs, of which the frame shows one at a time. */
const ACCOUNT_DIALOGS: DialogKind[] = ['senders', 'credit', 'history', 'scheduled']

export function createFrameView(): FrameView {
  const dialogs = signal<Partial<FrameDialogs>>({})
  const folded = signal<ReadonlySet<PageId>>(new Set())
  return {
    page: signal<PageId>('recipients'),
    tab: signal<RibbonTab>('home'),
    backstage: signal(false),
    home: signal(false),
    folded,
    hiddenBanners: signal({}),
    dialogs,
    rollback: signal(false),
    open(kind, on) {
      const next: Partial<FrameDialogs> = { ...dialogs.value }
      // One account dialog at a time: opening one closes another.
      if (ACCOUNT_DIALOGS.includes(kind)) for (const other of ACCOUNT_DIALOGS) delete next[other]
      dialogs.value = { ...next, [kind]: on }
    },
    close(kind) {
      const next = { ...dialogs.value }
      delete next[kind]
      dialogs.value = next
    },
    toggleSection(page) {
      const next = new Set(folded.value)
      if (next.has(page)) next.delete(page)
      else next.add(page)
      folded.value = next
    },
  }
}

/** What the frame shares with its dialogs: the account's key (its block lists, its default sender), the lists'
 * status (which a dialog may replace), the re-application of the lists to the open campaign, and a new reading
 * of the account (its credit shown in the ribbon and the status bar). */
export interface FrameServices {
  accountKey: string
  blockLists: Signal<BlocklistStatus[] | null>
  applyBlockLists(): Promise<void>
  refreshAccount(): void
}

/** The props every registered dialog receives. */
export interface RegisteredDialogProps<K extends DialogKind> {
  on: FrameDialogs[K]
  onClose: () => void
  frame: FrameServices
}

const registered = new Map<DialogKind, ComponentType<RegisteredDialogProps<never>>>()

/** A later screen provides the dialog of a kind. */
export function registerFrameDialog<K extends DialogKind>(kind: K, component: ComponentType<RegisteredDialogProps<K>>): void {
  registered.set(kind, component as ComponentType<RegisteredDialogProps<never>>)
}

export function registeredDialog(kind: DialogKind): ComponentType<RegisteredDialogProps<never>> | undefined {
  return registered.get(kind)
}
