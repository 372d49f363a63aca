// After a change that took away the focused control (a row gone, a button disabled), the focus goes back to
// the window that holds `inside`, so that the keyboard (Escape, Tab) still reaches it.
export function keepFocusIn(inside: Element | null): void {
  const box = inside?.closest<HTMLElement>('[role=dialog]')
  if (box && !box.contains(document.activeElement)) box.focus()
}
