// The keyboard focus after a step that took it away (a dialog closed while its opener was disabled, a button
// disabled by its own action, a screen replaced): it goes to the next thing the user does there.

const TRIES = 40
const PAUSE_MS = 25

/** True when no control holds the focus: the page's body, nothing, or an element gone or disabled. */
function focusLost(): boolean {
  const active = document.activeElement as (HTMLElement & { disabled?: boolean }) | null
  return !active || active === document.body || !active.isConnected || active.disabled === true
}

/** Gives the focus to what `find` returns as soon as it can take it (drawn and enabled), trying for about a
 *  second while the page settles; nothing once another control holds the focus. With `replace`, the focus is
 *  taken from wherever it is (a closing dialog giving it back to its opener) and kept until it stays there. */
export function focusWhenReady(find: () => HTMLElement | null | undefined, options: { replace?: boolean } = {}): void {
  let tries = 0
  let held = false
  const attempt = () => {
    const target = find()
    if (target && document.activeElement === target) {
      if (!options.replace || held) return
      held = true
    } else if (options.replace || focusLost()) {
      held = false
      if (target && target.isConnected && !(target as HTMLButtonElement).disabled) target.focus()
    } else return
    if (++tries < TRIES) setTimeout(attempt, PAUSE_MS)
  }
  setTimeout(attempt, 0)
}

const CONTROLS =
  'button:not([disabled]), a[href], input:not([disabled]):not([type=hidden]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])'

/** The first control inside `box` that the keyboard reaches, or null. */
export function firstControlIn(box: Element | null | undefined): HTMLElement | null {
  return box?.querySelector<HTMLElement>(CONTROLS) ?? null
}
