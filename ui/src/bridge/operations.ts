// The operations of the native side, all through the doc_call command with the client's web-API address.
import { markForTranslation } from '../i18n'
import { pageFailure, reshapeAnswer } from './answers'
import { invoke, isInsideApp, OutsideAppError } from './channel'
import { clientConfig } from './configuration'

const NEEDS_THE_APP = markForTranslation("Cette fonction nécessite l'application Plumet.")

/** Runs an operation through doc_call with the client's apiUrl; fails with the operation's text unchanged. */
export async function callOperation<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!isInsideApp()) throw pageFailure(NEEDS_THE_APP)
  try {
    const answer = await invoke('doc_call', { cmd, args, apiUrl: clientConfig.apiUrl })
    return reshapeAnswer(cmd, answer) as T
  } catch (e) {
    if (e instanceof OutsideAppError) throw pageFailure(NEEDS_THE_APP)
    throw e
  }
}
