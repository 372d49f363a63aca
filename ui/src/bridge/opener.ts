// Addresses and files opened with the desktop's applications.
import { translateText } from '../i18n'
import { errorText } from './answers'
import { invoke, isInsideApp } from './channel'

/** https, mailto and tel addresses; outside the app a new browser tab without an opener. A failure says so in
 * the program's words, with the address for the user to open by hand. */
export async function openExternal(url: string): Promise<void> {
  if (!isInsideApp()) {
    window.open(url, '_blank', 'noopener,noreferrer')
    return
  }
  try {
    await invoke('plugin:opener|open_url', { url })
  } catch (e) {
    throw new Error(
      [
        translateText("Impossible d'ouvrir le navigateur : {e}", { e: errorText(e) }),
        translateText('Adresse à ouvrir vous-même : {url}', { url }),
      ].join('\n'),
    )
  }
}

export async function revealItem(path: string): Promise<void> {
  await invoke('plugin:opener|reveal_item_in_dir', { paths: [path] })
}
