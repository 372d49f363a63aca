import { beforeEach, describe, expect, it } from 'vitest'
import { EMOJI_SETS, readRecentEmojis, rememberEmoji } from './emojiSets'

const KEY = 'plumet.recentEmojis'

beforeEach(() => localStorage.removeItem(KEY))

describe('the emoji sets', () => {
  it('hold their emojis, one entry with its variation selector', () => {
    expect(EMOJI_SETS.map((s) => [s.name, s.emojis.length])).toEqual([
      ['Smileys', 34], ['Gestes', 19], ['Symboles', 32], ['Fêtes', 23], ['Commerce', 26], ['Nourriture', 27],
      ['Nature et météo', 23], ['Voyages et loisirs', 25],
    ])
    expect(EMOJI_SETS[1].emojis[3]).toBe('✌\ufe0f')
  })
})

describe('the recent emojis', () => {
  it.each<[string, string | null, string[]]>([
    ['nothing stored', null, []],
    ['an unreadable value', '{oops', []],
    ['a value that is not a list', '{"a":1}', []],
    ['the text members only, the first 16', JSON.stringify([1, 'a', null, ...'bcdefghijklmnopqrs']), ['a', ...'bcdefghijklmnop']],
  ])('read %s', (_case, stored, expected) => {
    if (stored !== null) localStorage.setItem(KEY, stored)
    expect(readRecentEmojis()).toEqual(expected)
  })

  it('move a picked emoji to the front without doubling it, the 17th pushing the oldest out', () => {
    const sixteen = [...'ABCDEFGHIJKLMNOP']
    localStorage.setItem(KEY, JSON.stringify(sixteen))
    expect(rememberEmoji('H')).toEqual(['H', ...'ABCDEFGIJKLMNOP'])
    expect(rememberEmoji('😀')).toEqual(['😀', 'H', ...'ABCDEFGIJKLMNO'])
    expect(JSON.parse(localStorage.getItem(KEY)!)).toHaveLength(16)
  })
})
