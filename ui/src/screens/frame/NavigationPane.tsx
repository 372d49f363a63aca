// The navigation pane: the five numbered steps, each a section that folds and unfolds, with one entry that
// shows the step's icon, label and badge; the current page's entry is marked.
import { ChartColumn, ChevronDown, ChevronRight, ListChecks, MessageSquare, Send, Users } from 'lucide-preact'
import type { ComponentChildren } from 'preact'
import { translateText } from '../../i18n'
import type { FrameView, PageId } from './frameView'
import type { StepBadge } from './stepBadges'
import './NavigationPane.css'

interface Step {
  page: PageId
  title: string
  label: string
  icon: ComponentChildren
}

function steps(): Step[] {
  return [
    { page: 'recipients', title: translateText('Destinataires'), label: translateText('Destinataires du message'), icon: <Users size={18} /> },
    { page: 'message', title: translateText('Message'), label: translateText('Message'), icon: <MessageSquare size={18} /> },
    { page: 'checklist', title: translateText('Vérifications'), label: translateText('Checklist'), icon: <ListChecks size={18} /> },
    { page: 'send', title: translateText('Filtres & envoi'), label: translateText('Filtres & envoi'), icon: <Send size={18} /> },
    { page: 'results', title: translateText('Résultats'), label: translateText('Résultats et réponses'), icon: <ChartColumn size={18} /> },
  ]
}

/** The section title of a step page. */
export function pageTitle(page: PageId): string {
  return steps().find((s) => s.page === page)!.title
}

export function NavigationPane({ view, badges }: { view: FrameView; badges: Partial<Record<PageId, StepBadge>> }) {
  const current = view.page.value
  const folded = view.folded.value
  return (
    <nav class="nav-pane" aria-label={translateText('Étapes de la campagne')}>
      {steps().map((s, i) => {
        const open = !folded.has(s.page)
        const badge = badges[s.page]
        return (
          <section key={s.page} class="nav-section">
            <button
              type="button"
              class="nav-title"
              aria-expanded={open}
              aria-controls={`nav-${s.page}`}
              onClick={() => view.toggleSection(s.page)}
            >
              {open ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
              <span class="nav-number">{i + 1}</span>
              {s.title}
            </button>
            {open && (
              <div id={`nav-${s.page}`}>
                <button
                  type="button"
                  class="nav-entry"
                  data-page={s.page}
                  aria-current={s.page === current ? 'page' : undefined}
                  onClick={() => (view.page.value = s.page)}
                >
                  <span class="nav-icon" aria-hidden="true">
                    {s.icon}
                  </span>
                  <span class="nav-label">{s.label}</span>
                  {badge && (
                    <span class={`nav-badge${badge.tone ? ` tone-${badge.tone}` : ''}`} title={badge.tooltip || undefined}>
                      {badge.text}
                    </span>
                  )}
                </button>
              </div>
            )}
          </section>
        )
      })}
    </nav>
  )
}
