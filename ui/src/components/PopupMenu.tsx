// A menu shown at a point of the window (toolbar drop-downs, context menus, the merge-text box): items with
// an icon or a colour swatch, a shortcut at the right, separators, disabled items and submenus beside their
// item. It moves itself up and left to stay 6 px inside the window once its size is known; a list higher than
// the window scrolls inside it, with room at its right for the scroll bar, and the item that the keyboard moves
// to is scrolled into view. A press outside every open level or Escape closes it; the arrow keys move, Right
// opens a submenu, Left closes it, Enter or Space runs an item. The browser's own context menu never shows over
// it. Closed, it gives the focus back to where it was when it opened.
import { ChevronRight } from 'lucide-preact'
import type { ComponentChildren } from 'preact'
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks'
import { useDismiss } from './useDismiss'
import './PopupMenu.css'

export interface PopupItem {
  /** Unique within its menu. */
  label: string
  icon?: ComponentChildren
  iconColour?: string
  /** A colour swatch in place of the icon. */
  swatch?: string
  shortcut?: string
  disabled?: boolean
  separatorBefore?: boolean
  onClick?: () => void
  submenu?: PopupItem[]
}

export interface PopupMenuProps {
  items: PopupItem[]
  x: number
  y: number
  onClose: () => void
}

const MARGIN = 6

/** Scrolls `box` the least that shows the whole of `item`, one of its descendants. */
function reveal(box: HTMLElement, item: HTMLElement): void {
  let top = 0
  for (let e: HTMLElement | null = item; e && e !== box; e = e.offsetParent as HTMLElement | null) top += e.offsetTop
  const bottom = top + item.offsetHeight
  if (top < box.scrollTop) box.scrollTop = top
  else if (bottom > box.scrollTop + box.clientHeight) box.scrollTop = Math.max(0, bottom - box.clientHeight)
}

/** Where a box of this size drawn at (x, y) goes to stay inside the window. */
export function placeInside(x: number, y: number, width: number, height: number): { x: number; y: number } {
  return {
    x: Math.max(0, Math.min(x, window.innerWidth - width - MARGIN)),
    y: Math.max(0, Math.min(y, window.innerHeight - height - MARGIN)),
  }
}

interface LevelProps {
  items: PopupItem[]
  x: number
  y: number
  /** Runs an action item: the whole menu closes first. */
  run: (item: PopupItem) => void
  /** Closes this level (Left or Escape in a submenu); absent at the top. */
  back?: () => void
  closeAll: () => void
  /** Focus the first item once drawn (keyboard entry into a submenu, or the menu itself). */
  focusFirst: boolean
}

