// The framework's window, events and opener, each module loaded on its first use.

export const windowModule = () => import('./window')
export const eventModule = () => import('./event')
export const openerModule = () => import('./opener')

export async function openExternal(url: string): Promise<void> {
  return (await openerModule()).openExternal(url)
}

export async function revealItem(path: string): Promise<void> {
  return (await openerModule()).revealItem(path)
}

export async function onLaunchFiles(handler: () => void): Promise<() => Promise<void>> {
  return (await eventModule()).listen('launch-files', () => handler())
}
