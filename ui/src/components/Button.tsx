// The page's button: plain, primary (accent) or danger, in two sizes; a leading icon when given.
import type { ComponentChildren, JSX } from 'preact'
import './controls.css'

export type ButtonProps = Omit<JSX.HTMLAttributes<HTMLButtonElement>, 'icon'> & {
  variant?: 'plain' | 'primary' | 'danger' | 'link'
  size?: 'normal' | 'large'
  icon?: ComponentChildren
  disabled?: boolean
}

export function Button({ variant = 'plain', size = 'normal', icon, children, class: cls, ...rest }: ButtonProps) {
  return (
    <button type="button" class={`btn btn-${variant} btn-${size} ${cls ?? ''}`} {...rest}>
      {icon && <span class="btn-icon" aria-hidden="true">{icon}</span>}
      {children}
    </button>
  )
}
