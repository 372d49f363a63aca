// The check of a screen shown in English, shared by the window scripts that visit screens with the sandbox's
// English profile. Every visible text, title, aria-label and placeholder of the screen is collected; a line fails
// when it equals or holds a French text of the program's English table (of 10 characters or more) whose English
// differs, or when it has the French space before ":" ";" "!" "?". The server's own words (data-source="server")
// are left out. Each screen is kept as OUT_DIR/PREFIX-NAME.png and checked with axe-core.
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { accessible, painted } from './driving.mjs'

const english = JSON.parse(readFileSync(new URL('../../src/i18n/en.json', import.meta.url), 'utf8'))
/** The interface's English of a French text (the French itself when the table has none). */
export const en = (fr) => english[fr] ?? fr

const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
// The French texts worth looking for: their own letters (placeholders aside) make 10 characters or more, and their
// English is another text. A placeholder stands for any run of characters.
const PLACEHOLDER = /\{[A-Za-z_]\w*\}/
const pattern = (text) =>
  new RegExp(`(?<![\\p{L}\\p{N}])${text.split(PLACEHOLDER).map(escape).join('.*?')}(?![\\p{L}\\p{N}])`, 'u')
const french = Object.entries(english)
  .filter(([fr, text]) => fr !== text && fr.replace(new RegExp(PLACEHOLDER, 'g'), '').trim().length >= 10)
  .map(([fr]) => ({ fr, pattern: pattern(fr) }))
// A line that is itself one of the English texts is English, whatever French word it shares; a line made by an
// English text with placeholders is English when what fills its placeholders is.
const englishTexts = new Set(Object.values(english))
const englishTemplates = Object.values(english)
  .filter((text) => PLACEHOLDER.test(text) && text.split(PLACEHOLDER).join('').trim())
  .map((text) => new RegExp(`^${text.split(PLACEHOLDER).map(escape).join('(.*?)')}$`, 'u'))
const FRENCH_SPACE = /[ \u00a0\u202f][:;!?](?=\s|$)/u

// The French text of the table that a line holds, or null.
function frenchTextOf(line) {
  if (englishTexts.has(line)) return null
  for (const template of englishTemplates) {
    const filled = template.exec(line)
    if (!filled) continue
    const values = filled.slice(1).map((v) => v.trim()).filter((v) => v && v !== line)
    return values.map(frenchTextOf).find(Boolean) ?? null
  }
  return french.find(({ fr, pattern }) => pattern.test(line) && !line.includes(en(fr)))?.fr ?? null
}

// What is French in a line: null, or the French text of the table it holds, or its French space before a sign.
function frenchOf(line) {
  const text = frenchTextOf(line)
  if (text) return `French: ${JSON.stringify(text)}`
  return FRENCH_SPACE.test(line) ? 'French space before a sign' : null
}

/** What is wrong with lines shown in English: each French one, with the text of the table it holds. */
export function frenchIn(lines) {
  return lines.flatMap((line) => {
    const what = frenchOf(line)
    return what ? [`${JSON.stringify(line)} (${what})`] : []
  })
}

// Every visible line of the page, and every title, aria-label and placeholder of a shown element, leaving out the
// server's own words and the lines the user typed in a text area.
const COLLECT = `() => {
  const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden'
  const server = [...document.querySelectorAll('[data-source="server"]')].map((e) => e.innerText.trim()).filter(Boolean)
  const strip = (line) => server.reduce((l, s) => l.split(s).join(''), line)
  const typed = new Set([...document.querySelectorAll('textarea')].flatMap((e) => e.value.split('\\n').map((l) => l.trim())))
  const lines = document.body.innerText.split('\\n').map((l) => strip(l).trim()).filter((l) => l && !typed.has(l))
  for (const e of document.querySelectorAll('[title], [aria-label], [placeholder]')) {
    if (!shown(e) || e.closest('[data-source="server"]')) continue
    for (const a of ['title', 'aria-label', 'placeholder']) { const v = e.getAttribute(a); if (v && v.trim()) lines.push(v.trim()) }
  }
  lines.push(document.title)
  return [...new Set(lines)]
}`

/**
 * The visit of a screen in English: `visit(driver, name)` keeps it as OUT/PREFIX-NAME.png, checks that it shows no
 * French and no serious accessibility violation; `visit.report()` gives every French line found, by screen.
 */
export function englishScreens(check, out, prefix) {
  const found = new Map()
  const visit = async (driver, name) => {
    await painted(driver)
    writeFileSync(join(out, `${prefix}-${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'))
    const lines = (await driver.executeScript(`return (${COLLECT})()`)) ?? []
    const bad = frenchIn(lines)
    for (const b of bad) if (!found.has(b)) found.set(b, name)
    check(`the screen "${name}" shows no French (${lines.length} lines)`, lines.length > 0 && bad.length === 0, '\n       ' + bad.join('\n       '))
    await accessible(driver, check, name)
  }
  visit.report = () => (found.size ? `French found in the English interface:\n  ${[...found].map(([b, s]) => `${s}: ${b}`).join('\n  ')}` : '')
  return visit
}
