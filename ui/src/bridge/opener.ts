// Addresses and files opened with the desktop's applications.
import { invoke, isInsideApp } from './channel'

/** https, mailto and tel addresses; outside the app a new browser tab without an opener. */
export async function openExternal(url: string): Promise<void> {
  if (!isInsideApp()) {
    window.open(url, '_blank', 'noopener,noreferrer')
    return
  }
  await invoke('plugin:opener|open_url', { url })
}

export async function revealItem(path: string): Promise<void> {
  await invoke('plugin:opener|reveal_item_in_dir', { paths: [path] })
}
