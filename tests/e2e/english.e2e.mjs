// The whole interface in English, in the real window of the sandbox variant signed in with its English profile,
// over a small campaign of the seeded generator: the home screen, the backstage, every ribbon tab, every step of
// the navigation pane, the options dialog on each of its tabs, and the about dialog. On each, every visible text,
// title, aria-label and placeholder is collected; a line fails when it equals or holds a French text of the
// program's English table (of 10 characters or more) whose English differs, or when it has the French space
// before ":" ";" "!" "?". The server's own words (data-source="server") are left out. Each screen is kept as
// OUT_DIR/english-*.png.
// usage: node english.e2e.mjs DRIVER_URL PLUMET_SANDBOX MAKE_CAMPAIGN OUT_DIR WORK_DIR
import { By, Key } from 'selenium-webdriver'
import { spawnSync } from 'node:child_process'
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { checks, clickOn, dialogWith, noDialog, painted, sleep, startSession, waitFor } from './driving.mjs'

const [server, binary, makeCampaign, out, work] = process.argv.slice(2)
const overall = setTimeout(() => { console.error('e2e: timed out'); process.exit(1) }, (Number(process.env.E2E_SECONDS ?? 230) - 10) * 1000)
const { check, counts } = checks()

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
}

const byCss = (driver, css) => driver.findElements(By.css(css))
const ribbonCommand = async (driver, label) =>
  clickOn(driver, By.xpath(`//*[@id='ribbon-panel']//button[normalize-space(.)=${JSON.stringify(label)}]`))

