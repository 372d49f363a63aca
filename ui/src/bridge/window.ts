// The window "main": its title, its destruction, and its close request.
import { invoke } from './channel'
import { listen } from './event'

const MAIN = 'main'

export async function setTitle(value: string): Promise<void> {
  await invoke('plugin:window|set_title', { label: MAIN, value })
}

export async function destroyWindow(): Promise<void> {
  await invoke('plugin:window|destroy', { label: MAIN })
}

/** While listened to, the close request reaches the page in place of closing the window. */
export function onCloseRequested(handler: () => void): Promise<() => Promise<void>> {
  return listen('close-requested', () => handler())
}
