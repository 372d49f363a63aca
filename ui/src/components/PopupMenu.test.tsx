import { fireEvent, render, screen, waitFor } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { useRef, useState } from 'preact/hooks'
import { placeInside, PopupMenu, type PopupItem } from './PopupMenu'

afterEach(() => vi.restoreAllMocks())

function show(items: PopupItem[], x = 10, y = 10) {
  const onClose = vi.fn()
  render(
    <div>
      <button type="button">dehors</button>
      <PopupMenu items={items} x={x} y={y} onClose={onClose} />
    </div>,
  )
  return onClose
}

describe('the popup menu', () => {
  it('moves a menu opened near the bottom-right corner up and left to stay 6 px inside the window', () => {
    vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(800)
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(600)
    expect(placeInside(780, 590, 200, 120)).toEqual({ x: 594, y: 474 })
    expect(placeInside(100, 50, 200, 120)).toEqual({ x: 100, y: 50 })
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ width: 200, height: 120 } as DOMRect)
    show([{ label: 'Un', onClick: () => {} }], 780, 590)
    const menu = screen.getByRole('menu')
    expect([menu.style.left, menu.style.top]).toEqual(['594px', '474px'])
  })

  it('opens a submenu on hover, runs an action with one click and closes, and ignores disabled items', async () => {
    const run = vi.fn()
    const off = vi.fn()
    const onClose = show([
      { label: 'Surligner…', submenu: [{ label: 'Jaune', swatch: '#ff0', onClick: run }] },
      { label: 'Supprimer', shortcut: 'Suppr.', disabled: true, onClick: off, separatorBefore: true },
    ])
    expect(screen.getAllByRole('separator')).toHaveLength(1)
    await userEvent.click(screen.getByRole('menuitem', { name: /Supprimer/ }))
    expect(off).not.toHaveBeenCalled()
    expect(onClose).not.toHaveBeenCalled()
    await userEvent.hover(screen.getByRole('menuitem', { name: /Surligner/ }))
    await userEvent.click(screen.getByRole('menuitem', { name: 'Jaune' }))
    expect(run).toHaveBeenCalledTimes(1)
    expect(onClose).toHaveBeenCalledTimes(1)
  })

  it('closes on a press outside and on Escape, never showing the browser menu over it', () => {
    const onClose = show([{ label: 'Un', onClick: () => {} }])
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    screen.getByRole('menu').dispatchEvent(event)
    expect(event.defaultPrevented).toBe(true)
    fireEvent.mouseDown(screen.getByRole('button', { name: 'dehors' }))
    expect(onClose).toHaveBeenCalledTimes(1)
  })

  it('works from the keyboard: arrows move, Right opens a submenu, Left comes back, Enter runs, Escape closes', async () => {
    const run = vi.fn()
    const onClose = show([
      { label: 'Un', onClick: () => {} },
      { label: 'Grisé', disabled: true },
      { label: 'Marquer…', submenu: [{ label: 'Comme envoyé', onClick: run }] },
    ])
    expect(document.activeElement?.textContent).toBe('Un')
    await userEvent.keyboard('{ArrowDown}')
    expect(document.activeElement?.textContent).toBe('Marquer…')
    await userEvent.keyboard('{ArrowRight}')
    expect(document.activeElement?.textContent).toBe('Comme envoyé')
    await userEvent.keyboard('{ArrowLeft}')
    expect(document.activeElement?.textContent).toBe('Marquer…')
    expect(screen.queryByRole('menuitem', { name: 'Comme envoyé' })).toBeNull()
    await userEvent.keyboard('{ArrowRight}{Enter}')
    expect(run).toHaveBeenCalled()
    expect(onClose).toHaveBeenCalledTimes(1)
  })

  it('keeps one item of each level in the tab order, the one that has or last had the focus', async () => {
    show([
      { label: 'Grisé', disabled: true },
      { label: 'Un', onClick: () => {} },
      { label: 'Marquer…', submenu: [{ label: 'Comme envoyé', onClick: () => {} }, { label: 'Comme non envoyé', onClick: () => {} }] },
    ])
    const tabbable = () => screen.getAllByRole('menuitem').filter((e) => e.tabIndex === 0).map((e) => e.textContent)
    expect(tabbable()).toEqual(['Un'])
    await userEvent.keyboard('{ArrowDown}{ArrowRight}{ArrowDown}')
    expect(tabbable()).toEqual(['Marquer…', 'Comme non envoyé'])
    await userEvent.keyboard('{ArrowLeft}{ArrowUp}')
    expect(tabbable()).toEqual(['Un'])
  })

  it('closes with Escape', async () => {
    const onClose = show([{ label: 'Un', onClick: () => {} }])
    await userEvent.keyboard('{Escape}')
    expect(onClose).toHaveBeenCalledTimes(1)
  })
})

