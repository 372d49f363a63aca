import { render, screen } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { useState } from 'preact/hooks'
import { afterEach, describe, expect, it } from 'vitest'
import { setLanguage } from '../../i18n'
import { PasteArea } from './PasteArea'
import { HISTORY_STEPS, PasteHistory } from './pasteHistory'

function Harness() {
  const [text, setText] = useState('')
  return <PasteArea value={text} onValue={setText} label="Collez vos données" />
}

const area = () => screen.getByRole('textbox', { name: 'Collez vos données' }) as HTMLTextAreaElement

afterEach(() => setLanguage('fr'))

describe('the paste area', () => {
  it.each([
    ['fr', '06 12 34 56 78\n+33 6 98 76 54 32 ; 07 11 22 33 44'],
    ['en', '06 12 34 56 78\n+33 6 98 76 54 32; 07 11 22 33 44'],
  ] as const)('shows sample numbers with the separator of the language (%s)', (lang, sample) => {
    setLanguage(lang)
    render(<Harness />)
    expect(area().placeholder).toBe(sample)
  })

  it('is focused, without wrapping, and undoes a run of typing in one step and a paste in another', async () => {
    const user = userEvent.setup()
    render(<Harness />)
    expect(document.activeElement).toBe(area())
    expect(area().getAttribute('wrap')).toBe('off')
    await user.type(area(), 'Nom')
    await user.paste('\t0612345678')
    expect(area().value).toBe('Nom\t0612345678')
    await user.keyboard('{Control>}z{/Control}')
    expect(area().value).toBe('Nom')
    await user.keyboard('{Control>}z{/Control}')
    expect(area().value).toBe('')
    await user.keyboard('{Control>}y{/Control}')
    expect(area().value).toBe('Nom')
    await user.keyboard('{Control>}{Shift>}z{/Shift}{/Control}')
    expect(area().value).toBe('Nom\t0612345678')
    expect([area().selectionStart, area().selectionEnd]).toEqual([14, 14])
  })

  it('keeps the selection a step was made from, and a new change forgets what could be redone', async () => {
    const user = userEvent.setup()
    render(<Harness />)
    await user.paste('0612345678')
    area().setSelectionRange(2, 6)
    await user.paste('99')
    expect(area().value).toBe('06995678')
    await user.keyboard('{Control>}z{/Control}')
    expect([area().value, area().selectionStart, area().selectionEnd]).toEqual(['0612345678', 2, 6])
    await user.paste('x')
    await user.keyboard('{Control>}y{/Control}')
    expect(area().value).toBe('06x5678')
  })
})

describe('the history', () => {
  const at = (text: string) => ({ text, start: text.length, end: text.length })

  it('starts a new step after a second without typing, and keeps the newest 100 steps', () => {
    const h = new PasteHistory()
    h.change(at(''), true, 0)
    h.change(at('a'), true, 500)
    h.change(at('ab'), true, 1_600)
    expect(h.undo(at('abc'))).toEqual(at('ab'))
    expect(h.undo(at('ab'))).toEqual(at(''))
    expect(h.undo(at(''))).toBeNull()

    const many = new PasteHistory()
    for (let i = 0; i <= HISTORY_STEPS; i++) many.change(at(String(i)), false, i)
    const undone: string[] = []
    for (let s = many.undo(at('end')); s; s = many.undo(s)) undone.push(s.text)
    expect(undone).toHaveLength(HISTORY_STEPS)
    expect(undone.at(-1)).toBe('1')
  })

  it('counts typing as one run only while it follows typing', () => {
    const h = new PasteHistory()
    h.change(at(''), true, 0)
    h.change(at('a'), false, 100)
    h.change(at('a\n'), true, 200)
    expect(h.undo(at('a\nb'))).toEqual(at('a\n'))
    expect(h.undo(at('a\n'))).toEqual(at('a'))
  })
})
