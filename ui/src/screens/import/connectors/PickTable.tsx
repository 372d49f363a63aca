// A table to pick one entry from (a list, a population, a form, a table, an event): a click or the arrow keys
// select a row, a double-click or Enter loads it at once. Cells are shown as text.
import type { ComponentChildren } from 'preact'
import { useRef } from 'preact/hooks'

export interface PickRow {
  key: string
  cells: ComponentChildren[]
}

export interface PickTableProps {
  label: string
  headers: ComponentChildren[]
  rows: PickRow[]
  /** The columns that hold numbers, aligned on the right. */
  numeric?: number[]
  selected: string | null
  disabled?: boolean
  onSelect: (key: string) => void
  onLoad: (key: string) => void
}

export function PickTable({ label, headers, rows, numeric = [], selected, disabled, onSelect, onLoad }: PickTableProps) {
  const align = (i: number) => (numeric.includes(i) ? 'pick-number' : undefined)
  const body = useRef<HTMLTableSectionElement>(null)
  const focusRow = (index: number) => {
    const row = rows[index]
    if (!row) return
    onSelect(row.key)
    body.current?.querySelectorAll<HTMLElement>('tr')[index]?.focus()
  }
  const current = rows.findIndex((r) => r.key === selected)
  const onKeyDown = (e: KeyboardEvent, index: number) => {
    if (disabled) return
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault()
      focusRow(Math.min(rows.length - 1, Math.max(0, index + (e.key === 'ArrowDown' ? 1 : -1))))
    } else if (e.key === 'Enter') {
      e.preventDefault()
      onLoad(rows[index].key)
    } else if (e.key === ' ') {
      e.preventDefault()
      onSelect(rows[index].key)
    }
  }
  return (
    <div class="pick-table-wrap">
      <table class="pick-table" role="grid" aria-label={label} aria-disabled={disabled || undefined}>
        <thead>
          <tr>
            {headers.map((h, i) => (
              <th key={i} scope="col" class={align(i)}>{h}</th>
            ))}
          </tr>
        </thead>
        <tbody ref={body}>
          {rows.map((row, index) => (
            <tr
              key={row.key}
              aria-selected={row.key === selected}
              tabIndex={index === (current < 0 ? 0 : current) ? 0 : -1}
              onClick={() => !disabled && onSelect(row.key)}
              onDblClick={() => !disabled && onLoad(row.key)}
              onKeyDown={(e) => onKeyDown(e, index)}
            >
              {row.cells.map((c, i) => (
                <td key={i} class={align(i)}>{c}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  )
}
