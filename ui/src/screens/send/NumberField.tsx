// A whole-number field that keeps its own text while focused and commits on leaving: blanks removed, "," read
// as ".", rounded, brought within its bounds; an unreadable text puts the previous value back. Enter leaves
// the field, Escape puts the previous value back and leaves it.
import { useEffect, useRef, useState } from 'preact/hooks'

export interface NumberFieldProps {
  label: string
  value: number
  onCommit: (value: number) => void
  min?: number
  max?: number
  disabled?: boolean
}

/** The committed value of a typed text, or null when it cannot be read. */
export function readWhole(text: string, min = 1, max?: number): number | null {
  const cleaned = text.replace(/\s/g, '').replace(',', '.')
  if (cleaned === '') return null
  const n = Number(cleaned)
  if (!Number.isFinite(n)) return null
  let v = Math.round(n)
  if (v < min) v = min
  if (max !== undefined && v > max) v = max
  return v
}

export function NumberField({ label, value, onCommit, min = 1, max, disabled }: NumberFieldProps) {
  const [text, setText] = useState(String(value))
  const focused = useRef(false)
  const cancelled = useRef(false)
  useEffect(() => {
    if (!focused.current) setText(String(value))
  }, [value])

  const leave = () => {
    focused.current = false
    if (cancelled.current) {
      cancelled.current = false
      setText(String(value))
      return
    }
    const next = readWhole(text, min, max)
    setText(String(next ?? value))
    if (next !== null && next !== value) onCommit(next)
  }

  return (
    <input
      class="number-field"
      type="text"
      inputMode="numeric"
      aria-label={label}
      value={text}
      disabled={disabled}
      size={Math.max(3, text.length + 1)}
      onFocus={() => (focused.current = true)}
      onInput={(e) => setText((e.target as HTMLInputElement).value)}
      onBlur={leave}
      onKeyDown={(e) => {
        if (e.key === 'Enter') (e.target as HTMLInputElement).blur()
        else if (e.key === 'Escape') {
          e.stopPropagation()
          cancelled.current = true
          ;(e.target as HTMLInputElement).blur()
        }
      }}
    />
  )
}
