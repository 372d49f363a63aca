// What the connector panels share: the contract with the import wizard (a panel offers a loader, a function
// that sends its staging operation, or nothing; it may ask to load at once), the connection information kept
// by the native side, the listing calls with their running flag and error text, and the first field focused.
import { useEffect, useRef, useState } from 'preact/hooks'
import { callOperation, errorText } from '../../../bridge'
import type { ConnectorName, ImportPreview } from '../../../model/importing'
import type { OperationArgs, OperationName } from '../../../model/operations'

export type Loader = () => Promise<ImportPreview>

export interface PanelProps {
  /** The wizard is reading the panel's rows: every field is disabled and the panel says what it reads. */
  busy: boolean
  onReady: (loader: Loader | null) => void
  /** Load at once (a double-click in one of the panel's lists). */
  onLoad: (loader: Loader) => void
}

type StagingName = {
  [N in OperationName]: N extends `import_stage_${string}` ? N : never
}[OperationName]

/** The loader that sends `cmd` with `args`, or none without arguments. */
export function loaderOf<N extends StagingName>(cmd: N, args: OperationArgs<N> | null): Loader | null {
  if (!args) return null
  return () => callOperation(cmd, args as never) as Promise<ImportPreview>
}

/** Offers the wizard the loader of `cmd` with `args` (none when null) each time the arguments change. */
export function useOffer<N extends StagingName>(onReady: PanelProps['onReady'], cmd: N, args: OperationArgs<N> | null): void {
  const key = args ? JSON.stringify(args) : ''
  const latest = useRef(onReady)
  latest.current = onReady
  useEffect(() => latest.current(loaderOf(cmd, args)), [key])
}

/** The box "Enregistrer ces informations": ticked when the native side answers saved information, which
 * `fill` puts in the fields; a failure leaves the panel as it is. */
export function useSaved(connector: ConnectorName, fill: (saved: Record<string, unknown>) => void) {
  const [save, setSave] = useState(false)
  useEffect(() => {
    let gone = false
    callOperation('connector_saved', { connector }).then(
      (saved) => {
        if (gone || !saved || typeof saved !== 'object') return
        fill(saved)
        setSave(true)
      },
      () => {},
    )
    return () => {
      gone = true
    }
  }, [])
  return [save, setSave] as const
}

/** The listing calls of the panel, running while any is under way (a call may start another when it ends);
 * an error is kept as the native side wrote it; an answer that comes back after the panel went is dropped. */
export function useCall() {
  const [runningCalls, setRunningCalls] = useState(0)
  const [error, setError] = useState<string | null>(null)
  const alive = useRef(true)
  useEffect(() => () => void (alive.current = false), [])
  async function run<T>(work: () => Promise<T>, done: (answer: T) => void): Promise<void> {
    setRunningCalls((n) => n + 1)
    setError(null)
    try {
      const answer = await work()
      if (alive.current) done(answer)
    } catch (e) {
      if (alive.current) setError(errorText(e))
    } finally {
      if (alive.current) setRunningCalls((n) => n - 1)
    }
  }
  return { running: runningCalls > 0, error, setError, run }
}

/** Focuses the element marked data-first inside the panel when it is shown. */
export function useFirstFocus() {
  const box = useRef<HTMLDivElement>(null)
  useEffect(() => box.current?.querySelector<HTMLElement>('[data-first]')?.focus(), [])
  return box
}

export const filled = (text: string) => text.trim() !== ''

/** A saved flag, else its default. */
export const flag = (value: unknown, fallback: boolean) => (typeof value === 'boolean' ? value : fallback)
export const text = (value: unknown) => (typeof value === 'string' ? value : '')
