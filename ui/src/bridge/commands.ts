// The application commands other than doc_call (operations.ts): sign-in and session, the campaign files
// handed to the program, updates and rollback. Outside the application each does what the development
// page can: nothing, an empty answer, or a failure that says why.
import { markForTranslation } from '../i18n'
import { pageFailure } from './answers'
import { invoke, isInsideApp } from './channel'
import { clientConfig } from './configuration'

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
  if (!isInsideApp()) throw pageFailure(markForTranslation('Mises à jour : appli de bureau uniquement.'))
  return invoke<T | null>('update_check')
}

export async function updateInstall(): Promise<void> {
  await invoke('update_install')
}

export async function rollbackStart(): Promise<void> {
  if (!isInsideApp()) throw pageFailure(markForTranslation("Le retour à l'ancienne version n'existe que sous Windows."))
  await invoke('rollback_start')
}
