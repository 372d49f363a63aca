// A button showing only an icon: its label is its accessible name and its tooltip.
import type { ComponentChildren, JSX } from 'preact'
import './controls.css'

export type IconButtonProps = JSX.HTMLAttributes<HTMLButtonElement> & {
  label: string
  children: ComponentChildren
  disabled?: boolean
}

export function IconButton({ label, children, class: cls, ...rest }: IconButtonProps) {
  return (
    <button type="button" class={`icon-btn ${cls ?? ''}`} aria-label={label} title={label} {...rest}>
      <span aria-hidden="true">{children}</span>
    </button>
  )
}
