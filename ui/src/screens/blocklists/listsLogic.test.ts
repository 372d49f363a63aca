import { describe, expect, it } from 'vitest'
import {
  addedMessage, countRecognisedNumbers, drawnRows, isMassRemoval, pagesFor, pressRow, progressView, type Selection,
} from './listsLogic'

describe('the numbers a typed text holds', () => {
  it.each([
    ['a date, a semicolon and a ten-digit number', '2024-05-31;0612345678', 1],
    ['a piece holding a time', '10:45 0612345678', 0],
    ['six digits', '061234', 0],
    ['eight digits', '06123456', 1],
    ['numbers on lines, by semicolons, commas and tabs', '06 12 34 56 78\r\n+32 470 12 34 56;0698765432,0611111111\t0622222222', 5],
    ['quoted dates of every written form', '"31/05/24" 0612345678\n31.05.2024\n2024/5/31T10\n"2024-05-31"', 0],
    ['a number that begins like a date but goes on', '2024.05.31123', 1],
    ['blank lines and separators only', '\n\n;;,\t', 0],
  ])('%s', (_, text, n) => {
    expect(countRecognisedNumbers(text)).toBe(n)
  })
})

describe('a mass removal', () => {
  it.each([
    [10, 10, true],
    [11, 50_000, true],
    [10, 50_000, false],
    [1, 1, true],
    [3, 2, true],
  ])('%i selected in a list of %i: %s', (selected, count, mass) => {
    expect(isMassRemoval(selected, count)).toBe(mass)
  })
})

describe('the rows drawn and the pages asked for', () => {
  it.each([
    ['the top of a long list', 0, 400, 50_000, { first: 0, end: 27 }, [0]],
    ['the middle of a page', 24_000, 400, 50_000, { first: 990, end: 1027 }, [4, 5]],
    ['a short list', 0, 400, 5, { first: 0, end: 5 }, [0]],
    ['the end of the list', 1_199_600, 400, 50_000, { first: 49_973, end: 50_000 }, [249]],
    ['an empty list', 0, 400, 0, { first: 0, end: 0 }, [0]],
  ])('%s', (_, scroll, height, total, rows, pages) => {
    const drawn = drawnRows(scroll, height, total)
    expect(drawn).toEqual(rows)
    expect(pagesFor(drawn.first, drawn.end)).toEqual(pages)
  })
})

describe('a press on a row', () => {
  const loaded = new Map([0, 1, 2, 3, 250, 251].map((i) => [i, `n${i}`]))
  const at = (i: number) => loaded.get(i)
  const none: Selection = { chosen: new Set(), anchor: null }
  const keys = (k: Partial<{ ctrl: boolean; shift: boolean }> = {}) => ({ ctrl: false, shift: false, ...k })

  it('selects only that row, or toggles it with Ctrl, the anchor following', () => {
    let s = pressRow(none, 1, 'n1', keys(), at)
    s = pressRow(s, 3, 'n3', keys({ ctrl: true }), at)
    expect([[...s.chosen], s.anchor]).toEqual([['n1', 'n3'], 3])
    s = pressRow(s, 1, 'n1', keys({ ctrl: true }), at)
    expect([[...s.chosen], s.anchor]).toEqual([['n3'], 1])
    s = pressRow(s, 2, 'n2', keys(), at)
    expect([[...s.chosen], s.anchor]).toEqual([['n2'], 2])
  })

  it('with Shift adds the loaded rows in between only, the anchor staying', () => {
    const s = pressRow({ chosen: new Set(['n1']), anchor: 1 }, 251, 'n251', keys({ shift: true }), at)
    expect([[...s.chosen].sort(), s.anchor]).toEqual([['n1', 'n2', 'n250', 'n251', 'n3'], 1])
    const back = pressRow({ chosen: new Set(), anchor: 3 }, 0, 'n0', keys({ shift: true }), at)
    expect([...back.chosen].sort()).toEqual(['n0', 'n1', 'n2', 'n3'])
  })

  it('with Shift and no anchor acts as a plain press', () => {
    expect(pressRow(none, 2, 'n2', keys({ shift: true }), at)).toEqual({ chosen: new Set(['n2']), anchor: 2 })
  })
})

describe('the progress line', () => {
  it.each([
    [{ op: 'add', kind: 'blacklist', phase: 'write', done: 50, total: 200 }, 'Ajout des numéros…', 25, '50 / 200 numéros'],
    [{ op: 'remove', kind: 'bouncelist', phase: 'write', done: 1, total: 3 }, 'Retrait des numéros…', 33, '1 / 3 numéros'],
    [{ op: 'remove', kind: 'blacklist', phase: 'backup', done: 5, total: 10 }, 'Copie de sécurité des entrées…', null, null],
    [{ op: 'sync', kind: 'bouncelist', phase: 'download', done: 0, total: 0 }, 'Lecture de la liste NPAI sur le serveur…', null, null],
    [{ op: 'sync', kind: 'blacklist', phase: 'store', done: 2_500, total: 2_400 }, 'Enregistrement de la liste des désabonnés…', 100, '2\u202f500 / 2\u202f400 numéros'],
    [{ op: 'export', kind: 'blacklist', phase: 'export', done: 0, total: 1 }, 'Export…', 0, '0 / 1 numéro'],
    [{ op: 'sync', kind: 'blacklist', phase: 'store', done: 0, total: 0 }, 'Enregistrement de la liste des désabonnés…', null, null],
  ] as const)('%o', (progress, step, percent, count) => {
    expect(progressView(progress, 'Synchronisation…')).toEqual({ step, percent, count })
  })

  it('is the busy label before the native side reports a step', () => {
    expect(progressView(null, 'Retrait…')).toEqual({ step: 'Retrait…', percent: null, count: null })
  })
})

describe('the message of an addition', () => {
  it.each([
    ['blacklist', 3, [], { text: '3 numéros ajoutés aux désabonnés.', long: false }],
    ['bouncelist', 1, ['abc'], { text: '1 numéro ajouté à la liste NPAI. 1 numéro illisible, ignoré : abc.', long: true }],
    [
      'blacklist', 0, ['a', 'b', 'c', 'd', 'e', 'f'],
      { text: '0 numéro ajouté aux désabonnés. 6 numéros illisibles, ignorés : a, b, c, d, e….', long: true },
    ],
  ] as const)('%s, %i added, %o unreadable', (kind, count, rejected, message) => {
    expect(addedMessage(kind, count, [...rejected])).toEqual(message)
  })
})
