import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { setUserTimeZone } from '../../i18n/dates'
import type { SelectionCounts, SendResult, ServerPrice } from '../../model/sending'
import {
  confirmation, intervalShown, listLine, planSummary, quietHoursWarning, scheduledAtOf, scheduleProblem, sendButtonLabel,
  sendReport,
} from './sendTexts'

beforeAll(() => setUserTimeZone('Europe/Paris'))
afterAll(() => setUserTimeZone(null))

const N = '\u202f'
const none: SelectionCounts = {
  selected: 0, invalid: 0, duplicate: 0, blocked: 0, alreadySent: 0, byColor: 0, byRules: 0, byLimit: 0, filtered: 0,
  landlines: 0, territories: {},
}
const price = (fields: Partial<ServerPrice> = {}): ServerPrice => ({
  insufficientCredits: false, totalCost: 12.5, credits: '100,5', ok: 2, filtered: 0, invalid: 0, ...fields,
})

describe('the retained count', () => {
  it.each([
    [{}, 'sur 1 200 dans la liste'],
    [
      { invalid: 1, duplicate: 2, blocked: 1, filtered: 3, alreadySent: 1, byColor: 4, byRules: 1, byLimit: 200 },
      'sur 1 200 dans la liste ; écartés : 1 numéro invalide, 2 doublons, 1 désabonnés (STOP) ou NPAI, ' +
        '3 filtrés par le serveur au précédent envoi, 1 déjà envoyé, 4 hors des couleurs choisies, ' +
        '1 écarté par le filtre sur les champs, 200 au-delà de la limite',
    ],
    [{ byRules: 5 }, 'sur 1 200 dans la liste ; écartés : 5 écartés par le filtre sur les champs'],
  ])('lists the reasons set aside %#', (counts, text) => {
    expect(listLine(1200, { ...none, ...counts }).replaceAll(N, ' ')).toBe(text)
  })
})

describe('the scheduled time', () => {
  const now = Date.parse('2026-12-17T10:00:00Z')
  it.each([
    ['', "Choisissez la date et l'heure de l'envoi planifié."],
    ['17/12/2026 12:00', "Date de l'envoi planifié illisible."],
    ['2026-12-17T11:04', 'Un envoi planifié doit partir au moins 5 minutes plus tard.'],
    ['2026-12-17T11:05', null],
    ['2027-03-17T11:00', null],
    ['2027-03-17T11:01', "L'envoi ne peut pas être planifié à plus de 90 jours."],
  ])('%s', (local, problem) => {
    expect(scheduleProblem('later', local, now)).toBe(problem)
  })

  it('is sent with the offset of the user’s zone, an unreadable text as it stands, none for now', () => {
    expect(scheduledAtOf('later', '2026-07-01T09:30')).toBe('2026-07-01T09:30:00+02:00')
    expect(scheduledAtOf('later', 'demain')).toBe('demain')
    expect(scheduledAtOf('now', '2026-07-01T09:30')).toBeNull()
    expect(scheduleProblem('now', '', now)).toBeNull()
  })
})

describe('the quiet hours', () => {
  const places = { FR: 3, RE: 1 }
  it.each([
    ['a notification, whatever the time', 'notification', '2026-12-20T23:00:00Z', null],
    ['a weekday at 20:59 in Paris: Réunion only', 'commercial', '2026-12-17T19:59:00Z', '1 destinataire à la Réunion (23:59 chez lui)'],
    ['a weekday at noon: nowhere', 'commercial', '2026-12-17T11:00:00Z', null],
    ['a Sunday: both, with the weekday', 'commercial', '2026-12-20T11:00:00Z', '3 destinataires en métropole (dimanche 12:00 chez eux), 1 destinataire à la Réunion (dimanche 15:00 chez lui)'],
  ])('%s', (_, strategy, at, list) => {
    const text = quietHoursWarning(strategy, 'now', '', places, new Date(at))
    expect(text).toBe(
      list &&
        `Envoi commercial hors des horaires autorisés (8 h – 21 h, hors dimanche et jours fériés) pour ${list} : la plateforme différera leur envoi au prochain créneau autorisé.`,
    )
  })

  it('reads the scheduled moment when there is one', () => {
    const text = quietHoursWarning('commercial', 'later', '2026-12-17T22:00', { FR: 2 }, new Date('2026-12-17T11:00:00Z'))
    expect(text).toContain('Envoi commercial prévu hors des horaires autorisés')
    expect(text).toContain('2 destinataires en métropole (22:00 chez eux)')
  })
})

describe('the batches', () => {
  it.each([
    [2880, 1440, 2],
    [90, 1, 90],
    [120, 60, 2],
    [0, 1, 1],
  ])('%i minutes show as %i × %i', (minutes, unit, shown) => {
    expect(intervalShown(minutes)).toEqual({ unit, shown })
  })

  it('summarises the plan', () => {
    const at = (t: string | null, count: number) => ({ count, at: t })
    expect(planSummary({ slots: [at(null, 40)], error: null, minInterval: 10 })?.text).toBe(
      'Les 40 destinataires tiennent en une seule tranche : envoi ordinaire.',
    )
    expect(planSummary({ slots: [], error: 'Trop de tranches.', minInterval: 10 })).toEqual({ text: 'Trop de tranches.', error: true })
    expect(
      planSummary({ slots: [at(null, 1000), at('2026-12-17T12:00:00+01:00', 1000), at('2026-12-17T13:00:00+01:00', 500)], error: null, minInterval: 10 })?.text,
    ).toBe(
      "3 tranches : la première tout de suite, la dernière le 17/12/2026 13:00 (500 SMS). Toutes seront planifiées sur le serveur : l'application pourra être fermée une fois l'envoi transmis.",
    )
  })
})

