// The live measure of the message as the user types: 150 ms after the last change of the text, the encoding or
// the opt-out rule, the native analysis of the text without its merge fields (the French mention added when it
// applies), and, while the encoding is GSM, the text as GSM will carry it (each piece between merge fields
// substituted by the native side, the fields left as they are). Typing never waits for an answer; an answer
// that comes after a newer change is dropped, so a late answer never replaces the measure of a newer text.
import { useEffect, useRef, useState } from 'preact/hooks'
import { callOperation } from '../../bridge'
import type { Message, SmsAnalysis } from '../../model/message'
import { cutAtMergeFields, isBlank, OPT_OUT_FRANCE, withoutMergeFields } from './messageText'

export const ANALYSIS_DELAY_MS = 150

export interface LiveAnalysis {
  analysis: SmsAnalysis | null
  /** The text as GSM carries it, while the encoding is GSM; null otherwise or when it could not be made. */
  gsm: string | null
}

/** Runs `work` after the delay, restarted by every change of `inputs`; the answer counts only if no change came
 * meanwhile. A blank input clears at once. */
function useLatest<T>(inputs: unknown[], skip: boolean, work: () => Promise<T>, fallback: T): T {
  const [value, setValue] = useState<T>(fallback)
  const serial = useRef(0)
  useEffect(() => {
    const mine = ++serial.current
    if (skip) {
      setValue(fallback)
      return
    }
    const timer = setTimeout(() => {
      work().then(
        (v) => mine === serial.current && setValue(v),
        () => mine === serial.current && setValue(fallback),
      )
    }, ANALYSIS_DELAY_MS)
    return () => clearTimeout(timer)
  }, inputs)
  // Answers still under way when the page goes are dropped.
  useEffect(() => () => void ++serial.current, [])
  return value
}

export function useLiveAnalysis(text: string, encoding: Message['encoding'], mention: boolean): LiveAnalysis {
  const blank = isBlank(text)
  const analysis = useLatest<SmsAnalysis | null>(
    [text, encoding, mention],
    blank,
    async () => {
      const measured = withoutMergeFields(text) + (mention ? OPT_OUT_FRANCE : '')
      return (await callOperation('sms_analyze', { text: measured, encoding })).analysis
    },
    null,
  )
  const gsm = useLatest<string | null>(
    [text, encoding, mention],
    blank || encoding !== 'gsm',
    async () => {
      const pieces = cutAtMergeFields(text + (mention ? OPT_OUT_FRANCE : ''))
      const carried = await Promise.all(
        pieces.map(async (p) => (p.field ? p.text : (await callOperation('sms_analyze', { text: p.text, encoding: 'gsm' })).gsm)),
      )
      return carried.join('')
    },
    null,
  )
  return { analysis, gsm }
}