function MenuLevel({ items, x, y, run, back, closeAll, focusFirst }: LevelProps) {
  const box = useRef<HTMLUListElement>(null)
  const [at, setAt] = useState({ x, y })
  // The list is higher than the room the window leaves it, and scrolls: it is wider by the room of its scroll bar.
  const [scrolls, setScrolls] = useState(false)
  const [open, setOpen] = useState<{ index: number; x: number; y: number; focus: boolean } | null>(null)
  // The one item of the level in the tab order (so that a list that scrolls holds something a user can reach):
  // the one that has or last had the focus, at first the first that can be chosen.
  const [lastFocused, setLastFocused] = useState(-1)
  const tabbable = lastFocused >= 0 ? lastFocused : items.findIndex((item) => !item.disabled)

  useLayoutEffect(() => {
    const el = box.current
    if (!el) return
    const higher = el.scrollHeight > el.clientHeight + 1
    if (higher !== scrolls) {
      setScrolls(higher)
      return
    }
    const r = el.getBoundingClientRect()
    setAt(placeInside(x, y, r.width, r.height))
  }, [x, y, items.length, scrolls])

  useEffect(() => {
    if (focusFirst) focusEntry(enabledEntries()[0])
  }, [])

  const enabledEntries = () =>
    [...(box.current?.querySelectorAll<HTMLElement>(':scope > li > [role="menuitem"]:not([aria-disabled="true"])') ?? [])]

  const focusEntry = (entry: HTMLElement | undefined) => {
    if (!entry) return
    entry.focus({ preventScroll: true })
    if (box.current) reveal(box.current, entry)
  }

  const openSubmenu = (index: number, element: HTMLElement, focus: boolean) => {
    const r = element.getBoundingClientRect()
    setOpen({ index, x: r.right, y: r.top, focus })
  }

  const activate = (item: PopupItem, index: number, element: HTMLElement, keyboard: boolean) => {
    if (item.disabled) return
    if (item.submenu) openSubmenu(index, element, keyboard)
    else run(item)
  }

  const onKeyDown = (e: KeyboardEvent) => {
    const entries = enabledEntries()
    const current = entries.indexOf(document.activeElement as HTMLElement)
    if (current < 0 && !['Escape', 'ArrowDown', 'ArrowUp'].includes(e.key)) return
    const move = (i: number) => focusEntry(entries[(i + entries.length) % entries.length])
    const focused = document.activeElement as HTMLElement
    const index = Number(focused?.dataset.index)
    switch (e.key) {
      case 'ArrowDown':
        move(current + 1)
        break
      case 'ArrowUp':
        move(current < 0 ? -1 : current - 1)
        break
      case 'Home':
        move(0)
        break
      case 'End':
        move(entries.length - 1)
        break
      case 'ArrowRight':
        if (items[index]?.submenu) openSubmenu(index, focused, true)
        else return
        break
      case 'ArrowLeft':
        if (!back) return
        back()
        break
      case 'Escape':
        if (back) back()
        else closeAll()
        break
      case 'Enter':
      case ' ':
        activate(items[index], index, focused, true)
        break
      default:
        return
    }
    e.preventDefault()
    e.stopPropagation()
  }

  // A submenu stays beside its item while the list scrolls.
  const onScroll = () => {
    if (!open) return
    const item = box.current?.querySelector<HTMLElement>(`:scope > li > [data-index="${open.index}"]`)
    if (!item) return
    const r = item.getBoundingClientRect()
    if (r.right !== open.x || r.top !== open.y) setOpen({ ...open, x: r.right, y: r.top, focus: false })
  }

  const sub = open !== null ? items[open.index]?.submenu : undefined
  return (
    <>
      <ul
        ref={box}
        class={`popup-menu${scrolls ? ' popup-menu-scrolls' : ''}`}
        role="menu"
        style={{ left: `${at.x}px`, top: `${at.y}px` }}
        onKeyDown={onKeyDown}
        onScroll={onScroll}
      >
        {items.map((item, i) => (
          <li key={item.label} role="none">
            {item.separatorBefore && i > 0 && <div role="separator" class="popup-separator" />}
            <div
              role="menuitem"
              tabIndex={i === tabbable ? 0 : -1}
              data-index={i}
              class={`popup-item${open?.index === i ? ' popup-item-open' : ''}`}
              aria-disabled={item.disabled ? true : undefined}
              aria-haspopup={item.submenu ? 'menu' : undefined}
              aria-expanded={item.submenu ? open?.index === i : undefined}
              onFocus={() => setLastFocused(i)}
              onMouseEnter={(e) => {
                if (item.submenu && !item.disabled) openSubmenu(i, e.currentTarget as HTMLElement, false)
                else setOpen(null)
              }}
              onClick={(e) => activate(item, i, e.currentTarget as HTMLElement, false)}
            >
              <span class="popup-icon" aria-hidden="true" style={item.iconColour ? { color: item.iconColour } : undefined}>
                {item.swatch ? <span class="popup-swatch" style={{ background: item.swatch }} /> : item.icon}
              </span>
              <span class="popup-label">{item.label}</span>
              {item.shortcut && <span class="popup-shortcut">{item.shortcut}</span>}
              {item.submenu && <ChevronRight size={14} aria-hidden="true" class="popup-arrow" />}
            </div>
          </li>
        ))}
      </ul>
      {sub && open && (
        <MenuLevel
          key={open.index}
          items={sub}
          x={open.x}
          y={open.y}
          run={run}
          closeAll={closeAll}
          focusFirst={open.focus}
          back={() => {
            const index = open.index
            setOpen(null)
            focusEntry(box.current?.querySelector<HTMLElement>(`:scope > li > [data-index="${index}"]`) ?? undefined)
          }}
        />
      )}
    </>
  )
}

export function PopupMenu({ items, x, y, onClose }: PopupMenuProps) {
  const root = useRef<HTMLDivElement>(null)
  const closed = useRef(false)
  const closeAll = () => {
    if (closed.current) return
    closed.current = true
    onClose()
  }

  useDismiss((target) => !!root.current?.contains(target), closeAll)

  // The element that had the focus when the menu opened (its button, or the text a field goes into) takes it
  // back when the menu closes with the focus still inside it; an item that moved the focus elsewhere keeps it.
  const [opener] = useState(() => document.activeElement as HTMLElement | null)
  useLayoutEffect(
    () => () => {
      const now = document.activeElement
      const inMenu = !now || now === document.body || !!root.current?.contains(now)
      if (inMenu && opener && opener !== document.body && opener.isConnected) opener.focus()
    },
    [],
  )

  const run = (item: PopupItem) => {
    closeAll()
    item.onClick?.()
  }

  return (
    <div ref={root} class="popup-root" onContextMenu={(e) => e.preventDefault()}>
      <MenuLevel items={items} x={x} y={y} run={run} closeAll={closeAll} focusFirst />
    </div>
  )
}