describe('the send button', () => {
  it.each([
    [0, false, null, 'Envoyer la campagne'],
    [0, true, 3, 'Planifier la campagne'],
    [1, false, null, 'Envoyer à 1 destinataire'],
    [2500, false, 2500, `Envoyer à 2${N}500 destinataires · ≈ 2${N}500 crédits`],
    [1, true, 1, 'Planifier pour 1 destinataire · ≈ 1 crédit'],
    [3, true, null, 'Planifier pour 3 destinataires'],
  ])('%i retained, scheduled %s, cost %s', (n, later, cost, label) => {
    expect(sendButtonLabel(n, later, cost)).toBe(label)
  })
})

describe('the confirmation', () => {
  const at = '2026-12-18T09:00:00+01:00'
  const slots = [
    { count: 1000, at: null },
    { count: 1000, at: '2026-12-18T10:00:00+01:00' },
  ]
  const planned = [{ count: 1000, at }, { count: 1, at: '2026-12-18T10:00:00+01:00' }]
  it.each([
    [
      'batches and scheduled', price({ ok: 1001 }), at, planned, 'Envoyer la campagne par tranches ?', 'Planifier',
      `1${N}001 destinataires vont recevoir le SMS pour 12,5 crédits, en 2 tranches : la première le 18/12/2026 09:00, la dernière le 18/12/2026 10:00. Toutes les tranches seront planifiées sur le serveur : l'application pourra être fermée une fois l'envoi transmis. Le crédit est débité tout de suite ; les tranches pourront être annulées avant leur heure. Il vous restera 88 crédits.`,
    ],
    [
      'batches and now', price({ ok: 2000, filtered: 1 }), null, slots, 'Envoyer la campagne par tranches ?', 'Planifier',
      `2${N}000 destinataires vont recevoir le SMS pour 12,5 crédits (1 numéro écarté par le serveur), en 2 tranches : la première maintenant, la dernière le 18/12/2026 10:00. Toutes les tranches seront planifiées sur le serveur : l'application pourra être fermée une fois l'envoi transmis. Le crédit est débité tout de suite ; les tranches pourront être annulées avant leur heure. Il vous restera 88 crédits.`,
    ],
    [
      'scheduled', price({ ok: 1, totalCost: 1, filtered: 1, invalid: 2 }), at, null, 'Planifier la campagne ?', 'Planifier',
      "1 destinataire va recevoir le SMS pour 1 crédit (3 numéros écartés par le serveur) le 18/12/2026 09:00. Cette opération ne peut pas être annulée (sauf annulation avant l'heure prévue). Il vous restera 99,5 crédits.",
    ],
    [
      'now', price({ credits: 5 }), null, null, 'Envoyer la campagne ?', 'Envoyer',
      '2 destinataires vont recevoir le SMS pour 12,5 crédits maintenant. Cette opération ne peut pas être annulée. Il vous restera 0 crédit.',
    ],
    [
      'one batch: an ordinary sending', price({ ok: 1, totalCost: 1, credits: 1 }), null, [{ count: 1, at: null }], 'Envoyer la campagne ?', 'Envoyer',
      '1 destinataire va recevoir le SMS pour 1 crédit maintenant. Cette opération ne peut pas être annulée. Il vous restera 0 crédit.',
    ],
  ])('%s', (_, p, scheduledAt, plan, title, action, text) => {
    expect(confirmation(p, scheduledAt, plan)).toEqual({ title, text, action })
  })
})

describe('the report of a sending', () => {
  const result = (fields: Partial<SendResult>): SendResult => ({
    sendingIds: ['1'], ok: 1, invalid: 0, filtered: 0, notTaken: 0, cost: 1, error: null, test: false, saveError: null,
    scheduled: null, batches: 1, lastAt: null, ...fields,
  })
  it.each([
    [{}, '1 SMS envoyé, 1 crédit.'],
    [{ ok: 2500, cost: 2500, batches: 3, lastAt: '2026-12-18T11:00:00+01:00', scheduled: '2026-12-18T09:00:00+01:00' },
      `2${N}500 SMS en 3 tranches, la dernière le 18/12/2026 11:00, 2${N}500 crédits.`],
    [{ ok: 2, cost: 2, scheduled: '2026-12-18T09:00:00+01:00' }, '2 SMS planifiés pour le 18/12/2026 09:00, 2 crédits.'],
    [{ ok: 3, cost: 3.25, filtered: 1, invalid: 2, error: 'Le lot 2 a échoué.', saveError: "Enregistrement impossible." },
      '3 SMS envoyés, 3,25 crédits, 1 filtré par le serveur (STOP, NPAI, destination non couverte), 2 refusés comme invalides. Le lot 2 a échoué. Enregistrement impossible.'],
    [{ ok: 2, cost: 0.1, notTaken: 1 },
      "2 SMS envoyés, 0,1 crédit. 1 destinataire n'a pas été pris en charge par le serveur : il n'a pas reçu le SMS et reste à envoyer."],
    [{ ok: 0, cost: 0, notTaken: 3, error: 'Le lot 2 a échoué.' },
      "0 SMS envoyé, 0 crédit. 3 destinataires n'ont pas été pris en charge par le serveur : ils n'ont pas reçu le SMS et restent à envoyer. Le lot 2 a échoué."],
  ])('%#', (fields, text) => {
    expect(sendReport(result(fields))).toBe(text)
  })
})
