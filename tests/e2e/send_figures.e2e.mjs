// The figures of one sending and its truth in the real window of the sandbox variant, over a small campaign of
// the benchmarks' seeded generator whose first names and towns bring characters outside the GSM alphabet
// (Anaïs, Nîmes): with a message that merges them, some recipients get one SMS and others two. The Checklist's
// cost computed by the web API is its estimate of the same recipients, and the confirmation's cost is the Send
// page's estimate. Then the sending itself, whose answer (the sandbox's services run with PLUMET_SANDBOX_LEFT_OUT=1) names
// one recipient in none of its lists: the report tells that recipient was not taken by the server, the page has
// that one recipient left to send to, and a second sending reaches it. Each screen is kept as
// OUT_DIR/send-figures-*.png and checked with axe-core: no serious or critical violation.
// usage: node send_figures.e2e.mjs DRIVER_URL PLUMET_SANDBOX MAKE_CAMPAIGN OUT_DIR WORK_DIR
import { By, Key } from 'selenium-webdriver'
import { spawnSync } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { appears, checks, clickOn, dialogWith, docCall, noDialog, pageText, screens, settledSendState, sleep, startSession, typeInto, waitFor, withTimeout } from './driving.mjs'

const [server, binary, makeCampaign, out, work] = process.argv.slice(2)
const overall = setTimeout(() => { console.error('e2e: timed out'); process.exit(1) }, (Number(process.env.E2E_SECONDS ?? 230) - 10) * 1000)
const { check, counts } = checks()
const screen = screens(check, out, 'send-figures')
const TEXT = "Bonjour {{Prénom}}, l'atelier de {{Ville}} ouvre ses portes samedi de 10 h à 18 h : venez nombreux !"

// A figure as the page writes it ("1 234,5") read back as a number; NaN when there is none.
const amount = (text) => (text == null ? NaN : Number(String(text).replace(/[\s\u00a0\u202f]/g, '').replace(',', '.')))
const step = (driver, label) =>
  clickOn(driver, By.xpath(`//nav//button[span[@class='nav-label' and normalize-space(.)=${JSON.stringify(label)}]]`))
const inDialog = (driver, label) =>
  clickOn(driver, By.xpath(`//*[@role='dialog' or @role='alertdialog']//button[normalize-space(.)=${JSON.stringify(label)}]`))
const sendState = async (driver) => (await docCall(driver, 'send_state', {})).ok
const toastHas = (driver, text, ms = 60_000) =>
  waitFor(driver, "(t) => { const c = [...document.querySelectorAll('.toast')].find((c) => c.textContent.includes(t)); return c && c.textContent }", ms, text)
// The estimate of the cost card once it is there: the figure labelled in credits.
const estimateShown = (driver) => waitFor(driver, `() => { const f = [...document.querySelectorAll('.cost-card .cost-figure')]
  .find((f) => /crédits? estimés?/.test(f.textContent)); return f && f.querySelector('strong').textContent }`, 90_000)
// Through the send button and the checks made before a sending to the confirmation titled `title`; its text.
async function toConfirmation(driver, title) {
  const found = await waitFor(driver, `() => { const b = document.querySelector('.sp-send-row button.btn-primary');
    return b && !b.disabled && b.textContent.includes('≈') && b.textContent }`, 60_000)
  check('the send button can be pressed', !!found, await pageText(driver))
  await clickOn(driver, By.css('.sp-send-row button.btn-primary'))
  const first = await waitFor(driver, "() => { const d = document.querySelector('[role=dialog], [role=alertdialog]'); return d && d.innerText }", 90_000)
  if (first && first.includes('Vérifications avant envoi')) {
    check('the checks find only points worth a look', first.includes('Continuer quand même'), first)
    await inDialog(driver, 'Continuer quand même')
  }
  return dialogWith(driver, title, 90_000)
}

