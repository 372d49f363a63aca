// The session: who is signed in, the restore at start, signing in through the browser, and leaving the session.
// Opening a session sets the interface language from the profile's locale and the user's time zone, and
// attaches the account's stored notifications.
import { signal } from '@preact/signals'
import { authLogin, authLogout, authRestore, callOperation, errorText, isInsideApp } from '../bridge'
import { englishOf, isEnglishLocale, setLanguage } from '../i18n'
import { setUserTimeZone } from '../i18n/dates'
import type { UserProfile } from '../model/session'
import { attachNotes } from './notifications'
import { resetOptionsCache } from './options'

export interface Session {
  profile: UserProfile
}

export type SignInState = { kind: 'idle' } | { kind: 'waiting' } | { kind: 'error'; text: string }

export const session = signal<Session | null>(null)
/** True while auth_restore runs. */
export const restoring = signal(false)
export const restoreError = signal<string | null>(null)
/** The sign-in screen starts the browser sign-in by itself (after an account switch). */
export const autoStart = signal(false)
export const signInState = signal<SignInState>({ kind: 'idle' })
/** The welcome notice was asked for when the page started (legacy_status). */
export const legacyNoticeAtStart = signal(false)
/** The welcome notice has been shown since the page loaded. */
export const welcomeNoticeShown = signal(false)

const CANCELLED = 'Connexion annulée.'

export function openSession(profile: UserProfile): void {
  if (profile.locale) setLanguage(isEnglishLocale(profile.locale) ? 'en' : 'fr')
  setUserTimeZone(profile.timezone)
  attachNotes(profile.technicalId)
  session.value = { profile }
}

/** The start of the page: the welcome notice asked for, then the stored session restored inside the app. */
export async function startPage(): Promise<void> {
  callOperation('legacy_status').then(
    (s) => (legacyNoticeAtStart.value = s.notice),
    () => {},
  )
  if (!isInsideApp()) return
  await restoreSession()
}

export async function restoreSession(): Promise<void> {
  restoring.value = true
  try {
    const profile = await authRestore<UserProfile>()
    if (profile) openSession(profile)
  } catch (e) {
    restoreError.value = errorText(e)
  } finally {
    restoring.value = false
  }
}

function isCancellation(text: string): boolean {
  return text === CANCELLED || text === englishOf(CANCELLED)
}

export async function signIn(): Promise<void> {
  signInState.value = { kind: 'waiting' }
  autoStart.value = false
  try {
    const profile = await authLogin<UserProfile>()
    restoreError.value = null
    signInState.value = { kind: 'idle' }
    openSession(profile)
  } catch (e) {
    const text = errorText(e)
    signInState.value = isCancellation(text) ? { kind: 'idle' } : { kind: 'error', text }
  }
}

async function leave(restartSignIn: boolean): Promise<void> {
  await authLogout()
  attachNotes(null)
  resetOptionsCache()
  restoreError.value = null
  signInState.value = { kind: 'idle' }
  autoStart.value = restartSignIn
  session.value = null
}

/** Leaves the session (after the frame's own checks): the plain sign-in screen. */
export function endSession(): Promise<void> {
  return leave(false)
}

/** Leaves the session and opens the browser again at once for another account. */
export function switchSession(): Promise<void> {
  return leave(true)
}
