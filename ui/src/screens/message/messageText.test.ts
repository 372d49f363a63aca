import { describe, expect, it } from 'vitest'
import type { Message } from '../../model/message'
import { docInfo } from '../../test/fixtures'
import { replaceSubstitutions, sameMessage, storedForm } from './messageText'

const message = (fields: Partial<Message> = {}): Message => ({ ...docInfo().message, ...fields })

describe('the stored form of a message', () => {
  it.each<[string, Partial<Message>, Partial<Message>]>([
    ['a sender is trimmed of every Unicode blank', { sender: '\u00a0 ATELIER\u202f' }, { sender: 'ATELIER' }],
    ['a blank sender is none', { sender: ' \t', allowReply: true }, { sender: null, allowReply: true }],
    ['a sender forbids replies', { sender: 'ATELIER', allowReply: true }, { sender: 'ATELIER', allowReply: false }],
    ['CR LF and lone CR become LF', { text: 'a\r\nb\rc\n' }, { text: 'a\nb\nc\n' }],
    ['a byte-order mark is not a blank', { sender: '\ufeffX' }, { sender: '\ufeffX' }],
  ])('%s', (_case, given, expected) => {
    expect(storedForm(message(given))).toEqual(message(expected))
  })

  it('compares every field', () => {
    const base = message({ sender: 'A', text: 't' })
    expect(sameMessage(base, { ...base })).toBe(true)
    for (const change of [{ sender: 'B' }, { text: 'u' }, { encoding: 'gsm' }, { strategy: 'notification' }, { allowReply: true }, { vocalization: true }] as Partial<Message>[])
      expect(sameMessage(base, { ...base, ...change })).toBe(false)
  })
})

describe('the automatic replacement', () => {
  it('replaces whole characters outside the merge fields only', () => {
    const pairs: Array<[string, string]> = [['â', 'a'], ['’', "'"]]
    expect(replaceSubstitutions('â’😀 {{âge’}} â', pairs)).toBe("a'😀 {{âge’}} a")
  })
})
