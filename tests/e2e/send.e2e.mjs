// The Checklist and Send steps in the real window of the sandbox variant, over a campaign of 2,500 recipients
// written by the benchmarks' seeded generator: a message typed on the Message step; a sending refused by the
// checks made just before it (a sender still waiting for its validation), with nothing sent; the Checklist page
// telling the same blocking problem; then a real sending in batches, its confirmation, its progress window seen
// moving while the sandbox's web API answers each batch, and the report of the sending. Each screen is kept as
// OUT_DIR/send-*.png and checked with axe-core: no serious or critical violation.
// usage: node send.e2e.mjs DRIVER_URL PLUMET_SANDBOX MAKE_CAMPAIGN OUT_DIR WORK_DIR
import { By, Key } from 'selenium-webdriver'
import { spawnSync } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { checks, dialogWith, docCall, hasText, noDialog, pageText, screens, sleep, startSession, waitFor, withTimeout } from './driving.mjs'

const [server, binary, makeCampaign, out, work] = process.argv.slice(2)
const overall = setTimeout(() => { console.error('e2e: timed out'); process.exit(1) }, (Number(process.env.E2E_SECONDS ?? 230) - 10) * 1000)
const { check, counts } = checks()
const screen = screens(check, out, 'send')
const N = '\u202f'
const group = (n) => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, N)

const byLabel = (driver, label) => driver.findElement(By.css(`[aria-label=${JSON.stringify(label)}]`))
const step = async (driver, label) =>
  (await driver.findElement(By.xpath(`//nav//button[span[@class='nav-label' and normalize-space(.)=${JSON.stringify(label)}]]`))).click()
const inDialog = async (driver, label) =>
  (await driver.findElement(By.xpath(`//*[@role='dialog' or @role='alertdialog']//button[normalize-space(.)=${JSON.stringify(label)}]`))).click()
// The send button, once it can be pressed.
async function pressSend(driver) {
  const found = await waitFor(driver, `() => { const b = [...document.querySelectorAll('.sp-send-row button')].at(-1);
    return b && !b.disabled && b.textContent.includes('≈') && b.textContent }`, 60_000)
  check('the send button names the retained recipients and the estimated cost', !!found, await pageText(driver))
  await (await driver.findElement(By.css('.sp-send-row button.btn-primary'))).click()
  return found
}
const sendState = async (driver) => (await docCall(driver, 'send_state', {})).ok
const toastHas = (driver, text, ms = 60_000) =>
  waitFor(driver, "(t) => { const c = document.querySelector('.toast'); return c && c.textContent.includes(t) && c.textContent }", ms, text)