let driver = null
try {
  const file = join(work, 'Portes ouvertes.plumet')
  const made = spawnSync(makeCampaign, [file, '120'], { encoding: 'utf8', timeout: 120_000 })
  check('a campaign of 120 recipients is written', made.status === 0, `${made.status} ${made.stderr}`)

  driver = await startSession(server, binary, [file])
  const signIn = By.xpath("//button[normalize-space(.)='Se connecter avec mon compte Corvane']")
  await appears(driver, signIn, 30_000)
  await clickOn(driver, signIn)
  check('the launch file opens on its recipients', !!(await waitFor(driver, "() => !!document.querySelector('[role=grid] [data-position=\"0\"][data-id]')", 60_000)))

  // The message merging the first name and the town, typed on the Message step.
  await step(driver, 'Message')
  const area = By.css('[aria-label="Texte du SMS"]')
  await clickOn(driver, area)
  await typeInto(driver, area, Key.chord(Key.CONTROL, 'a'))
  await typeInto(driver, area, Key.DELETE)
  await typeInto(driver, area, TEXT)
  // Until the campaign holds the whole text: a save made while the keys still arrive holds only its start.
  let info = null
  for (let tries = 0; tries < 150 && info?.message?.text !== TEXT; tries++) {
    await sleep(200)
    info = (await docCall(driver, 'doc_info', {})).ok
  }
  check('the campaign stores the message typed', info?.message?.text === TEXT, JSON.stringify(info?.message))

  // The figures once the work that follows the opening has settled: the account's block lists marked on the
  // campaign change who is retained.
  const { lists } = await settledSendState(driver)
  check("the account's lists are synchronised", !!lists, String(lists))

  // 1. The Checklist page: the cost the web API computed, beside the estimate of each destination.
  await step(driver, 'Checklist')
  // The sentence as the program writes it: typographic apostrophe, narrow no-break spaces before ":" and ";".
  const quoted = await waitFor(driver, "() => { const m = document.body.textContent.match(/Coût calculé par l.API\\s*:\\s*([\\d\\s,.]+?)\\s*crédits?\\s*;/); return m && m[1] }", 90_000)
  check("the Checklist tells the cost the web API computed", !!quoted, await pageText(driver))
  // Its detail, the estimate of the same recipients by destination: the same figure.
  const credits = (await docCall(driver, 'checklist_run', { scheduledAt: null })).ok?.items?.find((i) => i.id === 'credits')
  const line = credits?.details?.map((d) => d.match(/:\s*[\d\s]+ SMS, ([\d\s,.]+?)\s*crédits?/)).find(Boolean)
  check("the Checklist's estimate of those recipients is the web API's cost", !!line && amount(line[1]) === amount(quoted),
    `${JSON.stringify(credits)} / ${quoted}`)
  await screen(driver, 'checklist')

  // 2. The Send page's estimate, made from the messages as each recipient gets them.
  await step(driver, 'Filtres & envoi')
  const state = await sendState(driver)
  const retained = state?.selection?.selected ?? 0
  check('some recipients are retained', retained > 10, JSON.stringify(state?.selection))
  const estimate = await estimateShown(driver)
  check('the estimate is shown', !!estimate, await pageText(driver))
  check("the estimate is the Checklist's cost computed by the web API", amount(estimate) === amount(quoted),
    `${estimate} / ${quoted}`)
  const sms = await driver.executeScript("const f = document.querySelector('.cost-card .cost-figure strong'); return f && f.textContent")
  check('some messages take two SMS: more SMS than recipients', amount(sms) > retained, `${sms} SMS for ${retained}`)
  await screen(driver, 'estimate')

  // 3. The confirmation of the sending tells that same cost.
  const confirm = await toConfirmation(driver, 'Envoyer la campagne ?')
  const asked = confirm && confirm.match(/pour ([\d\s\u00a0\u202f,.]+?) crédits?/)
  check('the confirmation tells the cost', !!asked, String(confirm))
  check("the confirmation's cost, computed by the web API, is the estimate", !!asked && amount(asked[1]) === amount(estimate),
    `${asked?.[1]} / ${estimate}`)
  await screen(driver, 'confirm')

  // 4. The sending, whose answer leaves one recipient out: the report says so, that recipient is still to send to.
  await inDialog(driver, 'Envoyer')
  const report = await toastHas(driver, "n'a pas été pris en charge par le serveur", 120_000)
  check('the report tells the recipient the server did not take', !!report &&
    report.includes(`${retained - 1} SMS envoyés`) &&
    report.includes("1 destinataire n'a pas été pris en charge par le serveur : il n'a pas reçu le SMS et reste à envoyer."), String(report))
  await screen(driver, 'left-out')
  await noDialog(driver, 30_000)
  const after = await sendState(driver)
  check('that one recipient is still to send to', after?.selection?.selected === 1, JSON.stringify(after?.selection))

  // 5. A second sending reaches it.
  const again = await toConfirmation(driver, 'Envoyer la campagne ?')
  check('the second sending is for that one recipient', !!again && again.includes('1 destinataire va recevoir le SMS'), String(again))
  await inDialog(driver, 'Envoyer')
  const second = await toastHas(driver, '1 SMS envoyé', 120_000)
  check('the second report tells one SMS sent, nobody left out', !!second && !second.includes('pris en charge'), String(second))
  await screen(driver, 'reached')
  const last = await sendState(driver)
  check('nobody is left to send to', last?.selection?.selected === 0, JSON.stringify(last?.selection))
} catch (e) {
  counts.failed++
  console.error('ERROR', e)
  if (driver) {
    await withTimeout(driver.takeScreenshot(), 10_000, 'screenshot')
      .then((png) => writeFileSync(join(out, 'send-figures-stopped.png'), Buffer.from(png, 'base64')))
      .catch(() => {})
  }
} finally {
  if (driver) await withTimeout(driver.quit(), 10_000, 'quit').catch(() => {})
  clearTimeout(overall)
}
console.log(`${counts.passed} passed, ${counts.failed} failed`)
process.exit(counts.failed ? 1 : 0)
