// Every dialog of the page: a modal box over a dimmed backdrop, the focus kept inside while it is open and
// given back where it was when it closes. Escape closes it (the key goes no further); a click on the backdrop
// does not close it but makes its border flash to draw the eye. While any dialog is open, openDialogCount is
// above 0 (the frame's keyboard shortcuts wait).
import { signal } from '@preact/signals'
import { createFocusTrap, type FocusTrap } from 'focus-trap'
import type { ComponentChildren } from 'preact'
import { useId, useLayoutEffect, useRef, useState } from 'preact/hooks'
import { X } from 'lucide-preact'
import { translateText } from '../i18n'
import { firstControlIn } from './focus'
import { IconButton } from './IconButton'
import './Dialog.css'

export const openDialogCount = signal(0)

export interface DialogProps {
  title: ComponentChildren
  /** Escape and the close button; no Escape when not given. */
  onClose?: () => void
  /** What Escape does in place of onClose (a window that first lets go of a selection). */
  onEscape?: () => void
  children: ComponentChildren
  footer?: ComponentChildren
  /** The element that takes the focus first (a selector inside the dialog); the body's first control otherwise. */
  initialFocus?: string
  role?: 'dialog' | 'alertdialog'
  class?: string
  /** Raised above every other dialog (the question dialogs). */
  top?: boolean
  titleClass?: string
  icon?: ComponentChildren
  /** A close button in the header (it runs onClose), disabled when asked. */
  closeButton?: boolean
  closeDisabled?: boolean
  /** The name assistive technology reads, in place of the title. */
  label?: string
}

export function Dialog(props: DialogProps) {
  const box = useRef<HTMLDivElement>(null)
  const [flashing, setFlashing] = useState(false)
  const titleId = useId()
  const close = useRef(props.onClose)
  close.current = props.onClose
  const escape = useRef(props.onEscape)
  escape.current = props.onEscape

  useLayoutEffect(() => {
    openDialogCount.value += 1
    const node = box.current!
    let trap: FocusTrap | null = null
    try {
      trap = createFocusTrap(node, {
        // The element asked for, else the first control of the body, then of the footer (the header's close
        // button last of all).
        initialFocus: () =>
          (props.initialFocus && node.querySelector<HTMLElement>(props.initialFocus)) ||
          firstControlIn(node.querySelector('.dialog-body')) ||
          firstControlIn(node.querySelector('.dialog-footer')) ||
          undefined,
        fallbackFocus: node,
        delayInitialFocus: false,
        escapeDeactivates: false,
        clickOutsideDeactivates: false,
        allowOutsideClick: true,
        returnFocusOnDeactivate: true,
        tabbableOptions: { displayCheck: 'none' },
      })
      trap.activate()
    } catch {
      node.focus()
    }
    return () => {
      openDialogCount.value -= 1
      trap?.deactivate()
    }
  }, [])

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'Escape') return
    e.preventDefault()
    e.stopPropagation()
    ;(escape.current ?? close.current)?.()
  }

  const flash = (e: MouseEvent) => {
    if (e.target !== e.currentTarget) return
    setFlashing(false)
    requestAnimationFrame(() => setFlashing(true))
  }

  return (
    <div class={`dialog-backdrop${props.top ? ' dialog-top' : ''}`} onMouseDown={flash}>
      <div
        ref={box}
        class={`dialog ${flashing ? 'dialog-flash' : ''} ${props.class ?? ''}`}
        role={props.role ?? 'dialog'}
        aria-modal="true"
        aria-labelledby={props.label ? undefined : titleId}
        aria-label={props.label}
        tabIndex={-1}
        onKeyDown={onKeyDown}
        onAnimationEnd={() => setFlashing(false)}
      >
        <header class="dialog-header">
          {props.icon && <span class="dialog-icon" aria-hidden="true">{props.icon}</span>}
          <h2 id={titleId} class={props.titleClass}>{props.title}</h2>
          {props.closeButton && (
            <IconButton
              class="dialog-close"
              label={translateText('Fermer')}
              disabled={props.closeDisabled}
              onClick={() => close.current?.()}
            >
              <X size={18} />
            </IconButton>
          )}
        </header>
        <div class="dialog-body">{props.children}</div>
        {props.footer && <footer class="dialog-footer">{props.footer}</footer>}
      </div>
    </div>
  )
}
