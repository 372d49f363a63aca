// The Checklist and Send steps in the real window of the sandbox variant, over a campaign of 2,500 recipients
// written by the benchmarks' seeded generator: a message typed on the Message step; a sending refused by the
// checks made just before it (a sender still waiting for its validation), with nothing sent; the Checklist page
// telling the same blocking problem; a test sending to two numbers typed in the test card, with its question, its
// progress window and its report, then listed in the sendings card; a sending planned for later in batches,
// listed as planned, then cancelled from the sendings card; then a real sending in batches, its confirmation, its
// progress window seen moving while the sandbox's web API answers each batch, a close request of the window
// refused while it runs, and the report of the sending. Each screen is kept as OUT_DIR/send-*.png and checked
// with axe-core: no serious or critical violation.
// usage: node send.e2e.mjs DRIVER_URL PLUMET_SANDBOX MAKE_CAMPAIGN OUT_DIR WORK_DIR (PLUMET_E2E_SEND_CLOSE set)
import { By, Key } from 'selenium-webdriver'
import { spawnSync } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { appears, checks, clickOn, dialogWith, docCall, fillField, hasText, noDialog, pageText, screens, settledSendState, sleep, startSession, waitFor, withTimeout } from './driving.mjs'

const [server, binary, makeCampaign, out, work] = process.argv.slice(2)
const sendClose = process.env.PLUMET_E2E_SEND_CLOSE
const overall = setTimeout(() => { console.error('e2e: timed out'); process.exit(1) }, (Number(process.env.E2E_SECONDS ?? 230) - 10) * 1000)
const { check, counts } = checks()
const screen = screens(check, out, 'send')
const N = '\u202f'
const group = (n) => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, N)
const SENDING_RUNS = "Un envoi est en cours : attendez qu'il se termine avant de fermer ou de changer de campagne."

const byLabel = (driver, label) => driver.findElement(By.css(`[aria-label=${JSON.stringify(label)}]`))
const step = async (driver, label) =>
  clickOn(driver, By.xpath(`//nav//button[span[@class='nav-label' and normalize-space(.)=${JSON.stringify(label)}]]`))
const inDialog = async (driver, label) =>
  clickOn(driver, By.xpath(`//*[@role='dialog' or @role='alertdialog']//button[normalize-space(.)=${JSON.stringify(label)}]`))
// The send button, once it can be pressed.
async function pressSend(driver) {
  const found = await waitFor(driver, `() => { const b = [...document.querySelectorAll('.sp-send-row button')].at(-1);
    return b && !b.disabled && b.textContent.includes('≈') && b.textContent }`, 60_000)
  check('the send button names the retained recipients and the estimated cost', !!found, await pageText(driver))
  await clickOn(driver, By.css('.sp-send-row button.btn-primary'))
  return found
}
const inCard = async (driver, card, label) =>
  clickOn(driver, By.xpath(`//section[contains(@class, '${card}')]//button[normalize-space(.)=${JSON.stringify(label)}]`))
const sendState = async (driver) => (await docCall(driver, 'send_state', {})).ok
// The text of a toast that holds `text`, once one is shown.
const toastHas = (driver, text, ms = 60_000) =>
  waitFor(driver, "(t) => { const c = [...document.querySelectorAll('.toast')].find((c) => c.textContent.includes(t)); return c && c.textContent }", ms, text)
// The rows of the sendings card, newest first, once there are `n`: the text of each cell, and the labels of the
// row's buttons.
const sendingRows = (driver, n) => waitFor(driver, `(n) => { const rows = [...document.querySelectorAll('.sendings-card tbody tr')].map((tr) =>
  ({ cells: [...tr.querySelectorAll('td')].map((td) => td.innerText.trim()), buttons: [...tr.querySelectorAll('button')].map((b) => b.textContent) }))
  return rows.length === n && rows }`, 30_000, n)
// The first row of the sendings card, once `ok` (a function of the row, as text) holds for it.
const firstRow = (driver, ok, ms = 30_000) =>
  waitFor(driver, `() => { const tr = document.querySelector('.sendings-card tbody tr'); if (!tr) return null
    const row = { cells: [...tr.querySelectorAll('td')].map((td) => td.innerText.trim()), buttons: [...tr.querySelectorAll('button')].map((b) => b.textContent) }
    return (${ok})(row) && row }`, ms)
