// The step banner: the first point of the page (all of them once expanded), each with "Montre-moi" when it
// shows an element and a fix button unless the fix means this page or goes where the show already leads; a
// close button hides it until the points change.
import { CircleAlert, TriangleAlert, X } from 'lucide-preact'
import { useState } from 'preact/hooks'
import { Button } from '../../components/Button'
import { IconButton } from '../../components/IconButton'
import { pluralText, translateText } from '../../i18n'
import { fixLabel, fixLeadsToShowStep } from './bannerPoints'
import type { StepPoint } from './stepBadges'
import './StepBanner.css'

export interface StepBannerProps {
  points: StepPoint[]
  selfFixes: string[]
  onFix: (fix: string) => void
  onHide: () => void
}

export function StepBanner({ points, selfFixes, onFix, onHide }: StepBannerProps) {
  const [open, setOpen] = useState(false)
  if (points.length === 0) return null
  const error = points.some((p) => p.status === 'error')
  const shown = open ? points : points.slice(0, 1)
  return (
    <section class={`step-banner ${error ? 'step-banner-error' : 'step-banner-warn'}`} role="status">
      <ul>
        {shown.map((p) => (
          <li key={p.id}>
            {p.status === 'error' ? (
              <CircleAlert size={16} aria-label={translateText('Erreur')} />
            ) : (
              <TriangleAlert size={16} aria-label={translateText('Avertissement')} />
            )}
            <span class="step-banner-text">{p.summary}</span>
            {p.show && (
              <Button variant="link" onClick={() => onFix(`show:${p.show}`)}>
                {translateText('Montre-moi')}
              </Button>
            )}
            {p.fix && !selfFixes.includes(p.fix) && !fixLeadsToShowStep(p.fix, p.show) && (
              <Button onClick={() => onFix(p.fix!)}>{fixLabel(p.fix)}</Button>
            )}
          </li>
        ))}
      </ul>
      {points.length > 1 && (
        <Button variant="link" onClick={() => setOpen(!open)}>
          {open
            ? translateText('Réduire')
            : pluralText(points.length - 1, '+ {n} autre point', '+ {n} autres points')}
        </Button>
      )}
      <IconButton class="step-banner-close" label={translateText('Masquer jusqu\'au prochain point')} onClick={onHide}>
        <X size={16} />
      </IconButton>
    </section>
  )
}
