import { fireEvent, render, screen } from '@testing-library/preact'
import { memo } from 'preact/compat'
import { useState } from 'preact/hooks'
import { afterEach, describe, expect, it } from 'vitest'
import {
  fillPlaceholders, flagOf, formatNumber, formatPercent, formatPhone, formatReplies, initialLanguage,
  isEnglishLocale, pluralText, renderWithSlots, setLanguage, translateText, translateTextInContext,
} from './index'
import {
  formatTime, fromLocalInput, isBeforeToday, isWithinDays, parseApiDate, quietHourZones, setUserTimeZone,
  toOffsetIso, wallClockToInstant,
} from './dates'
import { highlightName } from './labels'

afterEach(() => {
  setLanguage('fr')
  setUserTimeZone(null)
})

describe('language', () => {
  it('reads English as a whole word only', () => {
    for (const tag of ['en', 'EN-gb', 'en_US']) expect(isEnglishLocale(tag)).toBe(true)
    for (const tag of ['eng', 'fr-FR', '', undefined]) expect(isEnglishLocale(tag)).toBe(false)
  })
  it('prefers the stored choice to the browser language', () => {
    localStorage.setItem('plumet.locale', 'fr')
    expect(initialLanguage('en-US')).toBe('fr')
    localStorage.setItem('plumet.locale', 'xx')
    expect(initialLanguage('en-US')).toBe('en')
    localStorage.removeItem('plumet.locale')
  })
})

describe('translation', () => {
  it('looks texts up in the shared table in English only', () => {
    expect(translateText('Remis')).toBe('Remis')
    setLanguage('en')
    expect(translateText('Remis')).toBe('Delivered')
    expect(translateText('Pas dans la table')).toBe('Pas dans la table')
    expect(translateTextInContext('pluriel', '{replies} ({n} pers.)', { replies: 3, n: 2 })).toBe('3 (2 people)')
  })
  it('gives e-mail a non-breaking hyphen in sentences only', () => {
    expect(translateText('Votre e-mail {x}', { x: 'a' })).toBe('Votre e\u2011mail a')
    expect(translateText('E-mail')).toBe('E-mail')
  })
  it('fills the placeholders that have a value', () => {
    expect(fillPlaceholders('{a} {b} {c} {1x}', { a: 1, b: null })).toBe('1  {c} {1x}')
  })
  it('chooses plurals by language', () => {
    const p = () => [0, 1, -1, 1.5, 2].map((n) => pluralText(n, 'un', 'plusieurs {n}'))
    expect(p()).toEqual(['un', 'un', 'un', 'un', 'plusieurs 2'])
    setLanguage('en')
    expect(p()).toEqual(['plusieurs 0', 'un', 'un', 'plusieurs 1.5', 'plusieurs 2'])
    expect(formatReplies(4, 1)).toBe('4 (1 person)')
    expect(formatReplies(1234, 3)).toBe('1,234 (3 people)')
  })
  it('formats numbers by locale', () => {
    expect(formatNumber(1234567.5)).toBe('1\u202f234\u202f567,5')
    expect(formatPercent(1, 3)).toBe('33,3\u00a0%')
    expect(formatPercent(5, 0)).toBe('0\u00a0%')
    setLanguage('en')
    expect(formatNumber(1234567.5)).toBe('1,234,567.5')
  })
  it('puts elements in named slots', () => {
    const parts = renderWithSlots('Voir {link} ou {other}', { link: 'L' })
    expect(parts[0]).toBe('Voir ')
    expect(parts[2]).toBe(' ou {other}')
  })
})

describe('a change of language', () => {
  // A label that never gets new properties: only its own reading of the language can draw it again.
  const Label = memo(() => <span>{translateText('Remis')}</span>)
  function Counter() {
    const [n, setN] = useState(1)
    return (
      <details open>
        <summary>{pluralText(n, 'Campagne reçue', '{n} campagnes reçues')}</summary>
        <button onClick={() => setN(n + 1000)}>+</button>
        <input aria-label="note" />
        <Label />
      </details>
    )
  }

  it('draws the texts again and keeps the state of the components', async () => {
    render(<Counter />)
    fireEvent.click(screen.getByText('+'))
    // The matcher compares with the text whose spaces (the narrow one of the digit groups too) are collapsed.
    await screen.findByText('1 001 campagnes reçues')
    const input = screen.getByLabelText('note') as HTMLInputElement
    input.value = 'à garder'
    const details = screen.getByRole('group')
    setLanguage('en')
    await screen.findByText('1,001 campaigns received')
    expect(screen.getByText('Delivered')).toBeTruthy()
    expect(screen.getByLabelText('note')).toBe(input)
    expect(input.value).toBe('à garder')
    expect(screen.getByRole('group')).toBe(details)
    expect(details.hasAttribute('open')).toBe(true)
  })
})

