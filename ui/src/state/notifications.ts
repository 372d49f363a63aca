// The toast and the stored notification list of the signed-in account.
//
// The list holds the newest 100 notifications, newest first, stored as JSON under "plumet.notes.<technicalId>"
// after every change; the time the panel was last opened is plain ISO text under
// "plumet.notes.seen.<technicalId>". The unread ones are the important notifications made after it (ISO texts
// compare as times). Before an account is attached (or after it leaves) notifications are kept in memory only.
import { computed, signal } from '@preact/signals'
import { storageKeys, writeStored } from '../bridge'

export const NOTES_KEPT = 100
export const TOAST_MS = 3_800
export const LONG_TOAST_MS = 8_000

export type NoteLevel = 'info' | 'error'

export interface NoteAction {
  label: string
  fix: string
}

export interface Note {
  id: number
  at: string
  text: string
  level: NoteLevel
  important: boolean
  campaign: string | null
  action: NoteAction | null
}

export interface Toast {
  text: string
  long: boolean
  level: NoteLevel
  /** Counts toasts so that the same text shown again restarts its time. */
  serial: number
}

export interface NotifyOptions {
  level?: NoteLevel
  action?: NoteAction | null
}

export const notes = signal<Note[]>([])
export const notesSeenAt = signal('')
export const toast = signal<Toast | null>(null)

let owner: string | null = null
let toastSerial = 0
let toastTimer: ReturnType<typeof setTimeout> | undefined
let campaignSource: () => string | null = () => null

/** Where notify reads the open campaign's file name. */
export function setCampaignSource(source: () => string | null): void {
  campaignSource = source
}

export const unreadCount = computed(
  () => notes.value.filter((n) => n.important && n.at > notesSeenAt.value).length,
)

function readList(raw: string | null): Note[] {
  if (raw === null) return []
  try {
    const value: unknown = JSON.parse(raw)
    return Array.isArray(value) ? (value as Note[]).slice(0, NOTES_KEPT) : []
  } catch {
    return []
  }
}

function readText(key: string): string {
  try {
    return localStorage.getItem(key) ?? ''
  } catch {
    return ''
  }
}

/** Reads the stored list and last-opened time of an account; null detaches (memory only, emptied). */
export function attachNotes(technicalId: string | null): void {
  owner = technicalId
  notes.value = technicalId === null ? [] : readList(readText(storageKeys.notes(technicalId)) || null)
  notesSeenAt.value = technicalId === null ? '' : readText(storageKeys.notesSeen(technicalId))
}

function store(list: Note[]): void {
  notes.value = list
  if (owner !== null) writeStored(storageKeys.notes(owner), list)
}

/** Shows the toast (replacing the current one) and adds a notification. */
export function notify(text: string, long = false, options: NotifyOptions = {}): void {
  const level = options.level ?? 'info'
  clearTimeout(toastTimer)
  toast.value = { text, long, level, serial: ++toastSerial }
  toastTimer = setTimeout(() => (toast.value = null), long ? LONG_TOAST_MS : TOAST_MS)
  const list = notes.value
  const note: Note = {
    id: (list[0]?.id ?? 0) + 1,
    at: new Date().toISOString(),
    text,
    level,
    important: long || level === 'error',
    campaign: campaignSource(),
    action: options.action ?? null,
  }
  store([note, ...list].slice(0, NOTES_KEPT))
}

/** How every failure is reported: its text, long, as an error. */
export function notifyError(text: string): void {
  notify(text, true, { level: 'error' })
}

export function clearNotes(): void {
  store([])
}

/** The panel was opened: nothing made until now counts as unread. */
export function markNotesSeen(now: Date = new Date()): void {
  notesSeenAt.value = now.toISOString()
  if (owner !== null) {
    try {
      localStorage.setItem(storageKeys.notesSeen(owner), notesSeenAt.value)
    } catch {
      // a storage failure changes nothing else
    }
  }
}

export function dismissToast(): void {
  clearTimeout(toastTimer)
  toast.value = null
}
