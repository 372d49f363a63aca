import { expect, it } from 'vitest'
import { emptyFinder, isFinderActive } from './view'

it('tells active finders', () => {
  expect(isFinderActive(null)).toBe(false)
  expect(isFinderActive(emptyFinder)).toBe(false)
  expect(isFinderActive({ ...emptyFinder, text: '  ' })).toBe(false)
  expect(isFinderActive({ ...emptyFinder, sent: false })).toBe(true)
})