let driver = null
try {
  const file = join(work, 'Relance.plumet')
  const made = spawnSync(makeCampaign, [file, '30'], { encoding: 'utf8', timeout: 60_000 })
  check('a campaign of 30 recipients is written', made.status === 0, `${made.status} ${made.stderr}`)

  driver = await startSession(server, binary, [file])
  const signIn = By.xpath("//button[normalize-space(.)='Se connecter avec mon compte Corvane' or normalize-space(.)='Sign in with my Corvane account']")
  // The sign-in screen may draw again while it starts: its button is looked up once more then.
  await driver.wait(async () => {
    try {
      await clickOn(driver, signIn)
      return true
    } catch {
      return false
    }
  }, 60_000)
  check('the launch file opens on its recipients', !!(await waitFor(driver, "() => !!document.querySelector('[role=grid] [data-position=\"0\"][data-id]')", 60_000)))

  // Every step of the navigation pane.
  const steps = await driver.executeScript("return [...document.querySelectorAll('nav button span.nav-label')].map((s) => s.textContent.trim())")
  check('the navigation pane shows its steps', steps.length > 0, JSON.stringify(steps))
  const toStep = async (step) =>
    clickOn(driver, By.xpath(`//nav//button[span[@class='nav-label' and normalize-space(.)=${JSON.stringify(step)}]]`))
  for (const [i, step] of steps.entries()) {
    await toStep(step)
    await painted(driver)
    await walk(driver, `step-${i + 1}`)
  }

  // The menus of the recipients' toolbar and of the message editor, each opened then closed with Escape.
  for (const [step, menu, name] of [
    [steps[0], 'Outils', 'menu-tools'], [steps[0], 'Vérifier / nettoyer', 'menu-clean'], [steps[1], 'Champs', 'menu-fields'],
  ]) {
    await toStep(step)
    await clickOn(driver, By.xpath(`//button[normalize-space(.)=${JSON.stringify(en(menu))}]`))
    check(`the menu "${en(menu)}" opens`, !!(await waitFor(driver, "() => !!document.querySelector('[role=menu]')", 10_000)))
    await walk(driver, name)
    await driver.actions().sendKeys(Key.ESCAPE).perform()
    await waitFor(driver, "() => !document.querySelector('[role=menu]')", 10_000)
  }

  // The message step's dialogs, each closed with Escape.
  for (const [open, name] of [[['Champs', 'Gérer mes fonctions…'], 'functions'], [['Aperçu par destinataire'], 'recipient-preview']]) {
    await toStep(steps[1])
    await clickOn(driver, By.xpath(`//button[normalize-space(.)=${JSON.stringify(en(open[0]))}]`))
    if (open[1]) await clickOn(driver, By.xpath(`//*[@role='menuitem'][normalize-space(.)=${JSON.stringify(en(open[1]))}]`))
    check(`the dialog "${name}" opens`, !!(await waitFor(driver, "() => !!document.querySelector('[role=dialog]')")))
    await sleep(500)
    await walk(driver, name)
    await driver.actions().sendKeys(Key.ESCAPE).perform()
    check(`Escape closes the dialog "${name}"`, !!(await noDialog(driver)))
  }

  // The sending step with a limit and a condition.
  await toStep(steps[3])
  const limit = await waitFor(driver, "() => document.querySelector('.sp-limit input[type=checkbox]')")
  check('the sending step offers a limit', !!limit)
  if (limit) await limit.click()
  await clickOn(driver, By.xpath(`//button[normalize-space(.)=${JSON.stringify(en('Ajouter une contrainte'))}]`))
  await sleep(1_000)
  await walk(driver, 'send-limit-condition')

  // The question on unsaved changes, then answered "Cancel".
  await clickOn(driver, By.css('.ribbon [role=tab][data-tab=home]'))
  await ribbonCommand(driver, en('Nouveau'))
  const question = await dialogWith(driver, en('Enregistrer les modifications ?'))
  check('a new campaign asks about the unsaved changes', !!question, String(question))
  if (question) {
    await walk(driver, 'unsaved-changes')
    await clickOn(driver, By.xpath(`//*[@role='alertdialog' or @role='dialog']//button[normalize-space(.)=${JSON.stringify(en('Annuler'))}]`))
    check('"Cancel" keeps the campaign open', !!(await noDialog(driver)))
  }

  // Every ribbon tab.
  const tabs = await driver.executeScript("return [...document.querySelectorAll('[role=tab][data-tab]')].filter((t) => t.closest('.ribbon')).map((t) => t.dataset.tab)")
  check('the ribbon shows its tabs', tabs.length > 0, JSON.stringify(tabs))
  for (const tab of tabs) {
    await clickOn(driver, By.css(`.ribbon [role=tab][data-tab=${tab}]`))
    await painted(driver)
    await walk(driver, `ribbon-${tab}`)
  }

  // The options dialog, on each of its tabs.
  await clickOn(driver, By.css('.ribbon [role=tab][data-tab=settings]'))
  await ribbonCommand(driver, en('Options'))
  check('the options dialog opens', !!(await dialogWith(driver, en('Plumet : options'))))
  const optionTabs = await waitFor(driver, "() => { const t = [...document.querySelectorAll('[role=dialog] .options-tabs [role=tab][data-tab]')].map((t) => t.dataset.tab); return t.length && t }")
  check('the options dialog shows its tabs', !!optionTabs)
  for (const tab of optionTabs ?? []) {
    await clickOn(driver, By.css(`[role=dialog] .options-tabs [role=tab][data-tab=${tab}]`))
    await painted(driver)
    await walk(driver, `options-${tab}`)
  }
  await driver.actions().sendKeys(Key.ESCAPE).perform()
  check('Escape closes the options', !!(await noDialog(driver)))

  // The dialogs of the ribbon, each closed with Escape.
  for (const [tab, command, name] of [
    ['home', 'Prévisualiser', 'preview'], ['account', 'Crédit et tarifs', 'credit'], ['account', 'Expéditeurs', 'senders'],
    ['account', 'Planifications', 'scheduled'], ['account', 'Journal des envois', 'history'],
    ['account', 'Désabonnés (STOP)', 'blacklist'], ['account', 'NPAI', 'bouncelist'],
    ['help', 'Support', 'support'], ['help', 'À propos', 'about'],
  ]) {
    await clickOn(driver, By.css(`.ribbon [role=tab][data-tab=${tab}]`))
    await ribbonCommand(driver, en(command))
    check(`"${en(command)}" opens its dialog`, !!(await waitFor(driver, "() => !!document.querySelector('[role=dialog], [role=alertdialog]')")))
    await sleep(1_000)
    await walk(driver, name)
    // Closed by its close button where it has one (Escape in a search field empties the field first).
    const close = await driver.findElements(By.css('[role=dialog] .dialog-close, [role=alertdialog] .dialog-close'))
    if (close.length) await close[0].click()
    else await driver.actions().sendKeys(Key.ESCAPE).perform()
    check(`"${en(command)}" closes`, !!(await noDialog(driver)))
  }

  // The backstage.
  await clickOn(driver, By.css('.ribbon-file'))
  check('the backstage opens', !!(await waitFor(driver, "() => !!document.querySelector('.backstage')")))
  await walk(driver, 'backstage')
} catch (e) {
  check('the walk runs to its end', false, e.stack)
} finally {
  if (found.size) console.log(`French found in the English interface:\n  ${[...found].map(([b, s]) => `${s}: ${b}`).join('\n  ')}`)
  if (driver) await driver.quit().catch(() => {})
  clearTimeout(overall)
  console.log(`${counts.passed} passed, ${counts.failed} failed`)
  process.exit(counts.failed ? 1 : 0)
}
