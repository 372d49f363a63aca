// A labelled check box; the label is its accessible name.
import type { ComponentChildren } from 'preact'
import './controls.css'

export interface CheckboxProps {
  checked: boolean
  onChange: (checked: boolean) => void
  disabled?: boolean
  children: ComponentChildren
}

export function Checkbox({ checked, onChange, disabled, children }: CheckboxProps) {
  return (
    <label class={`check${disabled ? ' check-disabled' : ''}`}>
      <input
        type="checkbox"
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange((e.target as HTMLInputElement).checked)}
      />
      <span>{children}</span>
    </label>
  )
}
