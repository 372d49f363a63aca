// The bell and the notification panel: the unread counter on the bell, and the stored list with its marks,
// times, campaign names and action links. Opening the panel counts everything as seen; a click outside it or
// Escape closes it.
import { Bell, CircleAlert, Info, X } from 'lucide-preact'
import { useEffect, useRef, useState } from 'preact/hooks'
import { Badge, badgeText } from '../../components/Badge'
import { Button } from '../../components/Button'
import { IconButton } from '../../components/IconButton'
import { translateText } from '../../i18n'
import { formatDateTime, formatTime, parisToday } from '../../i18n/dates'
import { currentFileName } from '../../state/document'
import { clearNotes, markNotesSeen, notes, unreadCount, type Note } from '../../state/notifications'
import './NotificationsPanel.css'

function noteTime(at: string): string {
  return parisToday(new Date(at)) === parisToday() ? formatTime(at) : formatDateTime(at)
}

export function NotificationsPanel({ onFix }: { onFix: (fix: string) => void }) {
  const [open, setOpen] = useState(false)
  const root = useRef<HTMLDivElement>(null)
  const unread = unreadCount.value

  useEffect(() => {
    if (!open) return
    const outside = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false)
    }
    document.addEventListener('mousedown', outside)
    return () => document.removeEventListener('mousedown', outside)
  }, [open])

  const toggle = () => {
    if (!open) markNotesSeen()
    setOpen(!open)
  }
  const open_ = currentFileName()
  const list = notes.value
  const label = translateText('Notifications')

  return (
    <div
      class="notes"
      ref={root}
      onKeyDown={(e) => {
        // From the bell as from the panel: the focus stays on the bell when the panel opens.
        if (e.key === 'Escape' && open) {
          e.stopPropagation()
          setOpen(false)
        }
      }}
    >
      <IconButton
        label={label}
        aria-expanded={open}
        aria-description={badgeText(unread) ?? undefined}
        onClick={toggle}
      >
        <Bell size={20} />
        <Badge count={unread} />
      </IconButton>
      {open && (
        <section
          class="notes-panel"
          role="region"
          aria-label={label}
        >
          <header>
            <h2>{label}</h2>
            {list.length > 0 && (
              <Button variant="link" onClick={() => clearNotes()}>
                {translateText('Tout effacer')}
              </Button>
            )}
            <IconButton label={translateText('Fermer')} onClick={() => setOpen(false)}>
              <X size={18} />
            </IconButton>
          </header>
          {list.length === 0 ? (
            <p class="notes-empty">
              {translateText(
                "Aucune notification pour l'instant : les résultats des imports et des envois, et les erreurs, s'afficheront ici.",
              )}
            </p>
          ) : (
            <ul>
              {list.map((n: Note) => (
                <li key={n.id} class={`note note-${n.level}`}>
                  <span class="note-mark">
                    {n.level === 'error' ? (
                      <CircleAlert size={16} aria-label={translateText('Erreur')} />
                    ) : (
                      <Info size={16} aria-label={translateText('Information')} />
                    )}
                  </span>
                  <div>
                    <p class="note-text">{n.text}</p>
                    <p class="note-meta">
                      {noteTime(n.at)}
                      {n.campaign ? ` · ${n.campaign}` : ''}
                    </p>
                    {n.action && (n.campaign === null || n.campaign === open_) && (
                      <Button
                        variant="link"
                        onClick={() => {
                          setOpen(false)
                          onFix(n.action!.fix)
                        }}
                      >
                        {n.action.label}
                      </Button>
                    )}
                  </div>
                </li>
              ))}
            </ul>
          )}
        </section>
      )}
    </div>
  )
}
