import { fireEvent, render, screen } from '@testing-library/preact'
import { describe, expect, it } from 'vitest'
import { NumberField, readWhole } from './NumberField'

describe('a whole-number field', () => {
  it.each([
    [' 1 500 ', 1500],
    ['2,6', 3],
    ['0', 1],
    ['-4', 1],
    ['', null],
    ['douze', null],
  ])('reads %o as %o', (text, value) => {
    expect(readWhole(text)).toBe(value)
  })

  it('commits on leaving only a new value, and Escape puts the previous one back', () => {
    const commits: number[] = []
    render(<NumberField label="Taille des tranches" value={1000} onCommit={(v) => commits.push(v)} />)
    const field = screen.getByRole('textbox', { name: 'Taille des tranches' }) as HTMLInputElement
    const type = (text: string, key?: string) => {
      fireEvent.focus(field)
      fireEvent.input(field, { target: { value: text } })
      if (key) fireEvent.keyDown(field, { key })
      fireEvent.blur(field)
    }
    type('1000')
    type('abc')
    expect(field.value).toBe('1000')
    type('250', 'Escape')
    expect(field.value).toBe('1000')
    type('250')
    expect(commits).toEqual([250])
  })
})
