// The emoji picker of the Message page, shown at a point of the window: a row of tabs (the recent emojis first
// when there are some, then the eight sets), a scrolling area with one section a set, and the hint on what an
// emoji costs. A tab scrolls its section to the top; scrolling marks the tab of the section at the top. Picking
// an emoji puts it first in the recent list and hands it over; the emoji buttons never take the focus from the
// message text. A press outside the picker or Escape closes it.
import { Clock } from 'lucide-preact'
import { useId, useLayoutEffect, useRef, useState } from 'preact/hooks'
import { placeInside } from '../../components/PopupMenu'
import { useDismiss } from '../../components/useDismiss'
import { markForTranslation, translateText } from '../../i18n'
import { EMOJI_SETS, readRecentEmojis, rememberEmoji, type EmojiSet } from './emojiSets'

export const RECENT_SET = markForTranslation('Récents')

/** A section counts as reached once its top is within this many pixels below the area's scroll position. */
const REACHED_PX = 8

export interface EmojiPickerProps {
  x: number
  y: number
  /** The focus goes to the first tab (the picker was opened from the keyboard). */
  focusInside?: boolean
  onPick: (emoji: string) => void
  onClose: () => void
}

export function EmojiPicker({ x, y, focusInside, onPick, onClose }: EmojiPickerProps) {
  const [sets] = useState<EmojiSet[]>(() => {
    const recent = readRecentEmojis()
    return recent.length > 0 ? [{ name: RECENT_SET, emojis: recent }, ...EMOJI_SETS] : EMOJI_SETS
  })
  const [selected, setSelected] = useState(0)
  const [at, setAt] = useState({ x, y })
  const root = useRef<HTMLDivElement>(null)
  const area = useRef<HTMLDivElement>(null)
  const ids = useId()

  useLayoutEffect(() => {
    const r = root.current!.getBoundingClientRect()
    setAt(placeInside(x, y, r.width, r.height))
    if (focusInside) root.current!.querySelector<HTMLElement>('[role=tab]')?.focus()
  }, [])

  useDismiss((target) => !!root.current?.contains(target), onClose)

  const sectionTop = (i: number) => {
    const section = area.current?.querySelector<HTMLElement>(`[data-set="${i}"]`)
    return section ? section.offsetTop - area.current!.offsetTop : 0
  }

  const goTo = (i: number) => {
    setSelected(i)
    area.current?.scrollTo?.({ top: sectionTop(i), behavior: 'smooth' })
  }

  const onScroll = () => {
    const top = area.current?.scrollTop ?? 0
    let reached = 0
    sets.forEach((_, i) => {
      if (sectionTop(i) <= top + REACHED_PX) reached = i
    })
    setSelected(reached)
  }

  const pick = (emoji: string) => {
    rememberEmoji(emoji)
    onPick(emoji)
  }

  return (
    <div
      ref={root}
      class="emoji-picker"
      role="dialog"
      aria-label={translateText('Emojis')}
      style={{ left: `${at.x}px`, top: `${at.y}px` }}
    >
      <div class="emoji-tabs" role="tablist" aria-label={translateText('Catégories')}>
        {sets.map((set, i) => (
          <button
            key={set.name}
            type="button"
            role="tab"
            class="emoji-tab"
            aria-selected={selected === i}
            aria-controls={`${ids}-${i}`}
            aria-label={translateText(set.name)}
            title={translateText(set.name)}
            tabIndex={selected === i ? 0 : -1}
            onClick={() => goTo(i)}
            onKeyDown={(e) => {
              const step = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0
              if (!step) return
              e.preventDefault()
              const next = (i + step + sets.length) % sets.length
              goTo(next)
              root.current?.querySelectorAll<HTMLElement>('[role=tab]')[next]?.focus()
            }}
          >
            <span aria-hidden="true">{set.name === RECENT_SET && i === 0 ? <Clock size={16} /> : set.emojis[0]}</span>
          </button>
        ))}
      </div>
      <div ref={area} class="emoji-area" onScroll={onScroll}>
        {sets.map((set, i) => (
          <section key={set.name} id={`${ids}-${i}`} data-set={i} aria-labelledby={`${ids}-${i}-h`}>
            <h3 id={`${ids}-${i}-h`} class="emoji-heading">{translateText(set.name)}</h3>
            <div class="emoji-grid">
              {set.emojis.map((emoji) => (
                <button
                  key={emoji}
                  type="button"
                  class="emoji-button"
                  aria-label={translateText('Insérer {emoji}', { emoji })}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => pick(emoji)}
                >
                  {emoji}
                </button>
              ))}
            </div>
          </section>
        ))}
      </div>
      <p class="emoji-hint">{translateText('Un emoji réduit la place : 70 caractères par SMS au lieu de 160, et il en compte 2.')}</p>
    </div>
  )
}
