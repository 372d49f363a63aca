// The page's language, translation, plurals, placeholders and number formatting. Texts are written in
// French; in English they are looked up in the same table as the native side's (src/i18n/en.json).
//
// The language is a signal: a component that shows a translated text (or a number, a date, a plural) reads
// it while it renders and is drawn again, keeping its own state, when the language changes.
import { h, type ComponentChild } from 'preact'
import { signal } from '@preact/signals'
import table from '@en-table'

export type Language = 'fr' | 'en'

const english: Record<string, string> = table as Record<string, string>
const LOCALE_KEY = 'plumet.locale'

/** True when a locale text names English as a whole word: en, EN-gb, en_US. */
export function isEnglishLocale(tag: string | null | undefined): boolean {
  if (!tag) return false
  const t = tag.replace('_', '-').toLowerCase()
  return t === 'en' || t.startsWith('en-')
}

function readStoredLanguage(): Language | null {
  try {
    const v = localStorage.getItem(LOCALE_KEY)
    return v === 'fr' || v === 'en' ? v : null
  } catch {
    return null
  }
}

/** The language at page load: the stored choice, else the browser's language. */
export function initialLanguage(browserLanguage: string | undefined = globalThis.navigator?.language): Language {
  return readStoredLanguage() ?? (isEnglishLocale(browserLanguage) ? 'en' : 'fr')
}

const language = signal<Language>(initialLanguage())

/** The interface language; read while rendering, it draws the component again when the language changes. */
export function currentLanguage(): Language {
  return language.value
}

export function localeTag(): string {
  return currentLanguage() === 'en' ? 'en-US' : 'fr-FR'
}

/** Stores the choice and changes the language of every text shown. */
export function setLanguage(lang: Language): void {
  try {
    localStorage.setItem(LOCALE_KEY, lang)
  } catch {
    // a storage failure changes nothing else
  }
  language.value = lang
}

export type Values = Record<string, unknown>

/** "e-mail" takes a non-breaking hyphen in texts of several words. */
export function fixTypography(text: string): string {
  if (!text.includes(' ')) return text
  return text.replace(/([eE])-mail/g, '$1\u2011mail')
}

const PLACEHOLDER = /\{([A-Za-z_][A-Za-z0-9_]*)\}/g

/** Each "{name}" with a given value (null or undefined give an empty text); others stay as written. */
export function fillPlaceholders(text: string, values?: Values): string {
  if (!values) return text
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    if (!(name in values)) return whole
    const v = values[name]
    return v === null || v === undefined ? '' : String(v)
  })
}

function lookup(text: string): string {
  return currentLanguage() === 'en' ? (english[text] ?? text) : text
}

/** The English entry of a French text, whatever the interface language. */
export function englishOf(text: string): string {
  return english[text] ?? text
}

export function translateText(text: string, values?: Values): string {
  return fillPlaceholders(fixTypography(lookup(text)), values)
}

export function translateTextInContext(context: string, text: string, values?: Values): string {
  const found = currentLanguage() === 'en' ? (english[`${context}::${text}`] ?? english[text] ?? text) : text
  return fillPlaceholders(fixTypography(found), values)
}

/** Marks a French text kept in a table; it is translated when shown. */
export function markForTranslation(text: string): string {
  return text
}

function takesPlural(n: number): boolean {
  return currentLanguage() === 'en' ? Math.abs(n) !== 1 : Math.abs(n) >= 2
}

export function formatNumber(n: number, options?: Intl.NumberFormatOptions): string {
  return new Intl.NumberFormat(localeTag(), options).format(n)
}

export function pluralText(n: number, singular: string, plural: string, values?: Values): string {
  return translateText(takesPlural(n) ? plural : singular, { n: formatNumber(n), ...values })
}

/** The translated text cut at its placeholders, each named slot replaced by the element given. */
export function renderWithSlots(text: string, slots: Record<string, ComponentChild>): ComponentChild[] {
  const out: ComponentChild[] = []
  const translated = translateText(text)
  let last = 0
  for (const m of translated.matchAll(PLACEHOLDER)) {
    const name = m[1]
    if (!(name in slots)) continue
    if (m.index > last) out.push(translated.slice(last, m.index))
    out.push(h('span', { key: `${name}-${m.index}` }, slots[name]))
    last = m.index + m[0].length
  }
  if (last < translated.length) out.push(translated.slice(last))
  return out
}

export function formatDecimal2(n: number): string {
  return formatNumber(n, { maximumFractionDigits: 2 })
}

export function formatPercent(part: number, total: number): string {
  return formatNumber(total === 0 ? 0 : part / total, { style: 'percent', maximumFractionDigits: 1 })
}

export function formatReplies(replies: number, people: number): string {
  const values = { replies: formatNumber(replies), n: formatNumber(people) }
  const text = markForTranslation('{replies} ({n} pers.)')
  return takesPlural(people) ? translateTextInContext('pluriel', text, values) : translateText(text, values)
}

/** 33 and nine digits: "+33 X YY ZZ AA BB"; another number: "+" and its digits; empty stays empty. */
export function formatPhone(msisdn: string): string {
  // A number written with its "+" already (as a web API may answer it) is shown with one.
  const digits = msisdn.replace(/^\++/, '')
  if (!digits) return ''
  const m = /^33(\d)(\d{2})(\d{2})(\d{2})(\d{2})$/.exec(digits)
  if (m) return `+33 ${m[1]} ${m[2]} ${m[3]} ${m[4]} ${m[5]}`
  return `+${digits}`
}

/** Two capital letters: their flag emoji; anything else: an empty text. */
export function flagOf(code: string | null | undefined): string {
  if (!code || !/^[A-Z]{2}$/.test(code)) return ''
  return String.fromCodePoint(...[...code].map((c) => 0x1f1e6 + c.charCodeAt(0) - 65))
}
