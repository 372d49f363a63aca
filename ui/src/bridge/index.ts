// The page's bridge to the native side: the application commands, the operations through doc_call, the
// framework calls (dialogs, opener, events, window), the client configuration and the local storage keys.
// No screen talks to the native side otherwise.
import settings from '@build-settings'
import { compareApiDates } from '../i18n/dates'
import { markForTranslation, translateText } from '../i18n'
import { invoke, isInsideApp, OutsideAppError } from './channel'
import { setCampaignsFolderSource } from './pickers'

export { isInsideApp } from './channel'

export interface ClientConfig {
  issuerUrl: string
  clientId: string
  redirectPort: number
  apiUrl: string
}

export const clientConfig: ClientConfig = {
  issuerUrl: settings.issuerUrl,
  clientId: 'plumet-desktop',
  redirectPort: 47822,
  apiUrl: settings.apiUrl,
}

export const buildSettings = {
  helpSite: settings.helpSite,
  supportSite: settings.supportSite,
  supportEmail: settings.supportEmail,
  supportPhone: settings.supportPhone,
}

const trimSlashes = (s: string) => s.replace(/\/+$/, '')

/** The account service's page of a kind: "profile", or the product page for every other kind. */
export function accountPageUrl(kind: string): string {
  return trimSlashes(clientConfig.issuerUrl) + (kind === 'profile' ? '/profile' : '/plumet')
}

export function helpSiteUrl(language: string): string {
  return `${trimSlashes(buildSettings.helpSite)}/${language}/`
}

/** The account of the block lists: technicalId "@" the web API's host (with its port); "api" when unparsable. */
export function listsAccountKey(technicalId: string, apiUrl: string = clientConfig.apiUrl): string {
  let host = 'api'
  try {
    const parsed = new URL(apiUrl)
    if (parsed.host) host = parsed.host
  } catch {
    // keeps "api"
  }
  return `${technicalId}@${host}`
}

// ---- local storage ----

export const storageKeys = {
  locale: 'plumet.locale',
  notes: (technicalId: string) => `plumet.notes.${technicalId}`,
  notesSeen: (technicalId: string) => `plumet.notes.seen.${technicalId}`,
  exportChoices: 'plumet.export',
  recentEmojis: 'plumet.recentEmojis',
  testNumbers: (accountKey: string) => `plumet.testNumbers.${accountKey}`,
  legacyOauth: 'plumet.oauth',
}

/** A stored JSON value; the fallback when missing or unreadable. */
export function readStored<T>(key: string, fallback: T): T {
  try {
    const raw = localStorage.getItem(key)
    return raw === null ? fallback : (JSON.parse(raw) as T)
  } catch {
    return fallback
  }
}

/** Stores a JSON value; a failure is ignored. */
export function writeStored(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value))
  } catch {
    // ignored
  }
}

/** Done once when the page loads: the key of an earlier version goes. */
export function forgetLegacyStorage(): void {
  try {
    localStorage.removeItem(storageKeys.legacyOauth)
  } catch {
    // ignored
  }
}

// ---- errors ----

/** A text stays; an error gives its message; anything else its string form. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e
  if (e instanceof Error) return e.message
  return String(e)
}

function outside(text: string): Error {
  return new Error(translateText(text))
}

// ---- application commands ----

export async function authLogin<T = unknown>(): Promise<T> {
  return invoke<T>('auth_login', { config: clientConfig })
}

export async function authRestore<T = unknown>(): Promise<T | null> {
  return invoke<T | null>('auth_restore', { config: clientConfig })
}

export async function authCancel(): Promise<void> {
  if (isInsideApp()) await invoke('auth_cancel')
}

export async function authLogout(): Promise<void> {
  if (isInsideApp()) await invoke('auth_logout').catch(() => {})
}

export async function launchTake(): Promise<string[]> {
  if (!isInsideApp()) return []
  return invoke<string[]>('launch_take')
}

export async function updateCheck<T = unknown>(): Promise<T | null> {
  if (!isInsideApp()) throw outside(markForTranslation('Mises à jour : appli de bureau uniquement.'))
  return invoke<T | null>('update_check')
}

export async function updateInstall(): Promise<void> {
  await invoke('update_install')
}

export async function rollbackStart(): Promise<void> {
  if (!isInsideApp()) throw outside(markForTranslation("Le retour à l'ancienne version n'existe que sous Windows."))
  await invoke('rollback_start')
}

// ---- operations ----

function toNumber(v: unknown): number {
  if (typeof v === 'number') return Number.isFinite(v) ? v : 0
  if (typeof v === 'string') {
    const n = Number(v.trim().replace(',', '.'))
    return Number.isFinite(n) && v.trim() !== '' ? n : 0
  }
  return 0
}

type Json = Record<string, unknown>

/** The answers that the bridge reshapes before a screen sees them. */
export function reshapeAnswer(cmd: string, answer: unknown): unknown {
  switch (cmd) {
    case 'api_user': {
      const a = { ...(answer as Json) }
      a.Credits = toNumber(a.Credits)
      a.Rates = Array.isArray(a.Rates) ? a.Rates.map((r: Json) => ({ ...r, Cost: toNumber(r.Cost) })) : []
      return a
    }
    case 'api_senders': {
      const a = (answer ?? {}) as Json
      const list = (v: unknown) => (Array.isArray(v) ? v : [])
      return { ok: list(a.OK), pending: list(a.PENDING), blocked: list(a.BLOCKED) }
    }
    case 'api_scheduled':
      return Array.isArray(answer)
        ? [...answer].sort((x: Json, y: Json) =>
            compareApiDates(x?.ScheduledDateTime as string, y?.ScheduledDateTime as string))
        : []
    case 'api_history': {
      const data = (answer as Json | null)?.data
      return Array.isArray(data) ? data : data && typeof data === 'object' ? [data] : []
    }
    default:
      return answer
  }
}

