// Whether a sending runs, and its last progress, as the send flows report them; every screen that must not
// start conflicting work reads it.
import { signal } from '@preact/signals'
import type { SendProgress } from '../model/sending'

export const sending = signal(false)
export const sendProgress = signal<SendProgress | null>(null)

export function setSending(running: boolean, progress: SendProgress | null = null): void {
  sending.value = running
  sendProgress.value = running ? progress : null
}
