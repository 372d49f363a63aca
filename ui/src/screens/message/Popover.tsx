// A small pop-over under a button of the Message page (the encoding help, the custom-sender notes): its button
// shows and hides it; a press outside both, Escape, a scroll outside it or a change of the window's size close
// it. It is drawn under the button's lower left corner and moved left to stay at least 8 px from the window's
// right edge. It follows its button in the page's order, so Tab goes from the button into it.
import type { ComponentChildren } from 'preact'
import { useEffect, useId, useLayoutEffect, useRef, useState } from 'preact/hooks'
import { useDismiss } from '../../components/useDismiss'

export const POPOVER_MARGIN = 8

export interface PopoverProps {
  /** The button's accessible name, also the pop-over's. */
  label: string
  /** The button's content. */
  button: ComponentChildren
  buttonClass?: string
  title?: string
  show?: string
  children: ComponentChildren
}

export function Popover({ label, button, buttonClass, title, show, children }: PopoverProps) {
  const [open, setOpen] = useState(false)
  const [at, setAt] = useState<{ x: number; y: number } | null>(null)
  const anchor = useRef<HTMLButtonElement>(null)
  const box = useRef<HTMLDivElement>(null)
  const id = useId()

  useLayoutEffect(() => {
    if (!open || !anchor.current || !box.current) return
    const r = anchor.current.getBoundingClientRect()
    const width = box.current.getBoundingClientRect().width
    setAt({ x: Math.max(POPOVER_MARGIN, Math.min(r.left, window.innerWidth - width - POPOVER_MARGIN)), y: r.bottom + 4 })
  }, [open])

  // A press on the button itself is its own toggle; the focus goes back to the button from inside.
  useDismiss(
    (target) => !!(box.current?.contains(target) || anchor.current?.contains(target)),
    () => {
      if (box.current?.contains(document.activeElement)) anchor.current?.focus()
      setOpen(false)
    },
    open,
  )
  useEffect(() => {
    if (!open) return
    const scroll = (e: Event) => !(e.target instanceof Node && box.current?.contains(e.target)) && setOpen(false)
    const resize = () => setOpen(false)
    document.addEventListener('scroll', scroll, true)
    window.addEventListener('resize', resize)
    return () => {
      document.removeEventListener('scroll', scroll, true)
      window.removeEventListener('resize', resize)
    }
  }, [open])

  return (
    <>
      <button
        ref={anchor}
        type="button"
        class={buttonClass ?? 'icon-btn'}
        aria-label={label}
        title={title ?? label}
        aria-expanded={open}
        aria-controls={open ? id : undefined}
        data-show={show}
        onClick={() => {
          setAt(null)
          setOpen(!open)
        }}
      >
        {button}
      </button>
      {open && (
        <div
          ref={box}
          id={id}
          class="mp-popover"
          role="dialog"
          aria-label={label}
          style={at ? { left: `${at.x}px`, top: `${at.y}px` } : { visibility: 'hidden' }}
        >
          {children}
        </div>
      )}
    </>
  )
}
