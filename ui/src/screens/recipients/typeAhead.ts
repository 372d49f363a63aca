// The keys typed while a new row is on its way: the page starts the buffer before it asks for the row, since
// the row's editor can only be drawn after the answer. While it runs, it catches every plain key press before
// any other handler: characters, Backspace (over a character), Tab and Shift+Tab (moves to the next or the
// previous cell) and Enter (a move down). The editor that takes the focus drains it.
export type Move = 'next' | 'previous' | 'down'
type Entry = { char: string } | { move: Move }

export interface Drained {
  text: string
  move: Move | null
}

export const KEEP_AFTER_CELL_MOVE_MS = 1_500

export class TypeAhead {
  private entries: Entry[] = []
  private active = false
  private timer: ReturnType<typeof setTimeout> | null = null
  private readonly onKey = (e: KeyboardEvent) => this.catchKey(e)

  get running(): boolean {
    return this.active
  }

  start(): void {
    this.clearTimer()
    this.entries = []
    if (!this.active) document.addEventListener('keydown', this.onKey, true)
    this.active = true
  }

  stop(): void {
    this.clearTimer()
    this.entries = []
    if (this.active) document.removeEventListener('keydown', this.onKey, true)
    this.active = false
  }

  /** The characters up to the first move, and that move; what follows stays for the next editor. A move down
   * stops the buffer; a move to another cell keeps it for a moment, so that keys typed while the next editor
   * is drawn reach it; no move stops it. */
  drain(): Drained {
    if (!this.active) return { text: '', move: null }
    let text = ''
    let move: Move | null = null
    while (this.entries.length > 0) {
      const e = this.entries.shift()!
      if ('move' in e) {
        move = e.move
        break
      }
      text += e.char
    }
    if (move === 'next' || move === 'previous') {
      this.clearTimer()
      this.timer = setTimeout(() => this.stop(), KEEP_AFTER_CELL_MOVE_MS)
    } else {
      this.stop()
    }
    return { text, move }
  }

  private catchKey(e: KeyboardEvent): void {
    if (e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return
    if (e.key.length === 1) this.entries.push({ char: e.key })
    else if (e.key === 'Backspace') {
      const last = this.entries.at(-1)
      if (last && 'char' in last) this.entries.pop()
    } else if (e.key === 'Tab') this.entries.push({ move: e.shiftKey ? 'previous' : 'next' })
    else if (e.key === 'Enter') this.entries.push({ move: 'down' })
    else return
    e.preventDefault()
    e.stopImmediatePropagation()
  }

  private clearTimer(): void {
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
  }
}
