// Dates and times shown in the user's time zone; the web API's zone-less dates are Paris wall-clock times.
import { localeTag, markForTranslation, translateText } from './index'

let userZone = ''

// Formatters are costly to build and the grid formats a date for every sent row it draws: one is kept for each
// locale and set of options asked.
const formatters = new Map<string, Intl.DateTimeFormat>()

function dateFormat(locale: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${locale}|${JSON.stringify(options)}`
  let format = formatters.get(key)
  if (!format) {
    format = new Intl.DateTimeFormat(locale, options)
    formatters.set(key, format)
  }
  return format
}

function zoneAccepted(zone: string): boolean {
  try {
    new Intl.DateTimeFormat('en-US', { timeZone: zone })
    return true
  } catch {
    return false
  }
}

/** The signed-in user's zone; one the platform rejects (or none) means the system's zone. */
export function setUserTimeZone(zone: string | null | undefined): void {
  userZone = zone && zoneAccepted(zone) ? zone : ''
}

export function userTimeZone(): string {
  return userZone || Intl.DateTimeFormat().resolvedOptions().timeZone
}

interface Fields {
  year: number
  month: number
  day: number
  hour: number
  minute: number
  second: number
  weekday: number
}

function wallFields(ms: number, zone: string): Fields {
  const parts = dateFormat('en-US', {
    timeZone: zone, hourCycle: 'h23', year: 'numeric', month: '2-digit', day: '2-digit',
    hour: '2-digit', minute: '2-digit', second: '2-digit',
  }).formatToParts(new Date(ms))
  const get = (type: string) => Number(parts.find((p) => p.type === type)?.value ?? 0)
  const f = { year: get('year'), month: get('month'), day: get('day'), hour: get('hour'), minute: get('minute'), second: get('second') }
  return { ...f, weekday: new Date(Date.UTC(f.year, f.month - 1, f.day)).getUTCDay() }
}

function zoneOffset(ms: number, zone: string): number {
  const f = wallFields(ms, zone)
  return Date.UTC(f.year, f.month - 1, f.day, f.hour, f.minute, f.second) - Math.floor(ms / 1000) * 1000
}

/** A wall-clock time in a zone as an instant; two passes give the right instant on days the clocks change. */
export function wallClockToInstant(y: number, mo: number, d: number, h: number, mi: number, s: number, zone: string): Date {
  const u = Date.UTC(y, mo - 1, d, h, mi, s)
  const guess = u - zoneOffset(u, zone)
  return new Date(u - zoneOffset(guess, zone))
}

const WALL = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?$/

export function parseApiDate(text: string | null | undefined): Date | null {
  if (!text) return null
  const trimmed = text.trim()
  const m = WALL.exec(trimmed)
  if (m) {
    const n = m.slice(1).map((x) => Number(x ?? 0))
    return wallClockToInstant(n[0], n[1], n[2], n[3], n[4], n[5] || 0, 'Europe/Paris')
  }
  const d = new Date(trimmed)
  return Number.isNaN(d.getTime()) ? null : d
}

export function compareApiDates(a: string | null | undefined, b: string | null | undefined): number {
  const ta = parseApiDate(a)?.getTime() ?? -Infinity
  const tb = parseApiDate(b)?.getTime() ?? -Infinity
  return ta === tb ? 0 : ta < tb ? -1 : 1
}

type DateStyle = 'full' | 'long' | 'medium' | 'short'
type DateInput = Date | string | null | undefined

function toDate(value: DateInput): Date | null {
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? null : value
  return parseApiDate(value)
}

export function formatDateTime(value: DateInput, dateStyle: DateStyle = 'short', fallback = ''): string {
  const d = toDate(value)
  if (!d) return fallback
  return dateFormat(localeTag(), { dateStyle, timeStyle: 'short', timeZone: userTimeZone() }).format(d)
}

export function formatDate(value: DateInput, dateStyle: DateStyle = 'short', fallback = ''): string {
  const d = toDate(value)
  if (!d) return fallback
  return dateFormat(localeTag(), { dateStyle, timeZone: userTimeZone() }).format(d)
}

export function formatDayMonth(value: DateInput): string {
  const d = toDate(value)
  if (!d) return ''
  return dateFormat(localeTag(), { day: 'numeric', month: 'short', timeZone: userTimeZone() }).format(d)
}

function timeFormat(zone: string): Intl.DateTimeFormat {
  return localeTag() === 'fr-FR'
    ? dateFormat('fr-FR', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23', timeZone: zone })
    : dateFormat(localeTag(), { hour: 'numeric', minute: '2-digit', timeZone: zone })
}

export function formatTime(value: DateInput): string {
  const d = toDate(value)
  return d ? timeFormat(userTimeZone()).format(d) : ''
}

export function formatPlainDate(text: string | null | undefined, dateStyle: DateStyle = 'short', fallback = ''): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text ?? '')
  if (!m) return fallback
  const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])))
  return dateFormat(localeTag(), { dateStyle, timeZone: 'UTC' }).format(d)
}

export function formatDateTimeOrDash(text: string | null | undefined): string {
  if (!text) return '–'
  return formatDateTime(text, 'short', text)
}

const pad = (n: number, w = 2) => String(n).padStart(w, '0')
const ymd = (f: { year: number; month: number; day: number }) => `${pad(f.year, 4)}-${pad(f.month)}-${pad(f.day)}`

export function parisToday(now: Date = new Date()): string {
  return ymd(wallFields(now.getTime(), 'Europe/Paris'))
}

const LEADING_DATE = /^(\d{4})-(\d{2})-(\d{2})/

export function isBeforeToday(text: string | null | undefined, today: string = parisToday()): boolean {
  const m = LEADING_DATE.exec(text ?? '')
  return m !== null && m[0] < today
}

export function isWithinDays(text: string | null | undefined, days: number, today: string = parisToday()): boolean {
  const m = LEADING_DATE.exec(text ?? '')
  const t0 = LEADING_DATE.exec(today)
  if (!m || !t0) return false
  const day = (x: RegExpExecArray) => Date.UTC(Number(x[1]), Number(x[2]) - 1, Number(x[3]))
  const diff = (day(m) - day(t0)) / 86_400_000
  return diff >= 0 && diff <= days
}

export function toLocalInput(instant: Date): string {
  const f = wallFields(instant.getTime(), userTimeZone())
  return `${ymd(f)}T${pad(f.hour)}:${pad(f.minute)}`
}

export function fromLocalInput(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(text)
  if (!m) return null
  const n = m.slice(1).map((x) => Number(x ?? 0))
  return wallClockToInstant(n[0], n[1], n[2], n[3], n[4], n[5] || 0, userTimeZone())
}

export function toOffsetIso(instant: Date): string {
  const zone = userTimeZone()
  const f = wallFields(instant.getTime(), zone)
  const offset = Math.round(zoneOffset(instant.getTime(), zone) / 60_000)
  const sign = offset < 0 ? '-' : '+'
  const abs = Math.abs(offset)
  return `${ymd(f)}T${pad(f.hour)}:${pad(f.minute)}:${pad(f.second)}${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`
}

export function timeZoneLabel(): string {
  const zone = userTimeZone()
  const city = (zone.split('/').pop() ?? zone).replace(/_/g, ' ')
  try {
    const name = dateFormat(localeTag(), { timeZone: zone, timeZoneName: 'longGeneric' })
      .formatToParts(new Date())
      .find((p) => p.type === 'timeZoneName')?.value
    return name ? `${name} (${city})` : city
  } catch {
    return city
  }
}

const QUIET_ZONES: Record<string, { zone: string; label: string }> = {
  FR: { zone: 'Europe/Paris', label: markForTranslation('en métropole') },
  GP: { zone: 'America/Guadeloupe', label: markForTranslation('en Guadeloupe') },
  MQ: { zone: 'America/Martinique', label: markForTranslation('en Martinique') },
  GF: { zone: 'America/Cayenne', label: markForTranslation('en Guyane') },
  BL: { zone: 'America/St_Barthelemy', label: markForTranslation('à Saint-Barthélemy') },
  MF: { zone: 'America/Marigot', label: markForTranslation('à Saint-Martin') },
  PM: { zone: 'America/Miquelon', label: markForTranslation('à Saint-Pierre-et-Miquelon') },
  RE: { zone: 'Indian/Reunion', label: markForTranslation('à la Réunion') },
  YT: { zone: 'Indian/Mayotte', label: markForTranslation('à Mayotte') },
  NC: { zone: 'Pacific/Noumea', label: markForTranslation('en Nouvelle-Calédonie') },
  PF: { zone: 'Pacific/Tahiti', label: markForTranslation('en Polynésie française') },
  WF: { zone: 'Pacific/Wallis', label: markForTranslation('à Wallis-et-Futuna') },
}

export interface QuietZone {
  label: string
  count: number
  time: string
}

/** The French territories where the instant falls in quiet hours (Sunday, before 08:00, from 21:00). */
export function* quietHourZones(counts: Record<string, number>, instant: Date): Generator<QuietZone> {
  for (const code of Object.keys(counts).sort()) {
    const entry = QUIET_ZONES[code]
    const count = counts[code]
    if (!entry || !(count > 0)) continue
    const f = wallFields(instant.getTime(), entry.zone)
    const sunday = f.weekday === 0
    if (!sunday && f.hour >= 8 && f.hour < 21) continue
    let time = timeFormat(entry.zone).format(instant)
    if (sunday)
      time = `${dateFormat(localeTag(), { weekday: 'long', timeZone: entry.zone }).format(instant)} ${time}`
    yield { label: translateText(entry.label), count, time }
  }
}
