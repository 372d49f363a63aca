// The one way to the native side: the web view's command channel. Messages and answers travel as JSON text.
type NativeChannel = { postMessage(message: string): Promise<unknown> }

declare global {
  interface Window {
    webkit?: { messageHandlers?: { plumet?: NativeChannel } }
  }
}

function channel(): NativeChannel | undefined {
  return globalThis.window?.webkit?.messageHandlers?.plumet
}

/** True when the desktop framework's page bridge is present (tested at each call). */
export function isInsideApp(): boolean {
  return channel() !== undefined
}

export class OutsideAppError extends Error {}

/** Calls a command by name with one object of arguments; fails with the native side's error text. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const native = channel()
  if (!native) throw new OutsideAppError(cmd)
  const answer = await native.postMessage(JSON.stringify({ cmd, args }))
  return (typeof answer === 'string' ? JSON.parse(answer) : answer) as T
}
