// What the Message page computes from the message without asking the native side: the stored form of a
// message and the equality of two, the opt-out mention and when it applies, the merge fields of a text (found,
// removed, or cut around), the links that can be shortened, the automatic GSM replacement, and what the
// counter and the warning line say about an analysis.
import { buildSettings } from '../../bridge'
import type { Message, SmsAnalysis } from '../../model/message'

/** The opt-out mention added for France: a line feed and the short number's STOP. */
export const OPT_OUT_FRANCE = '\nSTOP au 36111'

/** The mention shown for other destinations. */
export function optOutOther(): string {
  return `STOP: ${buildSettings.optOutAddress}`
}

/** The largest message, in SMS parts. */
export const MAX_PARTS = 8

/** The counter's limit while there is no analysis. */
export const DEFAULT_LIMIT = 160

const MERGE_FIELD = /\{\{[^{}]*\}\}/g
const LINK = /(https?:\/\/|\bwww\d?\.)\S+/gi

// The characters with the Unicode White_Space property, the blanks the native side trims (JavaScript's own
// trim also takes U+FEFF and leaves U+0085).
const EDGE_BLANKS = /^[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+|[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$/g

export function trimBlanks(text: string): string {
  return text.replace(EDGE_BLANKS, '')
}

export function isBlank(text: string): boolean {
  return trimBlanks(text) === ''
}

/** Unix line endings: every CR LF and every lone CR becomes LF. */
export function normalizeLineEndings(text: string): string {
  return text.replace(/\r\n?/g, '\n')
}

/** The message as it is stored and compared: the sender trimmed (null when empty), LF line endings, no reply
 * with a sender. */
export function storedForm(m: Message): Message {
  const trimmed = m.sender === null ? '' : trimBlanks(m.sender)
  const sender = trimmed === '' ? null : trimmed
  return {
    sender,
    text: normalizeLineEndings(m.text),
    encoding: m.encoding,
    strategy: m.strategy,
    allowReply: sender === null ? m.allowReply : false,
    vocalization: m.vocalization,
  }
}

export function sameMessage(a: Message, b: Message): boolean {
  return a.sender === b.sender && a.text === b.text && a.encoding === b.encoding && a.strategy === b.strategy &&
    a.allowReply === b.allowReply && a.vocalization === b.vocalization
}

/** The opt-out mention applies: a commercial message with a custom sender that is not blank. */
export function mentionApplies(m: Message, customSender: boolean): boolean {
  return m.strategy === 'commercial' && customSender && m.sender !== null && !isBlank(m.sender)
}

export function hasMergeField(text: string): boolean {
  return text.match(MERGE_FIELD) !== null
}

export function withoutMergeFields(text: string): string {
  return text.replace(MERGE_FIELD, '')
}

export interface TextPiece {
  text: string
  field: boolean
}

/** The text cut at its merge fields, in order; empty pieces are left out. */
export function cutAtMergeFields(text: string): TextPiece[] {
  const pieces: TextPiece[] = []
  let last = 0
  for (const m of text.matchAll(MERGE_FIELD)) {
    if (m.index > last) pieces.push({ text: text.slice(last, m.index), field: false })
    pieces.push({ text: m[0], field: true })
    last = m.index + m[0].length
  }
  if (last < text.length) pieces.push({ text: text.slice(last), field: false })
  return pieces
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

/** The text holds a link that is not already a short link of the shortener. */
export function hasLinkToShorten(text: string, shortAddress: string = buildSettings.optOutAddress): boolean {
  const short = new RegExp(`^(https?:\\/\\/)?${escapeRegExp(shortAddress)}\\/`, 'i')
  return [...text.matchAll(LINK)].some((m) => !short.test(m[0]))
}

/** Outside the merge fields, every character that has a substitute replaced by it. */
export function replaceSubstitutions(text: string, pairs: Array<[string, string]>): string {
  const substitutes = new Map(pairs)
  return cutAtMergeFields(text)
    .map((p) => (p.field ? p.text : Array.from(p.text, (c) => substitutes.get(c) ?? c).join('')))
    .join('')
}

/** The characters that keep the text from GSM: the substituted ones, then those without a substitute. */
export function offendingCharacters(a: SmsAnalysis | null): string[] {
  if (!a) return []
  return [...a.substitutions.map(([c]) => c), ...a.nonGsm]
}

export function tooLong(a: SmsAnalysis | null): boolean {
  return a !== null && a.parts > MAX_PARTS
}

/** The SMS count in GSM when the automatic encoding chose Unicode for fewer characters than it costs; else null. */
export function unicodeCost(a: SmsAnalysis | null, encoding: Message['encoding']): number | null {
  if (!a || encoding !== 'auto' || a.encoding !== 'unicode' || offendingCharacters(a).length === 0) return null
  const gsm = a.gsmParts ?? a.parts
  return gsm < a.parts ? gsm : null
}

export function counterLimit(a: SmsAnalysis | null): number {
  if (!a) return DEFAULT_LIMIT
  return a.parts <= 1 ? a.perSms : a.parts * a.perPart
}
