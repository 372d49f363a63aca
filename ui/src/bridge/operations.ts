// The operations of the native side, all through the doc_call command with the client's web-API address;
// their names, arguments and answers are those of the one map in model/operations.ts.
import type { OperationAnswer, OperationArgs, OperationName } from '../model/operations'
import { markForTranslation } from '../i18n'
import { pageFailure, reshapeAnswer } from './answers'
import { invoke, isInsideApp, OutsideAppError } from './channel'
import { clientConfig } from './configuration'

const NEEDS_THE_APP = markForTranslation("Cette fonction nécessite l'application Plumet.")

/** The arguments may be left out when the operation reads none, or none that it requires. */
type ArgsParameter<N extends OperationName> =
  {} extends OperationArgs<N> ? [args?: OperationArgs<N>] : [args: OperationArgs<N>]

/** Runs an operation through doc_call with the client's apiUrl; fails with the operation's text unchanged. */
export async function callOperation<N extends OperationName>(
  cmd: N,
  ...[args]: ArgsParameter<N>
): Promise<OperationAnswer<N>> {
  if (!isInsideApp()) throw pageFailure(NEEDS_THE_APP)
  try {
    const answer = await invoke('doc_call', { cmd, args: args ?? {}, apiUrl: clientConfig.apiUrl })
    return reshapeAnswer(cmd, answer) as OperationAnswer<N>
  } catch (e) {
    if (e instanceof OutsideAppError) throw pageFailure(NEEDS_THE_APP)
    throw e
  }
}
