// A button of a step's toolbar: an icon, its label, and a down arrow when it opens a menu. With keepFocus, a
// press leaves the focus where it was (a text whose caret the button's action needs).
import { ChevronDown } from 'lucide-preact'
import type { ComponentChildren } from 'preact'
import './ToolbarButton.css'

export interface ToolbarButtonProps {
  label: string
  icon: ComponentChildren
  onClick: (e: MouseEvent) => void
  disabled?: boolean
  menu?: boolean
  pressed?: boolean
  title?: string
  /** The element's show name, for the points that show it. */
  show?: string
  keepFocus?: boolean
}

export function ToolbarButton({ label, icon, onClick, disabled, menu, pressed, title, show, keepFocus }: ToolbarButtonProps) {
  return (
    <button
      type="button"
      class="tool-btn"
      disabled={disabled}
      aria-haspopup={menu ? 'menu' : undefined}
      aria-pressed={pressed}
      title={title}
      data-show={show}
      onMouseDown={keepFocus ? (e) => e.preventDefault() : undefined}
      onClick={onClick}
    >
      <span aria-hidden="true" class="tool-btn-icon">{icon}</span>
      {label}
      {menu && <ChevronDown size={14} aria-hidden="true" />}
    </button>
  )
}
