// The application's own records: its options, its information, the network diagnosis, the recent campaigns
// and the working copies left by a crash.

export interface Anonymize {
  enabled: boolean
  months: number
  ask: boolean
}

export interface Proxy {
  mode: 'system' | 'direct' | 'manual'
  kind: 'http' | 'socks5'
  host: string
  port: number
  auth: boolean
  username: string
}

export interface AppOptions {
  startup: 'home' | 'last' | 'new'
  campaignsFolder: string
  autoSaveOnSend: boolean
  anonymize: Anonymize
  diagnosticLog: boolean
  proxy: Proxy
  checkUpdates: boolean
  /** Account to its default sender. */
  defaultSenders: Record<string, string>
}

/** The answer of the options operations. */
export interface OptionsAnswer {
  options: AppOptions
  hasProxyPassword: boolean
  logDir: string | null
}

export interface AppInfo {
  version: string
  build: string
  os: string
  webview: string | null
  dataDir: string | null
  logDir: string | null
  userAgent: string
}

export interface DiagnoseTarget {
  name: string
  url: string
}

export interface DiagnoseResult {
  name: string
  url: string
  ok: boolean
  /** None when no HTTP answer came, and for the port row. */
  ms: number | null
  message: string
}

/** A campaign opened lately. */
export interface RecentItem {
  path: string
  fileName: string
  folder: string
  openedAt: string
  exists: boolean
}

export interface RecentSummary {
  path: string
  recipients: number
  hasMessage: boolean
  nextScheduled: string | null
  upcoming: number
  lastSent: string | null
  modifiedAt: string | null
}

/** A working copy left by a program that did not close. */
export interface RecoveryCopy {
  id: string
  fileName: string
  source: string | null
  modifiedAt: string | null
  rows: number
}
