// The field where data is pasted: several lines, no wrapping and no spell checking, focused when shown, with
// an undo history of its own (Ctrl+Z, and Ctrl+Y or Ctrl+Shift+Z; Cmd on a Mac). A layer behind the field
// repeats its text and marks the selected range while the field has focus, following its scrolling, so that
// a selection stays in sight over long pasted text.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks'
import { markForTranslation, translateText } from '../../i18n'
import { PasteHistory, type PasteState } from './pasteHistory'

// Sample numbers, with the list separator of the language.
export const PASTE_PLACEHOLDER = markForTranslation('06 12 34 56 78\n+33 6 98 76 54 32 ; 07 11 22 33 44')

export interface PasteAreaProps {
  value: string
  onValue: (text: string) => void
  label: string
  disabled?: boolean
}

export function PasteArea({ value, onValue, label, disabled }: PasteAreaProps) {
  const field = useRef<HTMLTextAreaElement>(null)
  const layer = useRef<HTMLDivElement>(null)
  const [history] = useState(() => new PasteHistory())
  // The selection as it was before the change under way (taken at each key, pointer and selection event).
  const before = useRef<PasteState>({ text: value, start: value.length, end: value.length })
  const restore = useRef<PasteState | null>(null)
  const [focused, setFocused] = useState(false)
  const [selection, setSelection] = useState<[number, number]>([0, 0])

  const shown = useRef(value)
  shown.current = value
  // A selection event between a change and its input event says nothing of the state before the change.
  const remember = () => {
    const el = field.current
    if (!el) return
    setSelection([el.selectionStart, el.selectionEnd])
    if (el.value !== shown.current) return
    before.current = { text: el.value, start: el.selectionStart, end: el.selectionEnd }
  }

  useEffect(() => {
    field.current?.focus()
    const el = field.current
    if (!el) return
    el.addEventListener('beforeinput', remember)
    return () => el.removeEventListener('beforeinput', remember)
  }, [])

  // A state given back by undo or redo: its selection once the text is drawn.
  useLayoutEffect(() => {
    const el = field.current
    const step = restore.current
    if (!el || !step || el.value !== step.text) return
    restore.current = null
    el.setSelectionRange(step.start, step.end)
    remember()
  }, [value])

  const follow = () => {
    const el = field.current
    if (el && layer.current) layer.current.style.transform = `translate(${-el.scrollLeft}px, ${-el.scrollTop}px)`
  }

  const replay = (step: PasteState | null) => {
    if (!step) return
    restore.current = step
    onValue(step.text)
  }

  const onKeyDown = (e: KeyboardEvent) => {
    const key = e.key.toLowerCase()
    if ((e.ctrlKey || e.metaKey) && !e.altKey && (key === 'z' || key === 'y')) {
      e.preventDefault()
      e.stopPropagation()
      const el = field.current!
      const current = { text: el.value, start: el.selectionStart, end: el.selectionEnd }
      replay(key === 'z' && !e.shiftKey ? history.undo(current) : history.redo(current))
      return
    }
    remember()
  }

  const onInput = (e: Event) => {
    const el = e.currentTarget as HTMLTextAreaElement
    const typed = (e as InputEvent).inputType === 'insertText'
    const previous = before.current.text === value ? before.current : { text: value, start: value.length, end: value.length }
    history.change(previous, typed, Date.now())
    shown.current = el.value
    onValue(el.value)
    before.current = { text: el.value, start: el.selectionStart, end: el.selectionEnd }
    setSelection([el.selectionStart, el.selectionEnd])
  }

  const [start, end] = selection
  return (
    <div class="paste-area">
      <div class="paste-layer" aria-hidden="true">
        <div ref={layer} class="paste-layer-text">
          {focused && start < end && value.length >= end ? (
            <>
              {value.slice(0, start)}
              <mark>{value.slice(start, end)}</mark>
              {value.slice(end)}
            </>
          ) : (
            value
          )}
          {'\n'}
        </div>
      </div>
      <textarea
        ref={field}
        aria-label={label}
        value={value}
        wrap="off"
        spellcheck={false}
        disabled={disabled}
        placeholder={translateText(PASTE_PLACEHOLDER)}
        onInput={onInput}
        onKeyDown={onKeyDown}
        onKeyUp={remember}
        onMouseUp={remember}
        onSelect={remember}
        onScroll={follow}
        onFocus={() => {
          setFocused(true)
          remember()
        }}
        onBlur={() => setFocused(false)}
      />
    </div>
  )
}
