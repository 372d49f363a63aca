// The whole interface in English, in the real window of the sandbox variant signed in with its English profile,
// over the screens of the shared walk (walk.mjs). On each, every visible text, title, aria-label and placeholder
// is collected; a line fails when it equals or holds a French text of the program's English table (of 10
// characters or more) whose English differs, or when it has the French space before ":" ";" "!" "?". The server's
// own words (data-source="server") are left out. Each screen is kept as OUT_DIR/english-*.png.
// usage: node english.e2e.mjs DRIVER_URL PLUMET_SANDBOX MAKE_CAMPAIGN OUT_DIR WORK_DIR
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { accessible, checks, painted } from './driving.mjs'
import { openCampaign, walkInterface } from './walk.mjs'

const [server, binary, makeCampaign, out, work] = process.argv.slice(2)
const overall = setTimeout(() => { console.error('e2e: timed out'); process.exit(1) }, (Number(process.env.E2E_SECONDS ?? 230) - 10) * 1000)
const { check, counts } = checks()
// The old campaign that the walk converts, when one is given.
const legacy = process.env.PLUMET_E2E_LEGACY ? { binary, work, file: process.env.PLUMET_E2E_LEGACY } : null

const english = JSON.parse(readFileSync(new URL('../../src/i18n/en.json', import.meta.url), 'utf8'))
const en = (fr) => english[fr] ?? fr
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
// The French texts worth looking for: their own letters (placeholders aside) make 10 characters or more, and their
// English is another text. A placeholder stands for any run of characters.
// A line that is itself one of the English texts is English, whatever French word it shares.
const PLACEHOLDER = /\{[A-Za-z_]\w*\}/
const pattern = (text) =>
  new RegExp(`(?<![\\p{L}\\p{N}])${text.split(PLACEHOLDER).map(escape).join('.*?')}(?![\\p{L}\\p{N}])`, 'u')
const french = Object.entries(english)
  .filter(([fr, text]) => fr !== text && fr.replace(new RegExp(PLACEHOLDER, 'g'), '').trim().length >= 10)
  .map(([fr]) => ({ fr, pattern: pattern(fr) }))
const englishLines = Object.values(english).map((text) =>
  PLACEHOLDER.test(text) ? new RegExp(`^${text.split(PLACEHOLDER).map(escape).join('.*?')}$`, 'u') : text)
const isEnglish = (line) => englishLines.some((e) => (typeof e === 'string' ? e === line : e.test(line)))
const FRENCH_SPACE = /[ \u00a0\u202f][:;!?](?=\s|$)/u

// Every visible line of the page, and every title, aria-label and placeholder of a shown element, leaving out the
// server's own words.
const COLLECT = `() => {
  const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden'
  const server = [...document.querySelectorAll('[data-source="server"]')].map((e) => e.innerText.trim()).filter(Boolean)
  const strip = (line) => server.reduce((l, s) => l.split(s).join(''), line)
  const lines = document.body.innerText.split('\\n').map((l) => strip(l).trim()).filter(Boolean)
  for (const e of document.querySelectorAll('[title], [aria-label], [placeholder]')) {
    if (!shown(e) || e.closest('[data-source="server"]')) continue
    for (const a of ['title', 'aria-label', 'placeholder']) { const v = e.getAttribute(a); if (v && v.trim()) lines.push(v.trim()) }
  }
  lines.push(document.title)
  return [...new Set(lines)]
}`

const found = new Map()
async function walk(driver, name) {
  await painted(driver)
  writeFileSync(join(out, `english-${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'))
  const lines = (await driver.executeScript(`return (${COLLECT})()`)) ?? []
  const bad = []
  for (const line of lines) {
    const hit = !isEnglish(line) && french.find(({ fr, pattern }) => pattern.test(line) && !line.includes(en(fr)))
    if (hit) bad.push(`${JSON.stringify(line)} (French: ${JSON.stringify(hit.fr)})`)
    else if (FRENCH_SPACE.test(line)) bad.push(`${JSON.stringify(line)} (French space before a sign)`)
  }
  for (const b of bad) if (!found.has(b)) found.set(b, name)
  check(`the screen "${name}" shows no French (${lines.length} lines)`, lines.length > 0 && bad.length === 0, '\n       ' + bad.join('\n       '))
  await accessible(driver, check, name)
}

let driver = null
try {
  driver = await openCampaign({ server, binary, makeCampaign, work, check })
  await walkInterface(driver, { t: en, visit: walk, check, legacy })
} catch (e) {
  check('the walk runs to its end', false, e.stack)
} finally {
  if (found.size) console.log(`French found in the English interface:\n  ${[...found].map(([b, s]) => `${s}: ${b}`).join('\n  ')}`)
  if (driver) await driver.quit().catch(() => {})
  clearTimeout(overall)
  console.log(`${counts.passed} passed, ${counts.failed} failed`)
  process.exit(counts.failed ? 1 : 0)
}
