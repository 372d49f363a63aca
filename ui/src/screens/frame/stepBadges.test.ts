import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { setUserTimeZone } from '../../i18n/dates'
import { docInfo } from '../../test/fixtures'
import { readDigest, stepBadges, type StepPoint, type StepsDigest } from './stepBadges'

const info = (total: number, text = 'Bonjour') =>
  docInfo({
    counts: { total, ok: total, invalid: 0, duplicate: 0, blacklist: 0, bouncelist: 0, filtered: 0 },
    message: { sender: null, text, encoding: 'auto', strategy: 'commercial', allowReply: false, vocalization: false },
  })
const point = (step: StepPoint['step'], status: string, summary = `${step} ${status}`): StepPoint => ({
  step, id: `${step}-${status}`, status, summary, fix: null, show: null,
})
const digest = (fields: Partial<StepsDigest> = {}): StepsDigest => ({
  total: 3, points: [], selected: 3, lastSent: null, nextScheduled: null, upcoming: 0, ...fields,
})
const short = (b: ReturnType<typeof stepBadges>) =>
  Object.fromEntries(Object.entries(b).map(([k, v]) => [k, [v!.text, v!.tone]]))

beforeAll(() => setUserTimeZone('Europe/Paris'))
afterAll(() => setUserTimeZone(null))

describe('the step badges', () => {
  it('show only the list size without a digest', () => {
    const b = stepBadges(info(1234), null)
    expect(short(b)).toEqual({ recipients: ['1\u202f234', null] })
    expect(b.recipients!.tooltip).toBe('1\u202f234 destinataires dans la liste')
  })

  it.each([
    ['a blank message, nothing to see', info(3, '  '), digest(), { recipients: ['3', null], message: ['À rédiger', null], send: ['3', null] }],
    [
      'an error of the message and a warning on the list',
      info(3),
      digest({ points: [point('message', 'error'), point('recipients', 'warn')] }),
      { recipients: ['3', 'warn'], message: ['À compléter', 'ko'], checklist: ['2 points à voir', 'ko'], send: ['3', null] },
    ],
    [
      'a warning of the message, an error of the send step',
      info(3),
      digest({ points: [point('message', 'warn'), point('send', 'error')] }),
      { recipients: ['3', null], message: ['1 point à voir', 'warn'], checklist: ['2 points à voir', 'ko'], send: ['1 point à voir', 'ko'] },
    ],
    [
      'points on an empty list count nowhere but the message',
      info(0),
      digest({ selected: 0, points: [point('recipients', 'warn'), point('send', 'error')] }),
      { recipients: ['0', null], message: ['Prêt', 'ok'] },
    ],
    [
      'a campaign sent with nobody left to send: no points, only the date',
      info(3),
      digest({ selected: 0, lastSent: '2026-11-02T09:00:00Z', points: [point('message', 'error')] }),
      { recipients: ['3', null], send: ['2 nov.', 'ok'] },
    ],
  ])('%s', (_case, doc, d, expected) => {
    expect(short(stepBadges(doc, d))).toEqual(expected)
  })

  it('tell the planned sending before the past one, with the count of planned ones', () => {
    const b = stepBadges(info(3), digest({ nextScheduled: '2026-12-24T09:00:00Z', lastSent: '2026-11-02T09:00:00Z', upcoming: 2 }))
    expect([b.send!.text, b.send!.tone]).toEqual(['24 déc.', 'info'])
    expect(b.send!.tooltip).toBe('2 envois planifiés, le prochain le 24/12/2026 10:00')
  })

  it('list each point in the tooltip before the closing line', () => {
    const b = stepBadges(info(3), digest({ points: [point('recipients', 'warn', '2 doublons')] }))
    expect(b.recipients!.tooltip.split('\n')).toEqual([
      '• 2 doublons',
      "Vérifications faites sur l'ordinateur ; la checklist vérifie aussi l'expéditeur et le crédit auprès du serveur.",
    ])
  })

  it('read no digest from an answer without its points', () => {
    expect(readDigest({})).toBeNull()
    expect(readDigest(null)).toBeNull()
    expect(readDigest({ points: [], total: '4' })).toMatchObject({ total: 4, selected: 0, lastSent: null })
  })
})
