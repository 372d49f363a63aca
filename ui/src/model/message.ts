// The campaign message, the merge functions, the answers of the two message checks, and the writing helpers.
import type { DocInfo, RecipientState } from './document'
import type { Rule } from './view'

export type { Message } from './campaignMessage'

/** A named merge field whose value is chosen by conditions on the row. */
export interface MergeFunction {
  name: string
  rules: Rule[]
  any: boolean
  ifTrue: string
  ifFalse: string
  /** For a function converted from an old-format campaign: the condition text that did not become rules; null
   * (or absent) otherwise. */
  legacyCondition?: string | null
}

/** The measure of an SMS text in the alphabet it is sent in. */
export interface SmsAnalysis {
  encoding: 'gsm' | 'unicode'
  /** Septets for gsm, UTF-16 code units for unicode. */
  chars: number
  /** Number of SMS; 0 for an empty text. */
  parts: number
  perSms: number
  perPart: number
  /** [character, substitute] for each distinct substituted character, in order of first appearance. */
  substitutions: Array<[string, string]>
  nonGsm: string[]
  recommendAuto: boolean
  remaining: number
  lastPart: number
  /** Auto asked and measured in unicode: the SMS count in GSM. */
  gsmParts: number | null
}

export interface PhoneCheck {
  valid: boolean
  msisdn: string
  country: string
  mobile: boolean
  display: string
  problem: string | null
}

/** What the writing assistant is asked: a message from a description, a translation or another tone. */
export interface AiArgs {
  action: 'message' | 'translate' | 'tone'
  description?: string
  text?: string
  tone?: string
  /** A language code; blank: the interface language. */
  lng?: string
  emojis?: boolean
}

/** The links of the message replaced by their short forms. */
export interface ShortenedLinks {
  info: DocInfo
  /** [link as written in the message, its short form], in the order of shortening. */
  shortened: Array<[string, string]>
  /** The links left as they are because they hold merge fields. */
  skipped: string[]
}

/** The message as one recipient of the shown list receives it (message_preview). */
export interface MessagePreview {
  /** The position shown, from 0. */
  index: number
  /** Rows in the shown list. */
  total: number
  rowId: number
  /** As typed. */
  phone: string
  msisdn: string
  country: string
  state: RecipientState
  /** Empty for the shared short number. */
  sender: string
  /** Merge fields filled, the opt-out mention added. */
  text: string
  analysis: SmsAnalysis
  /** The merge fields that no column fills, left as they are. */
  unknown: string[]
}