// Through the checks made before a sending (their window only when they find points worth a look) to the
// confirmation whose title is `title`; its text.
async function toConfirmation(driver, title) {
  const first = await waitFor(driver, "() => { const d = document.querySelector('[role=dialog], [role=alertdialog]'); return d && d.innerText }", 90_000)
  if (first && first.includes('Vérifications avant envoi')) {
    check('the checks find only points worth a look', first.includes('Continuer quand même'), first)
    await inDialog(driver, 'Continuer quand même')
  }
  return dialogWith(driver, title, 90_000)
}
const progressShown = (driver, ms = 30_000) =>
  waitFor(driver, "() => { const d = document.querySelector('.send-progress'); return d && d.innerText }", ms)
// Sets the size of the batches.
async function batchSize(driver, n) {
  const size = await byLabel(driver, 'Taille des tranches')
  await size.click()
  await size.sendKeys(Key.chord(Key.CONTROL, 'a'))
  await size.sendKeys(String(n))
  await size.sendKeys(Key.ENTER)
}
const planLine = (driver, batches) =>
  waitFor(driver, "(n) => { const p = [...document.querySelectorAll('.sp-batches p')].find((p) => p.textContent.startsWith(n + ' tranches')); return p && p.textContent }", 30_000, String(batches))

let driver = null
try {
  const file = join(work, 'Portes ouvertes.plumet')
  const made = spawnSync(makeCampaign, [file, '2500'], { encoding: 'utf8', timeout: 120_000 })
  check('a campaign of 2,500 recipients is written', made.status === 0, `${made.status} ${made.stderr}`)

  driver = await startSession(server, binary, [file])
  const signIn = By.xpath("//button[normalize-space(.)='Se connecter avec mon compte Corvane']")
  await appears(driver, signIn, 30_000)
  await clickOn(driver, signIn)
  check('the launch file opens on its recipients', !!(await waitFor(driver, "() => !!document.querySelector('[role=grid] [data-position=\"0\"][data-id]')", 60_000)))

  // The message, typed on the Message step and stored by the page.
  await step(driver, 'Message')
  const area = await byLabel(driver, 'Texte du SMS')
  await area.click()
  await area.sendKeys(Key.chord(Key.CONTROL, 'a'))
  await area.sendKeys(Key.DELETE)
  const typedText = "Portes ouvertes samedi à l'atelier, venez nombreux !"
  await area.sendKeys(typedText)
  // Until the campaign holds the whole text: a save made while the keys still arrive holds only its start.
  let info = null
  for (let tries = 0; tries < 150 && info?.message?.text !== typedText; tries++) {
    await sleep(200)
    info = (await docCall(driver, 'doc_info', {})).ok
  }
  check('the campaign stores the message typed', info?.message?.text === typedText, JSON.stringify(info?.message))

  // 1. A sender still waiting for its validation (stored once the Message step is left): the checks made
  // before the sending refuse it.
  await step(driver, 'Filtres & envoi')
  await waitFor(driver, "() => !!document.querySelector('.sp-retained')", 60_000)
  const stored = await docCall(driver, 'message_set', { message: { ...info.message, sender: 'PROMO24' } })
  check('the pending sender is stored', stored.ok?.message?.sender === 'PROMO24', JSON.stringify(stored))
  // The selection once the work that follows the opening has settled.
  const { lists, state } = await settledSendState(driver)
  check('the account\'s lists are synchronised', !!lists, String(lists))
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

  // 3. The validated sender back; a test sending to two numbers typed in the test card, a French one and a
  // Belgian one, each priced at its destination's rate.
  check('the close-request helper is given', !!sendClose, 'PLUMET_E2E_SEND_CLOSE is not set')
  await docCall(driver, 'message_set', { message: { ...info.message, sender: null } })
  await step(driver, 'Filtres & envoi')
  // The earlier sendings of the campaign, as the generator wrote them: one row each in the sendings card.
  const earlier = new Set(state.sendings.map((s) => s.groupId)).size
  for (const [typed, flag, digits] of [['06 12 34 56 78', '🇫🇷', '12 34 56 78'], ['+32 470 12 34 56', '🇧🇪', '12 34 56']]) {
    check(`the test card's field takes ${typed}`, await fillField(driver, '.test-card input[type=tel]', typed))
    await inCard(driver, 'test-card', 'Ajouter')
    const item = await waitFor(driver, "(f, d) => { const li = [...document.querySelectorAll('.test-card-list li')].find((li) => li.textContent.includes(f) && li.textContent.includes(d)); return li && li.innerText }", 30_000, flag, digits)
    check(`the number ${typed} is listed with its flag`, !!item, await pageText(driver))
  }
  check('the test card counts its two numbers', !!(await waitFor(driver, "() => document.querySelector('.test-card-label')?.textContent.includes('(2/10)')", 10_000)))
  const withTests = await sendState(driver)
  check('the campaign keeps the two test numbers', withTests?.testNumbers?.length === 2, JSON.stringify(withTests?.testNumbers))
  await screen(driver, 'test-numbers')
  await inCard(driver, 'test-card', 'Envoyer le test')
  const question = await dialogWith(driver, 'Envoyer le test ?', 90_000)
  check('the test sending asks first, telling it is a real sending', !!question &&
    question.includes("Le SMS part à 2 numéros de test, avec les valeurs du premier destinataire retenu pour les champs de fusion. C'est un vrai envoi : chaque SMS est décompté de votre crédit."), String(question))
  await screen(driver, 'test-question')
  await inDialog(driver, 'Envoyer le test')
  const testProgress = await progressShown(driver)
  check('the progress window of the test is shown', !!testProgress && testProgress.includes('Envoi du test'), String(testProgress))
  await screen(driver, 'test-progress')
  const testReport = await toastHas(driver, 'Test envoyé à 2 numéros')
  check('the report tells the two numbers and their cost', !!testReport && testReport.includes('Test envoyé à 2 numéros (2,8 crédits).'), String(testReport))
  await noDialog(driver, 30_000)
  const testRow = await firstRow(driver, "(r) => r.cells[1] === 'Test'")
  check('the sendings card lists the test sending', !!testRow && testRow.cells[2] === 'Envoyé' && testRow.cells[3] === '2' &&
    testRow.cells[4] === '2' && testRow.cells[7] === '2,8' && testRow.buttons.length === 0, JSON.stringify(testRow))
  await screen(driver, 'test-sent')
  const afterTest = await sendState(driver)
  check('the test is one more sending of the campaign, and leaves every recipient to send to',
    afterTest.sendings.length === before + 1 && afterTest.selection.selected === retained,
    JSON.stringify({ sendings: afterTest.sendings.length, before, selected: afterTest.selection.selected }))

  // 4. A sending planned for later in batches of 300: planned on the server, listed as planned, then cancelled
  // from the sendings card, its recipients to send to again.
  await clickOn(driver, By.xpath("//div[contains(@class, 'sp-when')]//label[normalize-space(.)='Planifier']//input"))
  const when = await waitFor(driver, "() => document.querySelector('.sp-later input[type=datetime-local]')?.value", 10_000)
  check('the departure offered is at least 5 minutes ahead', !!when && new Date(when).getTime() - Date.now() >= 5 * 60_000, String(when))
  await clickOn(driver, By.xpath("//label[contains(normalize-space(.), 'Envoyer par tranches')]//input"))
  await batchSize(driver, 300)
  const later = Math.ceil(retained / 300)
  check('the plan tells the batches', !!(await planLine(driver, later)), await pageText(driver))
  await screen(driver, 'later')
  const planButton = await pressSend(driver)
  check('the send button plans', planButton.startsWith('Planifier'), planButton)
  const planQuestion = await toConfirmation(driver, 'Envoyer la campagne par tranches ?')
  check('the confirmation tells the batches, the first one later', !!planQuestion &&
    planQuestion.includes(`destinataires vont recevoir le SMS pour ${group(retained)} crédits, en ${later} tranches : la première le `) &&
    planQuestion.includes('les tranches pourront être annulées avant leur heure.'), String(planQuestion))
  await screen(driver, 'later-confirm')
  await inDialog(driver, 'Planifier')
  const planning = await progressShown(driver)
  check('the progress window tells the planning', !!planning && planning.includes('Planification de la campagne'), String(planning))
  check('the report of the planning is shown', !!(await toastHas(driver, ` SMS en ${later} tranches`, 90_000)), await pageText(driver))
  await noDialog(driver, 30_000)
  const plannedRow = await firstRow(driver, "(r) => r.cells[2] === 'Planifié'")
  check('the sendings card lists the planned sending, its batches and its cancel button', !!plannedRow && plannedRow.cells[1] === 'Campagne' &&
    plannedRow.cells[0].includes(`${later} lots`) && plannedRow.cells[3] === group(retained) && JSON.stringify(plannedRow.buttons) === '["Annuler"]',
    JSON.stringify(plannedRow))
  await screen(driver, 'planned')
  check('the planned recipients are no longer to send to', (await sendState(driver)).selection.selected === 0)
  const ours = (list) => (Array.isArray(list) ? list.filter((s) => /^demo-\d+$/.test(s.SendingId)) : null)
  const heldBatches = ours((await docCall(driver, 'api_scheduled', {})).ok)
  check('the account holds the planned batches', heldBatches?.length === later, JSON.stringify(heldBatches))
  // The card's button brought to the middle of the view, away from the toasts.
  const cancelButton = await driver.findElement(By.xpath("(//section[contains(@class, 'sendings-card')]//tbody/tr)[1]//button[normalize-space(.)='Annuler']"))
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", cancelButton)
  await cancelButton.click()
  const cancelling = await dialogWith(driver, 'Annuler les tranches à venir ?', 30_000)
  check('the cancellation asks first, telling the credit given back', !!cancelling && cancelling.includes(`${later} lots planifiés de « `) &&
    cancelling.includes('ne partiront pas. Le crédit correspondant est rendu'), String(cancelling))
  await screen(driver, 'cancel-question')
  await inDialog(driver, "Annuler l'envoi")
  const cancelled = await toastHas(driver, `${later} lots annulés.`)
  check('the cancellation is told, without an error', !!cancelled && !cancelled.includes('Lot '), String(cancelled))
  const cancelledRow = await firstRow(driver, "(r) => r.cells[2] === 'Annulé'")
  check('the sendings card then reads "Annulé", with nothing left to cancel', !!cancelledRow && cancelledRow.buttons.length === 0 &&
    cancelledRow.cells[4] === '0', JSON.stringify(cancelledRow))
  check('the recipients are to send to again, and their batches planned anew', (await sendState(driver)).selection.selected === retained &&
    !!(await planLine(driver, later)), await pageText(driver))
  await screen(driver, 'cancelled')
  const onAccount = (await docCall(driver, 'api_scheduled', {})).ok
  check('the account no longer holds the planned batches', ours(onAccount)?.length === 0,
    JSON.stringify(onAccount))

  // 5. A real sending now, in batches of 150 under the progress window; the window refuses to close while it runs.
  await clickOn(driver, By.xpath("//div[contains(@class, 'sp-when')]//label[normalize-space(.)='Maintenant']//input"))
  await batchSize(driver, 150)
  const batches = Math.ceil(retained / 150)
  const plan = await planLine(driver, batches)
  check('the plan tells the batches', !!plan && plan.includes('la première tout de suite'), String(plan))
  await screen(driver, 'batches')
  const sendingsBefore = (await sendState(driver)).sendings.length
  const title = await driver.getTitle()
  await pressSend(driver)
  const confirm = await toConfirmation(driver, 'Envoyer la campagne par tranches ?')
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
      const asked = spawnSync(sendClose, [title], { timeout: 10_000, encoding: 'utf8' })
      check('the close request is sent to the window', asked.status === 0, `${title}: ${asked.stderr}`)
      check('closing during the sending is refused with its sentence', !!(await toastHas(driver, SENDING_RUNS, 20_000)), await pageText(driver))
      check('the window stays', (await driver.getTitle().catch(() => '')) === title)
      if (await progressShown(driver, 200)) await screen(driver, 'close-refused')
    }
    await sleep(100)
  }
  check('the progress window was seen moving', seen.size >= 2, JSON.stringify([...seen]))
  const report = await toastHas(driver, ` SMS en ${batches} tranches`)
  check('the report tells the SMS, the batches and the cost', !!report && report.includes(`${group(retained)} crédits`), String(report))
  await screen(driver, 'sent')
  // The report stays in the notifications, with the way to the results.
  await clickOn(driver, By.css('button[aria-label="Notifications"]'))
  const note = await waitFor(driver, "() => { const p = document.querySelector('.notes-panel'); return p && p.innerText }", 10_000)
  check('the notifications keep the report', !!note && note.includes(` SMS en ${batches} tranches`), String(note))
  await clickOn(driver, By.xpath("//*[contains(@class, 'notes-panel')]//button[normalize-space(.)='Voir les résultats']"))
  check('and lead to the results', !!(await waitFor(driver, "() => !!document.querySelector('main[aria-label=\"Résultats\"]')", 10_000)))
  await step(driver, 'Filtres & envoi')
  const after = await sendState(driver)
  check('every batch is a sending of the campaign', after.sendings.length - sendingsBefore === batches && after.selection.selected === 0,
    JSON.stringify({ sendings: after.sendings.length, sendingsBefore, selected: after.selection.selected }))
  const rows = await sendingRows(driver, earlier + 3)
  check('the sendings card lists the three new sendings first', !!rows && rows[0].cells[1] === 'Campagne' &&
    rows[0].cells[2] !== 'Annulé' && rows[1].cells[2] === 'Annulé' && rows[2].cells[1] === 'Test',
    JSON.stringify(rows ?? await driver.executeScript("return document.querySelector('.sendings-card')?.innerText")))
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
