// The progress of the account lists' native work: its step, and a bar with its count while the native side
// counts; a spinner otherwise.
import { Spinner } from '../../components/Spinner'
import type { ListsProgress } from '../../model/sending'
import { progressView } from './listsLogic'

export interface ListsProgressLineProps {
  /** The action's name, shown until the native side reports a step. */
  label: string
  progress: ListsProgress | null
}

export function ListsProgressLine({ label, progress }: ListsProgressLineProps) {
  const view = progressView(progress, label)
  return (
    <div class="lists-progress" role="status">
      {view.percent === null ? (
        <Spinner size={16} />
      ) : (
        <div
          class="progress-track"
          role="progressbar"
          aria-label={view.step}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={view.percent}
        >
          <div class="progress-fill" style={{ width: `${view.percent}%` }} />
        </div>
      )}
      <span>{view.step}</span>
      {view.count && <span class="lists-progress-count">{view.count}</span>}
    </div>
  )
}