describe('a menu higher than the window', () => {
  // A window of 800×600 and items of 28 px, one under the other; a list is drawn 200 px wide, and 14 px wider
  // while it makes room for its scroll bar (the style sheet's padding, which the test's page does not load).
  const ITEM = 28
  function layOut() {
    vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(800)
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(600)
    const menu = (e: HTMLElement) => e.getAttribute('role') === 'menu'
    const content = (e: HTMLElement) => e.querySelectorAll(':scope > li').length * ITEM
    const room = (e: HTMLElement) => Math.min(content(e), 600 - 12)
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return menu(this) ? content(this) : ITEM
    })
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return menu(this) ? room(this) : ITEM
    })
    vi.spyOn(HTMLElement.prototype, 'offsetTop', 'get').mockImplementation(function (this: HTMLElement) {
      return Number(this.dataset.index ?? 0) * ITEM
    })
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(ITEM)
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      if (!menu(this)) return { width: 0, height: ITEM, top: 0, right: 0, bottom: 0, left: 0 } as DOMRect
      return { width: this.classList.contains('popup-menu-scrolls') ? 214 : 200, height: room(this) } as DOMRect
    })
  }
  const fields = (count: number) => Array.from({ length: count }, (_, i) => ({ label: `Champ ${i + 1}`, onClick: () => {} }))

  it.each([
    ['fits in the window: no room for a scroll bar', 10, '594px', '300px', false],
    ['is higher than the window: it scrolls, and is placed with the room of its scroll bar', 40, '580px', '6px', true],
  ])('a list that %s', (_, count, left, top, scrolls) => {
    layOut()
    show(fields(count), 790, 300)
    const menu = screen.getByRole('menu')
    expect([menu.style.left, menu.style.top]).toEqual([left, top])
    expect(menu.classList.contains('popup-menu-scrolls')).toBe(scrolls)
  })

  it('scrolls the item that the keys move to into view, and no further than needed', async () => {
    layOut()
    show(fields(40))
    const menu = screen.getByRole('menu')
    const shown = () => [menu.scrollTop, document.activeElement?.textContent]
    expect(shown()).toEqual([0, 'Champ 1'])
    await userEvent.keyboard('{ArrowUp}')
    expect(shown()).toEqual([40 * ITEM - 588, 'Champ 40'])
    await userEvent.keyboard('{Home}')
    expect(shown()).toEqual([0, 'Champ 1'])
    await userEvent.keyboard('{ArrowDown}'.repeat(21))
    expect(shown()).toEqual([22 * ITEM - 588, 'Champ 22'])
    await userEvent.keyboard('{ArrowUp}'.repeat(2))
    expect(shown()).toEqual([22 * ITEM - 588, 'Champ 20'])
    await userEvent.keyboard('{End}{ArrowDown}')
    expect(shown()).toEqual([0, 'Champ 1'])
  })

  it('keeps a submenu beside its item while the list scrolls', async () => {
    layOut()
    const items: PopupItem[] = [...fields(39), { label: 'Marquer…', submenu: [{ label: 'Comme envoyé', onClick: () => {} }] }]
    show(items)
    const item = screen.getByRole('menuitem', { name: /Marquer/ })
    let top = 560
    vi.spyOn(item, 'getBoundingClientRect').mockImplementation(() => ({ right: 206, top, width: 200, height: ITEM }) as DOMRect)
    await userEvent.keyboard('{End}{ArrowRight}')
    const sub = () => screen.getAllByRole('menu')[1]
    expect(document.activeElement?.textContent).toBe('Comme envoyé')
    expect(sub().style.top).toBe('560px')
    top = 300
    fireEvent.scroll(screen.getAllByRole('menu')[0])
    await waitFor(() => expect(sub().style.top).toBe('300px'))
  })
})

describe('the focus once the menu is closed', () => {
  // A toolbar button that opens the menu, and a text field that one of its items moves the focus to.
  function Host() {
    const [open, setOpen] = useState(false)
    const field = useRef<HTMLInputElement>(null)
    return (
      <div>
        <button type="button" onClick={() => setOpen(true)}>Champs</button>
        <input aria-label="Texte" ref={field} />
        {open && (
          <PopupMenu
            items={[{ label: 'Rien', onClick: () => {} }, { label: 'Vers le texte', onClick: () => field.current?.focus() }]}
            x={0}
            y={0}
            onClose={() => setOpen(false)}
          />
        )}
      </div>
    )
  }

  it.each([
    ['Escape', '{Escape}', 'Champs'],
    ['Enter on an item that leaves the focus alone', '{Enter}', 'Champs'],
    ['Enter on an item that moves the focus itself', '{ArrowDown}{Enter}', 'Texte'],
  ])('%s: the focus goes back to where it was, unless the item moved it', async (_, keys, name) => {
    render(<Host />)
    screen.getByRole('button', { name: 'Champs' }).focus()
    await userEvent.keyboard('{Enter}')
    await waitFor(() => expect(document.activeElement?.textContent).toBe('Rien'))
    await userEvent.keyboard(keys)
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull())
    const target = name === 'Texte' ? screen.getByRole('textbox', { name }) : screen.getByRole('button', { name })
    expect(document.activeElement).toBe(target)
  })
})