/** Runs an operation through doc_call with the client's apiUrl; fails with the operation's text unchanged. */
export async function callOperation<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!isInsideApp()) throw outside(markForTranslation('Cette fonction nécessite l\'application Plumet.'))
  try {
    const answer = await invoke('doc_call', { cmd, args, apiUrl: clientConfig.apiUrl })
    return reshapeAnswer(cmd, answer) as T
  } catch (e) {
    if (e instanceof OutsideAppError) throw outside(markForTranslation('Cette fonction nécessite l\'application Plumet.'))
    throw e
  }
}

// ---- options cache ----

export interface OptionsAnswer {
  options: Json & { campaignsFolder?: string | null; defaultSenders?: Record<string, string> }
  hasProxyPassword: boolean
  logDir: string | null
}

let optionsCache: OptionsAnswer | null = null

export async function loadOptions(force = false): Promise<OptionsAnswer> {
  if (!optionsCache || force) optionsCache = await callOperation<OptionsAnswer>('options_get')
  return optionsCache
}

export async function saveOptions(options: Json, proxyPassword?: string): Promise<OptionsAnswer> {
  optionsCache = await callOperation<OptionsAnswer>('options_set', { options, proxyPassword: proxyPassword ?? null })
  return optionsCache
}

export async function defaultSenderFor(account: string): Promise<string | null> {
  try {
    const answer = await loadOptions()
    return answer.options.defaultSenders?.[account] ?? null
  } catch {
    return null
  }
}

export async function setDefaultSender(account: string, sender: string | null): Promise<OptionsAnswer> {
  optionsCache = await callOperation<OptionsAnswer>('default_sender_set', { account, sender })
  return optionsCache
}

/** The campaigns folder of the cached options, without loading them. */
export function campaignsFolder(): string {
  return optionsCache?.options.campaignsFolder ?? ''
}

/** For tests and for a new sign-in: forget the cached options. */
export function resetOptionsCache(answer: OptionsAnswer | null = null): void {
  optionsCache = answer
}

// ---- default records ----

export const defaultViewSpec = { search: '', state: null, highlight: null, sortBy: null, sortAsc: true, finder: null }

export const emptyFinder = {
  text: '', field: null, mode: 'contains', highlights: [], highlightNone: false, rules: [], any: false,
  states: [], sent: null, countries: [], mobile: null, statuses: [], replied: null, results: null,
}

type Finder = Json

export function isFinderActive(f: Finder | null | undefined): boolean {
  if (!f) return false
  const some = (v: unknown) => Array.isArray(v) && v.length > 0
  const set = (v: unknown) => v !== null && v !== undefined
  return (
    (typeof f.text === 'string' && f.text.trim() !== '') || some(f.highlights) || f.highlightNone === true ||
    some(f.rules) || some(f.states) || set(f.sent) || some(f.countries) || set(f.mobile) || some(f.statuses) ||
    set(f.replied) || set(f.results)
  )
}

// ---- framework calls (modules loaded on first use) ----

export const windowModule = () => import('./window')
export const eventModule = () => import('./event')
export const openerModule = () => import('./opener')

export async function openExternal(url: string): Promise<void> {
  return (await openerModule()).openExternal(url)
}

export async function revealItem(path: string): Promise<void> {
  return (await openerModule()).revealItem(path)
}

export async function onLaunchFiles(handler: () => void): Promise<() => Promise<void>> {
  return (await eventModule()).listen('launch-files', () => handler())
}

export {
  isLegacyCampaignPath, joinFolder, pickCampaignSavePath, pickCampaignToOpen, pickExportPath, pickFolder, pickImportFile,
  setPathPrompt,
} from './pickers'
setCampaignsFolderSource(campaignsFolder)