describe('shared formatters', () => {
  it('groups French numbers only', () => {
    expect(formatPhone('33612345678')).toBe('+33 6 12 34 56 78')
    expect(formatPhone('3361234567')).toBe('+3361234567')
    expect(formatPhone('4915112345678')).toBe('+4915112345678')
    expect(formatPhone('')).toBe('')
    expect(formatPhone('+33612345678')).toBe('+33 6 12 34 56 78')
    expect(formatPhone('+4915112345678')).toBe('+4915112345678')
  })
  it('makes flags of two capitals', () => {
    expect(flagOf('FR')).toBe('\u{1F1EB}\u{1F1F7}')
    expect(flagOf('fr')).toBe('')
    expect(flagOf('FRA')).toBe('')
  })
  it('names highlight codes', () => {
    expect(highlightName(9)).toBe('Bleu foncé')
    expect(highlightName(9, { '9': 'VIP' })).toBe('VIP')
    expect(highlightName(11)).toBeNull()
  })
})

describe('dates', () => {
  it('reads zone-less web-API dates as Paris time', () => {
    expect(parseApiDate('2024-07-01 10:00')?.toISOString()).toBe('2024-07-01T08:00:00.000Z')
    expect(parseApiDate('2024-01-15T10:00:30')?.toISOString()).toBe('2024-01-15T09:00:30.000Z')
    expect(parseApiDate('2024-07-01T10:00:00Z')?.toISOString()).toBe('2024-07-01T10:00:00.000Z')
    expect(parseApiDate('')).toBeNull()
    expect(parseApiDate('demain')).toBeNull()
  })
  it('gives an instant for wall-clock times that do not exist or occur twice', () => {
    const gap = parseApiDate('2024-03-31 02:30')
    expect(gap && !Number.isNaN(gap.getTime())).toBe(true)
    const twice = parseApiDate('2024-10-27 02:30')!.toISOString()
    expect(['2024-10-27T00:30:00.000Z', '2024-10-27T01:30:00.000Z']).toContain(twice)
    expect(wallClockToInstant(2024, 7, 1, 12, 0, 0, 'America/Cayenne').toISOString()).toBe('2024-07-01T15:00:00.000Z')
  })
  it('compares calendar days', () => {
    expect(isWithinDays('2024-03-01', 30, '2024-03-01')).toBe(true)
    expect(isWithinDays('2024-03-31 23:00', 30, '2024-03-01')).toBe(true)
    expect(isWithinDays('2024-04-01', 30, '2024-03-01')).toBe(false)
    expect(isBeforeToday('2024-02-29', '2024-03-01')).toBe(true)
    expect(isBeforeToday('hier', '2024-03-01')).toBe(false)
  })
  it('works in the user zone', () => {
    setUserTimeZone('Pacific/Noumea')
    const instant = fromLocalInput('2024-07-01T09:30')!
    expect(instant.toISOString()).toBe('2024-06-30T22:30:00.000Z')
    expect(toOffsetIso(instant)).toBe('2024-07-01T09:30:00+11:00')
    expect(formatTime(instant)).toBe('09:30')
    setUserTimeZone('Not/AZone')
    expect(fromLocalInput('2024-07-01 09:30')).toBeNull()
  })
  it('lists the territories in quiet hours', () => {
    const at = (iso: string) => [...quietHourZones({ FR: 10, RE: 0, XX: 4 }, new Date(iso))].map((z) => z.label)
    expect(at('2024-07-01T05:59:00Z')).toEqual(['en métropole'])  // Monday 07:59 in Paris
    expect(at('2024-07-01T06:00:00Z')).toEqual([])
    expect(at('2024-07-01T19:00:00Z')).toEqual(['en métropole'])  // 21:00
    const sunday = [...quietHourZones({ FR: 1 }, new Date('2024-06-30T10:00:00Z'))][0]
    expect(sunday.time).toBe('dimanche 12:00')
  })
})
