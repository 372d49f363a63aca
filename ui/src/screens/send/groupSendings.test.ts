import { afterEach, describe, expect, it } from 'vitest'
import { setLanguage } from '../../i18n'
import type { SendingRecord } from '../../model/sending'
import { groupSendings } from './groupSendings'

const NOW = new Date('2026-06-10T12:00:00Z')
const PAST = '2026-06-09T08:00:00Z'
const SOON = '2026-06-11T08:00:00Z'
const LATER = '2026-06-12T08:00:00Z'

let nextId = 1
function batch(groupId: number, fields: Partial<SendingRecord> = {}): SendingRecord {
  return {
    id: nextId++,
    groupId,
    kind: 'real',
    campaignName: 'Relance',
    apiSendingId: null,
    status: 'sent',
    requestedAt: '2026-06-08T10:00:00Z',
    scheduledFor: null,
    nbRequested: 10,
    nbOk: 9,
    nbInvalid: 1,
    nbFiltered: 0,
    totalCost: 9,
    error: null,
    batchIndex: null,
    batchCount: null,
    statusesAt: null,
    ...fields,
  }
}

const scheduled = (at: string) => ({ status: 'scheduled', scheduledFor: at })

describe('the status word of a sending', () => {
  it.each<[string, Partial<SendingRecord>[], string, number]>([
    ['every batch cancelled', [{ status: 'cancelled' }, { status: 'cancelled' }], 'Annulé', 0],
    ['every batch pending', [{ status: 'pending' }], 'En cours', 0],
    ['every batch empty', [{ status: 'empty' }, { status: 'empty' }], "Rien d'accepté", 0],
    ['three batches all to come', [scheduled(SOON), scheduled(LATER), scheduled(LATER)], 'Planifié', 3],
    ['one of three gone, two to come', [{ status: 'sent', scheduledFor: PAST }, scheduled(SOON), scheduled(LATER)], 'En cours (2 à venir)', 2],
    ['a scheduled batch whose time is past', [scheduled(PAST), { status: 'sent' }], 'Envoyé', 0],
    ['a batch in error', [{ status: 'sent' }, { status: 'error', error: 'Crédit insuffisant.' }], 'Interrompu', 0],
    ['one batch cancelled, the others sent', [{ status: 'sent' }, { status: 'cancelled' }, { status: 'sent' }], 'Partiellement annulé', 0],
    ['everything sent', [{ status: 'sent' }, { status: 'sent' }], 'Envoyé', 0],
  ])('%s', (_, batches, status, upcoming) => {
    const [group] = groupSendings(batches.map((b) => batch(1, b)), NOW)
    expect(group).toMatchObject({ status, upcoming })
  })
})

describe('the count of batches to come', () => {
  afterEach(() => setLanguage('fr'))

  it.each([
    ['fr', 'En cours (1\u202f234 à venir)'],
    ['en', 'In progress (1,234 to come)'],
  ] as const)('is written with its digits grouped (%s)', (language, status) => {
    setLanguage(language)
    const batches = [{ status: 'sent', scheduledFor: PAST }, ...Array.from({ length: 1234 }, () => scheduled(SOON))]
    const [group] = groupSendings(batches.map((b) => batch(1, b)), NOW)
    expect(group.status).toBe(status)
  })
})

describe('grouping and summing', () => {
  it('keeps the batches of one group together, newest group first, batches by id', () => {
    const records = [batch(2, { id: 31 }), batch(1, { id: 10, kind: 'test' }), batch(2, { id: 30, campaignName: 'Soldes' })]
    const groups = groupSendings(records, NOW)
    expect(groups.map((g) => [g.id, g.batches.map((b) => b.id)])).toEqual([[2, [30, 31]], [1, [10]]])
    expect(groups[0]).toMatchObject({ campaignName: 'Soldes', kind: 'real' })
    expect(groups[1].kind).toBe('test')
  })

  it('leaves a cancelled batch out of the accepted count and the cost, not out of the requested count', () => {
    const [group] = groupSendings(
      [
        batch(1, { nbRequested: 100, nbOk: 98, nbFiltered: 2, nbInvalid: 0, totalCost: 98 }),
        batch(1, { status: 'cancelled', nbRequested: 100, nbOk: 100, nbFiltered: 0, nbInvalid: 0, totalCost: 100.5 }),
        batch(1, { nbRequested: 50, nbOk: 47, nbFiltered: 1, nbInvalid: 2, totalCost: 47.25 }),
      ],
      NOW,
    )
    expect(group).toMatchObject({ requested: 250, ok: 145, filtered: 3, invalid: 2, cost: 145.25, status: 'Partiellement annulé' })
  })

  it('takes the first and last planned departures in text order, skipping batches without one', () => {
    const [group] = groupSendings([batch(1, scheduled(LATER)), batch(1), batch(1, scheduled(SOON))], NOW)
    expect([group.firstAt, group.lastAt]).toEqual([SOON, LATER])
    const [none] = groupSendings([batch(1)], NOW)
    expect([none.firstAt, none.lastAt]).toEqual([null, null])
  })

  it('gives the error of the first batch in error', () => {
    const [group] = groupSendings(
      [batch(1, { status: 'error', error: 'Premier' }), batch(1, { status: 'error', error: 'Second' })],
      NOW,
    )
    expect(group.error).toBe('Premier')
    expect(groupSendings([batch(1, { error: 'ancien' })], NOW)[0].error).toBeNull()
  })
})
