// The toast of the latest message, at the bottom right; it does not take clicks.
import { toast } from '../state/notifications'
import './Toast.css'

export function Toast() {
  const t = toast.value
  return (
    <div class="toast-region" role="status" aria-live="polite">
      {t && (
        <div key={t.serial} class={`toast toast-${t.level}`}>
          {t.text}
        </div>
      )}
    </div>
  )
}