let driver = null
try {
  const file = join(work, 'Portes ouvertes.plumet')
  const made = spawnSync(makeCampaign, [file, '2500'], { encoding: 'utf8', timeout: 120_000 })
  check('a campaign of 2,500 recipients is written', made.status === 0, `${made.status} ${made.stderr}`)

  driver = await startSession(server, binary, [file])
  const signIn = By.xpath("//button[normalize-space(.)='Se connecter avec mon compte Corvane']")
  await driver.wait(async () => (await driver.findElements(signIn)).length > 0, 30_000)
  await driver.findElement(signIn).click()
  check('the launch file opens on its recipients', !!(await waitFor(driver, "() => !!document.querySelector('[role=grid] [data-position=\"0\"][data-id]')", 60_000)))

  // The message, typed on the Message step and stored by the page.
  await step(driver, 'Message')
  const area = await byLabel(driver, 'Texte du SMS')
  await area.click()
  await area.sendKeys(Key.chord(Key.CONTROL, 'a'))
  await area.sendKeys(Key.DELETE)
  await area.sendKeys("Portes ouvertes samedi à l'atelier, venez nombreux !")
  let info = null
  for (let tries = 0; tries < 50 && !info?.message?.text?.startsWith('Portes'); tries++) {
    await sleep(200)
    info = (await docCall(driver, 'doc_info', {})).ok
  }
  check('the campaign stores the message typed', info?.message?.text === "Portes ouvertes samedi à l'atelier, venez nombreux !", JSON.stringify(info?.message))

  // 1. A sender still waiting for its validation (stored once the Message step is left): the checks made
  // before the sending refuse it.
  await step(driver, 'Filtres & envoi')
  await waitFor(driver, "() => !!document.querySelector('.sp-retained')", 60_000)
  const stored = await docCall(driver, 'message_set', { message: { ...info.message, sender: 'PROMO24' } })
  check('the pending sender is stored', stored.ok?.message?.sender === 'PROMO24', JSON.stringify(stored))
  const state = await sendState(driver)
  const retained = state?.selection?.selected ?? 0
  check('some recipients are retained, others set aside', retained > 600 && retained < 2500, JSON.stringify(state?.selection))
  const head = await waitFor(driver, `(n) => { const h = document.querySelector('.sp-retained'); return h && h.textContent.includes(n) && h.textContent }`, 30_000,
    `${group(retained)} destinataires retenus`)
  check('the head tells the retained count out of the list, with the reasons', !!head && head.includes(`sur 2${N}500 dans la liste ; écartés : `), String(head))
  check('the estimate comes by itself', !!(await waitFor(driver, "() => { const c = document.querySelector('.cost-card'); return c && c.textContent.includes('crédits estimés') }", 60_000)))
  await screen(driver, 'page')
  const before = state.sendings.length
  await pressSend(driver)
  const refused = await dialogWith(driver, 'Vérifications avant envoi', 90_000)
  check('the pre-send checks window tells the blocking problem', !!refused && refused.includes("Des problèmes bloquants (en rouge) empêchent l'envoi"), String(refused))
  const footer = await driver.executeScript("return [...document.querySelectorAll('.ck-dialog footer button')].map((b) => b.textContent)")
  check('and offers only to close it', JSON.stringify(footer) === '["Fermer"]', JSON.stringify(footer))
  await screen(driver, 'refused')
  await inDialog(driver, 'Fermer')
  await noDialog(driver)
  check('nothing was sent', (await sendState(driver)).sendings.length === before)

  // 2. The Checklist page tells the same problem.
  await step(driver, 'Checklist')
  const summary = await waitFor(driver, "() => { const s = document.querySelector('.ck-summary-line'); return s && s.textContent }", 90_000)
  check('the Checklist page counts the blocking problem', !!summary && /problème bloquant/.test(summary), String(summary))
  check('and names the sender', !!(await hasText(driver, 'PROMO24')), await pageText(driver))
  await screen(driver, 'checklist')

  // 3. The validated sender back; a real sending in batches of 300 under the progress window.
  await docCall(driver, 'message_set', { message: { ...info.message, sender: null } })
  await step(driver, 'Filtres & envoi')
  await (await driver.findElement(By.xpath("//label[contains(normalize-space(.), 'Envoyer par tranches')]//input"))).click()
  const size = await byLabel(driver, 'Taille des tranches')
  await size.click()
  await size.sendKeys(Key.chord(Key.CONTROL, 'a'))
  await size.sendKeys('300')
  await size.sendKeys(Key.ENTER)
  const batches = Math.ceil(retained / 300)
  const plan = await waitFor(driver, "(n) => { const p = [...document.querySelectorAll('.sp-batches p')].find((p) => p.textContent.startsWith(n + ' tranches')); return p && p.textContent }", 30_000, String(batches))
  check('the plan tells the batches', !!plan && plan.includes('la première tout de suite'), String(plan))
  await screen(driver, 'batches')
  await pressSend(driver)
  const first = await waitFor(driver, "() => { const d = document.querySelector('[role=dialog], [role=alertdialog]'); return d && d.innerText }", 90_000)
  if (first && first.includes('Vérifications avant envoi')) {
    check('the checks find only points worth a look', first.includes('Continuer quand même'), first)
    await inDialog(driver, 'Continuer quand même')
  }
  const confirm = await dialogWith(driver, 'Envoyer la campagne par tranches ?', 90_000)
  check('the confirmation tells the batches and the balance left', !!confirm &&
    confirm.includes(`destinataires vont recevoir le SMS pour ${group(retained)} crédits, en ${batches} tranches : la première maintenant`) &&
    confirm.includes(`Il vous restera ${group(1250 - retained)} crédits.`), String(confirm))
  await screen(driver, 'confirm')
  await inDialog(driver, 'Planifier')
  // The progress window, read while the sandbox answers one batch after the other.
  const seen = new Set()
  let shot = false
  const end = Date.now() + 120_000
  while (Date.now() < end) {
    const now = await driver.executeScript(`const d = document.querySelector('.send-progress'); if (!d) return null;
      const bar = d.querySelector('[role=progressbar]'); return { text: d.innerText, value: bar && bar.getAttribute('aria-valuenow') }`)
    if (!now) { if (seen.size) break; await sleep(50); continue }
    if (now.value !== null) seen.add(now.value)
    if (!shot && now.value !== null && /tranche \d+ sur/.test(now.text)) {
      shot = true
      check('the progress window tells the batch under way', now.text.includes(`sur ${batches}`) && now.text.includes('destinataires transmis'), now.text)
      await screen(driver, 'progress')
    }
    await sleep(100)
  }
  check('the progress window was seen moving', seen.size >= 2, JSON.stringify([...seen]))
  const report = await toastHas(driver, ` SMS en ${batches} tranches`)
  check('the report tells the SMS, the batches and the cost', !!report && report.includes(`${group(retained)} crédits`), String(report))
  await screen(driver, 'sent')
  // The report stays in the notifications, with the way to the results.
  await (await driver.findElement(By.css('button[aria-label="Notifications"]'))).click()
  const note = await waitFor(driver, "() => { const p = document.querySelector('.notes-panel'); return p && p.innerText }", 10_000)
  check('the notifications keep the report', !!note && note.includes(` SMS en ${batches} tranches`), String(note))
  await (await driver.findElement(By.xpath("//*[contains(@class, 'notes-panel')]//button[normalize-space(.)='Voir les résultats']"))).click()
  check('and lead to the results', !!(await waitFor(driver, "() => !!document.querySelector('main[aria-label=\"Résultats\"]')", 10_000)))
  await step(driver, 'Filtres & envoi')
  const after = await sendState(driver)
  check('every batch is a sending of the campaign', after.sendings.length - before === batches && after.selection.selected === 0,
    JSON.stringify({ sendings: after.sendings.length, before, selected: after.selection.selected }))
  check('the send button has nobody left to send to', !!(await waitFor(driver, "() => { const b = document.querySelector('.sp-send-row button.btn-primary'); return b && b.disabled && b.textContent === 'Envoyer la campagne' }", 30_000)))
} catch (e) {
  counts.failed++
  console.error('ERROR', e)
  if (driver) {
    await withTimeout(driver.takeScreenshot(), 10_000, 'screenshot')
      .then((png) => writeFileSync(join(out, 'send-stopped.png'), Buffer.from(png, 'base64')))
      .catch(() => {})
  }
} finally {
  if (driver) await withTimeout(driver.quit(), 10_000, 'quit').catch(() => {})
  clearTimeout(overall)
}
console.log(`${counts.passed} passed, ${counts.failed} failed`)
process.exit(counts.failed ? 1 : 0)
