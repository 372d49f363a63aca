// The line shown where a view has nothing to show yet.
import type { ComponentChildren } from 'preact'
import './EmptyState.css'

export function EmptyState({ children }: { children: ComponentChildren }) {
  return <p class="empty-state">{children}</p>
}
