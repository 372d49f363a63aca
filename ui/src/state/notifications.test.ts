import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  attachNotes, clearNotes, LONG_TOAST_MS, markNotesSeen, notes, notify, notifyError, setCampaignSource, toast,
  TOAST_MS, unreadCount,
} from './notifications'

const KEY = 'plumet.notes.T1'

beforeEach(() => {
  localStorage.clear()
  attachNotes('T1')
})
afterEach(() => {
  vi.useRealTimers()
  setCampaignSource(() => null)
})

describe('the notification list', () => {
  it('keeps the newest 100, newest first, numbered from the newest, and stores every change', () => {
    for (let i = 1; i <= 101; i++) notify(`n${i}`)
    expect(notes.value).toHaveLength(100)
    expect(notes.value[0]).toMatchObject({ id: 101, text: 'n101' })
    expect(notes.value.at(-1)!.text).toBe('n2')
    const stored = JSON.parse(localStorage.getItem(KEY)!)
    expect(stored).toHaveLength(100)
    expect(stored[0].text).toBe('n101')
    clearNotes()
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual([])
  })

  it.each([
    ['not a list', '{"a":1}', 0],
    ['unreadable', '[oops', 0],
    ['longer than 100', JSON.stringify(Array.from({ length: 130 }, (_, i) => ({ id: 130 - i, text: `x${i}` }))), 100],
  ])('reads a stored value that is %s', (_what, raw, length) => {
    localStorage.setItem('plumet.notes.T2', raw)
    attachNotes('T2')
    expect(notes.value).toHaveLength(length)
  })

  it('keeps each account apart', () => {
    notify('pour T1')
    attachNotes('T2')
    expect(notes.value).toEqual([])
    attachNotes('T1')
    expect(notes.value[0].text).toBe('pour T1')
  })

  it('records level, importance, the open campaign and the action', () => {
    setCampaignSource(() => 'A.plumet')
    notify('court')
    notify('long', true)
    notifyError('échec')
    notify('voir', false, { action: { label: 'Voir', fix: 'invalid' } })
    const [voir, echec, long, court] = notes.value
    expect(court).toMatchObject({ level: 'info', important: false, campaign: 'A.plumet', action: null })
    expect(long).toMatchObject({ level: 'info', important: true })
    expect(echec).toMatchObject({ level: 'error', important: true })
    expect(voir.action).toEqual({ label: 'Voir', fix: 'invalid' })
  })
})

describe('the unread marker', () => {
  it('counts important notifications made after the panel was last opened, and an error even when short', () => {
    vi.useFakeTimers()
    vi.setSystemTime(new Date('2026-12-01T10:00:00Z'))
    notify('info courte')
    notify('erreur courte', false, { level: 'error' })
    notify('long', true)
    expect(unreadCount.value).toBe(2)
    markNotesSeen()
    expect(unreadCount.value).toBe(0)
    expect(localStorage.getItem('plumet.notes.seen.T1')).toBe('2026-12-01T10:00:00.000Z')
    vi.setSystemTime(new Date('2026-12-01T10:00:01Z'))
    notifyError('nouvelle')
    expect(unreadCount.value).toBe(1)
  })
})

describe('the toast', () => {
  it.each([
    [false, TOAST_MS],
    [true, LONG_TOAST_MS],
  ])('when long is %s, stays %i ms; a new message restarts the time', (long, ms) => {
    vi.useFakeTimers()
    notify('premier', long)
    vi.advanceTimersByTime(ms - 100)
    notify('second', long)
    vi.advanceTimersByTime(ms - 100)
    expect(toast.value?.text).toBe('second')
    vi.advanceTimersByTime(100)
    expect(toast.value).toBeNull()
  })
})
