// Progress of long work: a bar with its count when one is known, else a spinner with the work's name.
import { formatNumber } from '../i18n'
import { Spinner } from './Spinner'
import './controls.css'

export interface ProgressBarProps {
  label: string
  done?: number
  /** 0 or missing while the count is still open. */
  total?: number
}

export function ProgressBar({ label, done = 0, total = 0 }: ProgressBarProps) {
  if (total <= 0) {
    return (
      <div class="progress" role="status">
        <Spinner />
        <span>{label}</span>
      </div>
    )
  }
  const shown = Math.min(Math.max(done, 0), total)
  return (
    <div class="progress">
      <span>{label}</span>
      <div
        class="progress-track"
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={total}
        aria-valuenow={shown}
      >
        <div class="progress-fill" style={{ width: `${(shown / total) * 100}%` }} />
      </div>
      <span class="progress-count">
        {formatNumber(shown)} / {formatNumber(total)}
      </span>
    </div>
  )
}
