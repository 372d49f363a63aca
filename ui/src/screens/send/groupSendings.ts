// The sendings of a campaign as its history lists them: the batches of one sending together, newest sending
// first, with the sums, the first and last planned departures, the batches still to leave and one status word.
import { formatNumber, markForTranslation, translateText } from '../../i18n'
import { parseApiDate } from '../../i18n/dates'
import type { SendingRecord } from '../../model/sending'

export interface SendingGroup {
  id: number
  kind: SendingRecord['kind']
  campaignName: string
  requestedAt: string
  /** The group's records by ascending id. */
  batches: SendingRecord[]
  firstAt: string | null
  lastAt: string | null
  requested: number
  /** Accepted, the cancelled batches left out. */
  ok: number
  filtered: number
  invalid: number
  /** Cost, the cancelled batches left out. */
  cost: number
  /** Batches scheduled for a time still to come. */
  upcoming: number
  /** The status word, in the interface language. */
  status: string
  error: string | null
}

export const kindLabels: Record<SendingRecord['kind'], string> = {
  test: markForTranslation('Test'),
  real: markForTranslation('Campagne'),
  legacy: markForTranslation('Ancienne version'),
}

function statusWord(batches: SendingRecord[], upcoming: number): string {
  const every = (status: string) => batches.every((b) => b.status === status)
  const some = (status: string) => batches.some((b) => b.status === status)
  if (every('cancelled')) return translateText('Annulé')
  if (every('pending')) return translateText('En cours')
  if (every('empty')) return translateText("Rien d'accepté")
  if (upcoming === batches.length) return translateText('Planifié')
  if (upcoming > 0) return translateText('En cours ({n} à venir)', { n: formatNumber(upcoming) })
  if (some('error')) return translateText('Interrompu')
  if (some('cancelled')) return translateText('Partiellement annulé')
  return translateText('Envoyé')
}

function makeGroup(records: SendingRecord[], now: number): SendingGroup {
  const batches = [...records].sort((a, b) => a.id - b.id)
  const first = batches[0]
  const planned = batches.map((b) => b.scheduledFor).filter((s): s is string => !!s).sort()
  const kept = batches.filter((b) => b.status !== 'cancelled')
  const sum = (list: SendingRecord[], pick: (b: SendingRecord) => number) => list.reduce((n, b) => n + pick(b), 0)
  const upcoming = batches.filter((b) => {
    if (b.status !== 'scheduled') return false
    const at = parseApiDate(b.scheduledFor)
    return at !== null && at.getTime() > now
  }).length
  return {
    id: first.groupId,
    kind: first.kind,
    campaignName: first.campaignName,
    requestedAt: first.requestedAt,
    batches,
    firstAt: planned[0] ?? null,
    lastAt: planned[planned.length - 1] ?? null,
    requested: sum(batches, (b) => b.nbRequested),
    ok: sum(kept, (b) => b.nbOk),
    filtered: sum(batches, (b) => b.nbFiltered),
    invalid: sum(batches, (b) => b.nbInvalid),
    cost: sum(kept, (b) => b.totalCost),
    upcoming,
    status: statusWord(batches, upcoming),
    error: batches.find((b) => b.status === 'error')?.error ?? null,
  }
}

/** The records grouped by `groupId`, by descending group id. */
export function groupSendings(records: SendingRecord[], now: Date = new Date()): SendingGroup[] {
  const byGroup = new Map<number, SendingRecord[]>()
  for (const r of records) {
    const list = byGroup.get(r.groupId)
    if (list) list.push(r)
    else byGroup.set(r.groupId, [r])
  }
  return [...byGroup.values()].map((list) => makeGroup(list, now.getTime())).sort((a, b) => b.id - a.id)
}
