// The pre-send checklist as a summary line and a list of points grouped under their headings, shared by the
// Checklist page and the pre-send checks window. Each point shows its status, label and summary, its details
// behind a toggle when they say more than the summary, and, given a fix handler, "Montre-moi" and a fix button
// for the points that are not in order.
import { ChevronRight, CircleAlert, CircleCheck, CircleHelp, Info, TriangleAlert } from 'lucide-preact'
import { useState } from 'preact/hooks'
import { Button } from '../../components/Button'
import { pluralText, translateText } from '../../i18n'
import { formatTime } from '../../i18n/dates'
import type { ChecklistAnswer, ChecklistItem, ChecklistStatus } from '../../model/sending'
import { fixLabel, fixLeadsToShowStep } from '../frame/bannerPoints'
import './checks.css'

/** Most serious first. */
export const STATUS_ORDER: ChecklistStatus[] = ['error', 'warn', 'unknown', 'info', 'ok']

/** The points a window before a sending lists: errors, warnings and unknowns, the most serious first. */
export function pointsToReview(items: ChecklistItem[]): ChecklistItem[] {
  const rank = (s: ChecklistStatus) => STATUS_ORDER.indexOf(s)
  return items
    .filter((i) => i.status === 'error' || i.status === 'warn' || i.status === 'unknown')
    .map((item, at) => ({ item, at }))
    .sort((a, b) => rank(a.item.status) - rank(b.item.status) || a.at - b.at)
    .map((x) => x.item)
}

export function checklistSummary(answer: ChecklistAnswer): string {
  const parts: string[] = []
  if (answer.errors > 0) parts.push(pluralText(answer.errors, '{n} problème bloquant', '{n} problèmes bloquants'))
  if (answer.warnings > 0) parts.push(pluralText(answer.warnings, '{n} avertissement', '{n} avertissements'))
  const ok = answer.items.filter((i) => i.status === 'ok').length
  parts.push(pluralText(ok, '{n} point en ordre', '{n} points en ordre'))
  parts.push(translateText('Vérifiée à {time}', { time: formatTime(answer.at) }))
  return parts.join(' · ')
}

function StatusIcon({ status }: { status: ChecklistStatus }) {
  switch (status) {
    case 'ok':
      return <CircleCheck class="ck-icon ck-ok" size={18} aria-label={translateText('En ordre')} />
    case 'warn':
      return <TriangleAlert class="ck-icon ck-warn" size={18} aria-label={translateText('Avertissement')} />
    case 'error':
      return <CircleAlert class="ck-icon ck-error" size={18} aria-label={translateText('Erreur')} />
    case 'info':
      return <Info class="ck-icon ck-info" size={18} aria-label={translateText('Information')} />
    default:
      return <CircleHelp class="ck-icon ck-unknown" size={18} aria-label={translateText('Non vérifié')} />
  }
}

function hasMoreDetail(item: ChecklistItem): boolean {
  return item.details.length > 1 || (item.details.length === 1 && item.details[0] !== item.summary)
}

function Point({ item, onFix }: { item: ChecklistItem; onFix?: (fix: string) => void }) {
  const [open, setOpen] = useState(false)
  const actions = onFix && item.status !== 'ok'
  return (
    <li class={`ck-item ck-item-${item.status}`}>
      <StatusIcon status={item.status} />
      <div class="ck-item-body">
        <strong class="ck-label">{item.label}</strong>
        <span class="ck-summary">{item.summary}</span>
        {open && (
          <ul class="ck-details">
            {item.details.map((d, i) => (
              <li key={i}>{d}</li>
            ))}
          </ul>
        )}
      </div>
      <div class="ck-actions">
        {hasMoreDetail(item) && (
          <Button variant="link" aria-expanded={open} onClick={() => setOpen(!open)}>
            <ChevronRight class={`ck-arrow${open ? ' ck-arrow-open' : ''}`} size={14} aria-hidden="true" />
            {translateText('Détail')}
          </Button>
        )}
        {actions && item.show && (
          <Button onClick={() => onFix(`show:${item.show}`)}>{translateText('Montre-moi')}</Button>
        )}
        {actions && item.fix && !fixLeadsToShowStep(item.fix, item.show) && (
          <Button onClick={() => onFix(item.fix!)}>{fixLabel(item.fix)}</Button>
        )}
      </div>
    </li>
  )
}

export interface ChecklistViewProps {
  answer: ChecklistAnswer
  /** Only the points to review (the window before a sending); every point otherwise. */
  review?: boolean
  onFix?: (fix: string) => void
}

/** The list of points under their headings, headings in the order of their first point. */
export function ChecklistList({ answer, review, onFix }: ChecklistViewProps) {
  const items = review ? pointsToReview(answer.items) : answer.items
  const groups: Array<[string, ChecklistItem[]]> = []
  for (const item of items) {
    const group = groups.find(([name]) => name === item.group)
    if (group) group[1].push(item)
    else groups.push([item.group, [item]])
  }
  return (
    <div class="ck-groups">
      {groups.map(([name, list]) => (
        <section key={name} class="ck-group" aria-label={name}>
          <h3 class="ck-group-title">{name}</h3>
          <ul class="ck-items">
            {list.map((item) => (
              <Point key={item.id} item={item} onFix={onFix} />
            ))}
          </ul>
        </section>
      ))}
    </div>
  )
}
