// A short text area with a button that inserts a merge field ("{{name}}") at the caret, or in place of the
// selection. The button never takes the focus from the text area, so its caret and selection stay where the
// user left them; after the insertion the caret stands just after the field.
import { Braces } from 'lucide-preact'
import { useRef, useState } from 'preact/hooks'
import { translateText } from '../i18n'
import { PopupMenu } from './PopupMenu'
import './MergeTextBox.css'

export interface MergeTextBoxProps {
  value: string
  fields: string[]
  onChange: (text: string) => void
  placeholder?: string
  label?: string
}

/** The text with `piece` in place of [start, end) (at the end without a position), and where the caret goes
 * after it. */
export function insertText(text: string, piece: string, start: number | null, end: number | null): { text: string; caret: number } {
  const from = start ?? text.length
  const to = end ?? from
  return { text: text.slice(0, from) + piece + text.slice(to), caret: from + piece.length }
}

/** The text with "{{name}}" in place of [start, end), and where the caret goes after it. */
export function insertField(text: string, name: string, start: number | null, end: number | null): { text: string; caret: number } {
  return insertText(text, `{{${name}}}`, start, end)
}

export function MergeTextBox({ value, fields, onChange, placeholder, label }: MergeTextBoxProps) {
  const area = useRef<HTMLTextAreaElement>(null)
  const button = useRef<HTMLButtonElement>(null)
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null)
  const insertLabel = translateText('Insérer un champ de personnalisation')

  const choose = (name: string) => {
    const el = area.current
    const start = el && typeof el.selectionStart === 'number' ? el.selectionStart : null
    const end = el && typeof el.selectionEnd === 'number' ? el.selectionEnd : null
    const next = insertField(el?.value ?? value, name, start, end)
    onChange(next.text)
    requestAnimationFrame(() => {
      if (!area.current) return
      area.current.focus()
      area.current.setSelectionRange(next.caret, next.caret)
    })
  }

  return (
    <div class="merge-text-box">
      <textarea
        ref={area}
        rows={2}
        spellcheck={false}
        value={value}
        placeholder={placeholder}
        aria-label={label ?? placeholder}
        onInput={(e) => onChange((e.target as HTMLTextAreaElement).value)}
      />
      <button
        ref={button}
        type="button"
        class="icon-btn merge-insert"
        title={insertLabel}
        aria-label={insertLabel}
        aria-haspopup="menu"
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => {
          const r = button.current!.getBoundingClientRect()
          setMenu({ x: r.left, y: r.bottom + 2 })
        }}
      >
        <Braces size={16} aria-hidden="true" />
      </button>
      {menu && (
        <PopupMenu
          x={menu.x}
          y={menu.y}
          onClose={() => setMenu(null)}
          items={fields.map((name) => ({ label: name, onClick: () => choose(name) }))}
        />
      )}
    </div>
  )
}
