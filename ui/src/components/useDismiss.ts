// Closes a pop-up (a menu, a picker, a pop-over) on a mouse press outside it or on Escape, while it is shown.
// `inside` tells which presses belong to it; the latest `inside` and `dismiss` given are the ones used.
import { useEffect, useRef } from 'preact/hooks'

export function useDismiss(inside: (target: Node) => boolean, dismiss: () => void, active = true): void {
  const latest = useRef({ inside, dismiss })
  latest.current = { inside, dismiss }
  useEffect(() => {
    if (!active) return
    const press = (e: MouseEvent) => {
      if (!(e.target instanceof Node) || !latest.current.inside(e.target)) latest.current.dismiss()
    }
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return
      e.preventDefault()
      latest.current.dismiss()
    }
    document.addEventListener('mousedown', press, true)
    document.addEventListener('keydown', key)
    return () => {
      document.removeEventListener('mousedown', press, true)
      document.removeEventListener('keydown', key)
    }
  }, [active])
}
