// A labelled check box, controlled by its owner; the label is its accessible name.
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
        onChange={(e) => {
          // The box shows what the owner holds: a change it refuses (a question answered "Annuler") leaves it
          // as it was; one it takes comes back through `checked`.
          const box = e.target as HTMLInputElement
          const next = box.checked
          box.checked = checked
          onChange(next)
        }}
      />
      <span>{children}</span>
    </label>
  )
}
