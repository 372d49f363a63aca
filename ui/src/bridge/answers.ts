// What comes back from the native side, as the screens get it: the text of a failure, unchanged, and the
// account answers that the bridge reshapes.
import { compareApiDates } from '../i18n/dates'
import { translateText } from '../i18n'

/** A text stays; an error gives its message; anything else its string form. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e
  if (e instanceof Error) return e.message
  return String(e)
}

/** A failure of the page itself, its French text (given through markForTranslation) translated. */
export function pageFailure(text: string): Error {
  return new Error(translateText(text))
}

function toNumber(v: unknown): number {
  if (typeof v === 'number') return Number.isFinite(v) ? v : 0
  if (typeof v === 'string') {
    const n = Number(v.trim().replace(',', '.'))
    return Number.isFinite(n) && v.trim() !== '' ? n : 0
  }
  return 0
}

type Json = Record<string, unknown>

/** The answers that the bridge reshapes before a screen sees them. */
export function reshapeAnswer(cmd: string, answer: unknown): unknown {
  switch (cmd) {
    case 'api_user': {
      const a = { ...(answer as Json) }
      a.Credits = toNumber(a.Credits)
      a.Rates = Array.isArray(a.Rates) ? a.Rates.map((r: Json) => ({ ...r, Cost: toNumber(r.Cost) })) : []
      return a
    }
    case 'api_senders': {
      const a = (answer ?? {}) as Json
      const list = (v: unknown) => (Array.isArray(v) ? v : [])
      return { ok: list(a.OK), pending: list(a.PENDING), blocked: list(a.BLOCKED) }
    }
    case 'api_scheduled':
      return Array.isArray(answer)
        ? [...answer].sort((x: Json, y: Json) =>
            compareApiDates(x?.ScheduledDateTime as string, y?.ScheduledDateTime as string))
        : []
    case 'api_history': {
      const data = (answer as Json | null)?.data
      return Array.isArray(data) ? data : data && typeof data === 'object' ? [data] : []
    }
    default:
      return answer
  }
}
