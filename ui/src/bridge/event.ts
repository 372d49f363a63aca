// Application events: the page listens by name; the native side delivers them as 'plumet-event'.
import { invoke, isInsideApp } from './channel'

type Handler = (payload: unknown) => void
const handlers = new Map<number, Handler>()
let routing = false

function route(e: Event): void {
  const detail = (e as CustomEvent<{ id: number; payload: unknown }>).detail
  handlers.get(detail?.id)?.(detail.payload)
}

/** Listens to an application event; answers the function that stops listening. Outside the app: nothing. */
export async function listen(event: string, handler: Handler): Promise<() => Promise<void>> {
  if (!isInsideApp()) return async () => {}
  if (!routing) {
    window.addEventListener('plumet-event', route)
    routing = true
  }
  const id = await invoke<number>('plugin:event|listen', { event, target: { kind: 'Any' } })
  handlers.set(id, handler)
  return async () => {
    handlers.delete(id)
    await invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {})
  }
}
