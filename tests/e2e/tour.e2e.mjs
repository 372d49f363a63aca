// A campaign's life in the real window of the sandbox variant, the way a user works: signed in, a new campaign,
// a CSV file of 2,000 contacts imported with its columns mapped, a wrong number mended in the grid, a message
// written with a merge field and a merge function, the checks before sending, a test sent, a real sending in two
// batches, its results read back with a reply, the list exported to a workbook, a number added to the STOP list
// and its recipient seen blocked, then saved, the program quit and the campaign opened again from the home
// screen's recent list. Each screen is kept as OUT_DIR/tour/NN-NAME.png and checked with
// axe-core (no serious or critical violation).
// usage: node tour.e2e.mjs DRIVER_URL PLUMET_SANDBOX SEND_CLOSE OUT_DIR WORK_DIR (through run.sh)
import { By, Key } from 'selenium-webdriver'
import { spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import {
  answerDialog, button, buttonNamed, checks, clickOn, dialogText, docCall, fillField, hasText, noDialog, onElement, pageText, painted, screens, sleep,
  startSession, titleIs, waitFor, windowGone, withTimeout,
} from './driving.mjs'

const [server, binary, sendClose, out, work] = process.argv.slice(2)
const overall = setTimeout(() => { console.error('e2e: timed out'); process.exit(1) }, (Number(process.env.E2E_SECONDS ?? 230) - 10) * 1000)
const { check, counts } = checks()
const shots = join(out, 'tour')
mkdirSync(shots, { recursive: true })
let shown = 0
const screenOf = screens(check, shots, 'tour')
const screen = (driver, name) => screenOf(driver, `${String(++shown).padStart(2, '0')}-${name}`)

const CONTACTS = 2_000
// The row whose number is wrong in the file (a digit short), and the number it is mended to.
const WRONG_AT = 2
const WRONG = '06 71 00 02'
const MENDED = '06 71 99 99 99'
const CAMPAIGN = join(work, 'Soldes.plumet')
const TEXT = '{{Salutation}} {{Prénom}}, nos soldes commencent demain !'
// The test number, and how many recipients the real sending keeps (in two batches).
const TEST_NUMBER = '06 12 34 56 78'
const SENT = 600

const click = async (driver, label) => clickOn(driver, buttonNamed(label))
const inDialog = async (driver, label) =>
  clickOn(driver, By.xpath(`//*[@role='dialog']//button[normalize-space(.)=${JSON.stringify(label)}]`))
const byLabel = (driver, label) => driver.findElement(By.css(`[aria-label=${JSON.stringify(label)}]`))
const menuItem = (driver, label) => driver.findElement(By.xpath(`//*[@role='menuitem'][normalize-space(.)=${JSON.stringify(label)}]`))
const step = (driver, label) =>
  clickOn(driver, By.xpath(`//nav//button[span[@class='nav-label' and normalize-space(.)=${JSON.stringify(label)}]]`))
// A text of the page with its no-break spaces (thousands, French punctuation) read as plain spaces.
const plain = (text) => (typeof text === 'string' ? text.replace(/[\u00a0\u202f]/g, ' ') : text)
const info = async (driver) => (await docCall(driver, 'doc_info', {})).ok
const toastWith = (driver, text, ms = 60_000) =>
  waitFor(driver, "(t) => [...document.querySelectorAll('.toast')].some((x) => x.textContent.replace(/[\\u00a0\\u202f]/g, ' ').includes(t))", ms, text)
// Signs in from the sign-in screen; a start that finds the session kept in the secret store goes to the home
// screen by itself.
const signIn = async (driver) => {
  const signInButton = By.xpath("//button[normalize-space(.)='Se connecter avec mon compte Corvane']")
  // The sign-in screen can be drawn again while it settles: a button gone under the click is looked up again.
  await driver.wait(async () => {
    if (await driver.executeScript("return document.body.innerText.includes('Compte : Atelier de démonstration')")) return true
    const found = await driver.findElements(signInButton)
    return found.length > 0 && found[0].click().then(() => true, () => false)
  }, 60_000)
  return hasText(driver, 'Compte : Atelier de démonstration', 60_000)
}
// The first cell of the drawn row at a view position whose class is `cell`.
const cellAt = (position, cell) =>
  `() => { const c = document.querySelector('[role=grid] [data-position="${position}"][data-id] .${cell}'); return c && c.innerText }`

let driver = null
let closed = false
try {
  // The contacts: the towns repeat, one number a digit short.
  const csv = join(work, 'clients.csv')
  const towns = ['Brest', 'Nantes', 'Lyon', 'Rennes', 'Lille']
  writeFileSync(csv, ['Nom;Prénom;Portable;Ville;Code client', ...Array.from({ length: CONTACTS }, (_, i) =>
    `Nom${i + 1};Prénom${i + 1};${i === WRONG_AT ? WRONG : `0672${String(i).padStart(6, '0')}`};${towns[i % towns.length]};C${i + 1}`)].join('\n'))

  // 1. Signed in, a new campaign.
  driver = await startSession(server, binary)
  check('signing in opens the home screen of the demo account', !!(await signIn(driver)))
  await screen(driver, 'home')
  await clickOn(driver, By.xpath("//button[.//strong[normalize-space(.)='Nouvelle campagne']]"))
  check('"Nouvelle campagne" opens an empty, untitled campaign', !!(await titleIs(driver, 'Sans titre.plumet – Plumet', 30_000)) &&
    !!(await hasText(driver, 'Importer des destinataires', 30_000)))

  // 2. The CSV file imported, its phone column and the column left out chosen in the mapping.
  await click(driver, 'Importer des destinataires')
  await waitFor(driver, "() => document.querySelectorAll('.import-tile').length > 0")
  // The file chosen in the open dialog (answered by the test: no key press has to reach a native dialog in time).
  const importAsked = await answerDialog(csv, () => clickOn(driver, By.css('.import-tile[data-tile=csv]')))
  check('the CSV tile asks for a CSV file to open', importAsked?.save === false && importAsked.options?.title === 'Importer un fichier CSV',
    JSON.stringify(importAsked))
  const PREVIEW = "() => { const d = document.querySelector('.import-wizard'); return d && d.querySelector('.import-table') && !d.querySelector('.import-busy') && d.textContent.includes('à importer') && d.textContent }"
  const preview = plain(await waitFor(driver, PREVIEW, 60_000))
  check(`the preview counts the ${CONTACTS} contacts`, !!preview && preview.includes('2 000 lignes à importer'), String(preview).slice(0, 400))
  const targetOf = (title) => driver.findElement(By.xpath(`//th[span[normalize-space(.)=${JSON.stringify(title)}]]/select`))
  const setTarget = async (title, value) => driver.executeScript(
    "arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('change', { bubbles: true }))", await targetOf(title), value)
  check('the column "Portable" is taken as the phone number', (await (await targetOf('Portable')).getAttribute('value')) === 'phone')
  await setTarget('Code client', 'ignore')
  await screen(driver, 'import-mapping')
  await inDialog(driver, 'Importer')
  check('the import says how many recipients came in', !!(await toastWith(driver, '2 000 destinataires importés')))
  await noDialog(driver, 30_000)
  let now = await info(driver)
  check('the campaign holds the contacts, the columns mapped and the code left out', now?.counts?.total === CONTACTS &&
    JSON.stringify(now.columns.map((c) => c.label)) === JSON.stringify(['Nom', 'Prénom', 'Ville']) && now.counts.invalid === 1,
  JSON.stringify({ counts: now?.counts, columns: now?.columns?.map((c) => c.label) }))
  await waitFor(driver, "() => !!document.querySelector('[role=grid] [data-position=\"0\"][data-id]')", 30_000)
  await screen(driver, 'recipients')

  // 3. The wrong number mended in its cell.
  // The grid in its place: the banner of the invalid number shown above it.
  await hasText(driver, 'numéro invalide', 30_000)
  await sleep(500)
  const phoneCell = By.css(`[role=grid] [data-position="${WRONG_AT}"][data-id] .gc-phone`)
  check('the grid shows the wrong number as typed', (await driver.executeScript(`return (${cellAt(WRONG_AT, 'gc-phone')})()`)) === WRONG)
  const editing = By.css('input[aria-label="Modifier la cellule"]')
  let opened = false
  for (let attempt = 0; attempt < 3 && !opened; attempt++) {
    await driver.actions().doubleClick(await driver.findElement(phoneCell)).perform()
    opened = !!(await waitFor(driver, "() => !!document.querySelector('input[aria-label=\"Modifier la cellule\"]')", 10_000))
  }
  check('a double-click on the number opens its editor', opened)
  const editor = await driver.findElement(editing)
  check('the editor opens on the wrong number', (await editor.getAttribute('value')) === WRONG, await editor.getAttribute('value'))
  await editor.sendKeys(Key.chord(Key.CONTROL, 'a'))
  await editor.sendKeys(MENDED, Key.ENTER)
  check('the mended number is shown in its cell', !!(await waitFor(driver, `() => (${cellAt(WRONG_AT, 'gc-phone')})() === ${JSON.stringify(MENDED)}`, 30_000)))
  now = await info(driver)
  check('and no number is left invalid', now?.counts?.invalid === 0, JSON.stringify(now?.counts))
  await screen(driver, 'number-mended')

  // 4. The message: a merge function made in its window, then a text with it and a merge field.
  await step(driver, 'Message')
  await waitFor(driver, "() => !!document.querySelector('textarea[aria-label=\"Texte du SMS\"]')", 30_000)
  await click(driver, 'Champs')
  await menuItem(driver, 'Gérer mes fonctions…').click()
  await inDialog(driver, 'Créer une fonction')
  const name = await driver.findElement(By.css('.functions-dialog .fn-row input'))
  await name.sendKeys(Key.chord(Key.CONTROL, 'a'))
  await name.sendKeys('Salutation')
  await inDialog(driver, 'Ajouter une contrainte')
  await clickOn(driver, By.xpath("//select[@aria-label='Champ']/option[normalize-space(.)='Ville']"))
  await (await byLabel(driver, 'Valeur')).sendKeys('Brest')
  await (await byLabel(driver, 'Si elle est remplie :')).sendKeys('Salut Brestois')
  await (await byLabel(driver, 'Sinon :')).sendKeys('Bonjour')
  // The count shown is the one of the condition as it stood a moment ago (while the value was typed, it counted
  // every recipient): it is waited for until it counts the condition whole.
  const counted = await waitFor(driver, "() => { const c = document.querySelector('.fn-count'); return c && c.textContent.includes('400') && c.textContent }")
  check('the function counts the recipients of Brest', !!counted,
    String(await driver.executeScript("return document.querySelector('.fn-count')?.textContent ?? null")))
  await screen(driver, 'merge-function')
  await inDialog(driver, 'Enregistrer')
  check('the function is saved in the campaign', !!(await toastWith(driver, '1 fonction enregistrée dans la campagne.')) && !!(await noDialog(driver)))
  const area = await byLabel(driver, 'Texte du SMS')
  await area.click()
  // A field from the menu goes in at the caret, and the text area takes the focus back.
  const insertField = async (label) => {
    await click(driver, 'Champs')
    await menuItem(driver, label).click()
    await waitFor(driver, "() => document.activeElement && document.activeElement.getAttribute('aria-label') === 'Texte du SMS'")
    // The closing menu hands the focus back at once; the caret goes after the field on the next frame.
    await painted(driver)
  }
  await insertField('Salutation')
  await (await byLabel(driver, 'Texte du SMS')).sendKeys(' ')
  await insertField('Prénom')
  await (await byLabel(driver, 'Texte du SMS')).sendKeys(', nos soldes commencent demain !')
  let stored = null
  for (let tries = 0; tries < 50 && stored !== TEXT; tries++) {
    await sleep(200)
    stored = (await info(driver))?.message?.text
  }
  check('the campaign keeps the message with its field and its function', stored === TEXT, String(stored))
  await screen(driver, 'message')

  // 5. The checks before sending, on the Checklist step.
  await step(driver, 'Checklist')
  const summary = await waitFor(driver, "() => { const s = document.querySelector('.ck-summary-line'); return s && s.textContent }", 90_000)
  check('the Checklist step sums up the points checked before a sending', !!summary, await pageText(driver))
  // The whole list would cost more than the demo account's 1,250 credits: the sending below keeps fewer.
  const credit = plain(await waitFor(driver, "() => { const p = [...document.querySelectorAll('.ck-item, li')].find((e) => e.textContent.startsWith('Crédit')); return p && p.textContent }", 30_000))
  check('and tells that the credit does not cover the whole list', !!summary && /1 problème bloquant/.test(plain(summary)) &&
    !!credit && credit.includes('2 000 crédits') && credit.includes('1 250 crédits'), `${summary} / ${credit}`)
  await screen(driver, 'checks')

  // 6. A test sent to one number from the Send step.
  await step(driver, 'Filtres & envoi')
  await waitFor(driver, "() => !!document.querySelector('.sp-retained')", 60_000)
  const inCard = (label) => By.xpath(`//section[contains(@class,'test-card')]//button[normalize-space(.)=${JSON.stringify(label)}]`)
  // The number is added once the field holds it whole (the card may be drawn again while the step loads).
  let listed = false
  for (let attempt = 1; attempt <= 2 && !listed; attempt++) {
    if (!(await fillField(driver, '#test-card-number', TEST_NUMBER))) continue
    await clickOn(driver, inCard('Ajouter'))
    listed = !!(await waitFor(driver, "() => document.querySelectorAll('.test-card-list li').length === 1", 30_000))
  }
  check('the test number is listed in the test card', listed, await pageText(driver))
  // A click that the card's redraw let go by is given again while no question came and the button is still
  // there to press (while the test runs, the button is disabled and a click would do nothing anyway).
  let testAsked = null
  for (let attempt = 1; attempt <= 4 && !testAsked; attempt++) {
    const idle = attempt === 1 || await driver.executeScript(
      "return !document.querySelector('[role=dialog], [role=alertdialog]') && document.getElementById('test-card-send')?.disabled === false")
    if (idle) await clickOn(driver, inCard('Envoyer le test'))
    testAsked = await dialogText(driver, 20_000)
  }
  check('a test sending asks first: it is a real, billed sending', !!testAsked && testAsked.includes('Envoyer le test ?') &&
    testAsked.includes('Le SMS part à 1 numéro de test'), String(testAsked))
  await clickOn(driver, By.xpath("//*[@role='alertdialog']//button[normalize-space(.)='Envoyer le test']"))
  check('the test is sent and told', !!(await toastWith(driver, 'Test envoyé à 1 numéro', 90_000)))
  await screen(driver, 'test-sent')

  // 7. The real sending: the first 600 recipients (what the credit covers), in two batches of 300, the second
  // planned an hour later.
  await clickOn(driver, By.css('.sp-limit input[type=checkbox]'))
  // A number typed in the field of that label, typed again while the field does not hold it (drawn again).
  const setNumber = async (label, value) => {
    const field = By.css(`[aria-label=${JSON.stringify(label)}]`)
    for (let attempt = 1; attempt <= 3; attempt++) {
      await onElement(driver, field, async (e) => {
        await e.click()
        await e.sendKeys(Key.chord(Key.CONTROL, 'a'))
        await e.sendKeys(String(value), Key.ENTER)
      })
      if (await waitFor(driver, "(l, v) => document.querySelector(`[aria-label=\"${l}\"]`)?.value === v", 10_000, label, String(value))) return
    }
  }
  await waitFor(driver, "() => { const f = document.querySelector('[aria-label=\"Nombre de destinataires\"]'); return f && !f.disabled }", 30_000)
  await setNumber('Nombre de destinataires', SENT)
  await clickOn(driver, By.xpath("//label[contains(normalize-space(.), 'Envoyer par tranches')]//input"))
  await waitFor(driver, "() => !!document.querySelector('[aria-label=\"Taille des tranches\"]')", 30_000)
  await setNumber('Taille des tranches', SENT / 2)
  const plan = await waitFor(driver, "() => { const p = [...document.querySelectorAll('.sp-batches p')].find((p) => p.textContent.startsWith('2 tranches')); return p && p.textContent }", 30_000)
  check('the plan tells the two batches', !!plan, await pageText(driver))
  let selected = null
  for (let tries = 0; tries < 50 && selected !== SENT; tries++) {
    await sleep(200)
    selected = (await docCall(driver, 'send_state', {})).ok?.selection?.selected
  }
  check(`the filters keep the first ${SENT} recipients`, selected === SENT, String(selected))
  await screen(driver, 'send-plan')
  const sendButton = await waitFor(driver, `() => { const b = [...document.querySelectorAll('.sp-send-row button')].at(-1);
    return b && !b.disabled && b.textContent.includes('≈') && b.textContent }`, 60_000)
  check('the send button can be pressed', !!sendButton, await pageText(driver))
  await clickOn(driver, By.css('.sp-send-row button.btn-primary'))
  const first = await waitFor(driver, "() => { const d = document.querySelector('[role=dialog], [role=alertdialog]'); return d && d.innerText }", 90_000)
  if (first && first.includes('Vérifications avant envoi')) {
    check('the checks made before the sending find only points worth a look', first.includes('Continuer quand même'), first)
    await inDialog(driver, 'Continuer quand même')
  }
  const confirm = plain(await waitFor(driver, "(t) => { const d = [...document.querySelectorAll('[role=alertdialog], [role=dialog]')].find((d) => d.innerText.includes(t)); return d && d.innerText }", 90_000, 'Envoyer la campagne par tranches ?'))
  check('the confirmation tells the two batches, the first now', !!confirm && confirm.includes(`${SENT} destinataires vont recevoir le SMS`) &&
    confirm.includes('en 2 tranches : la première maintenant'), String(confirm))
  await screen(driver, 'send-confirm')
  await clickOn(driver, By.xpath("//*[@role='alertdialog' or @role='dialog']//button[normalize-space(.)='Planifier']"))
  check('the progress window follows the sending', !!(await waitFor(driver, "() => !!document.querySelector('.send-progress')", 30_000)))
  check('the report tells the SMS in two batches', !!(await toastWith(driver, `${SENT} SMS en 2 tranches`, 120_000)), await pageText(driver))
  const after = (await docCall(driver, 'send_state', {})).ok
  const real = (after?.sendings ?? []).filter((r) => r.kind === 'real')
  check('the campaign keeps its test and its two batches', real.length === 2 && after.sendings.some((r) => r.kind === 'test') &&
    real.reduce((n, r) => n + r.nbOk, 0) === SENT, JSON.stringify(after?.sendings?.map((r) => [r.kind, r.status, r.nbOk])))
  await screen(driver, 'sent')

  // 8. The results read back from the web API, and a reply read.
  await step(driver, 'Résultats et réponses')
  const groups = await waitFor(driver, "() => { const t = document.querySelector('.results-groups tbody'); return t && t.querySelectorAll('tr').length > 0 && !document.querySelector('.results-refresh .spin') && t.innerText }", 90_000)
  check('the results list the sending', !!groups, await pageText(driver))
  const delivered = await waitFor(driver, "() => { const c = document.querySelector('.results-groups tbody tr .results-delivered'); return c && Number(c.textContent.replace(/\\D/g, '')) > 0 && c.textContent }", 60_000)
  check('with the numbers delivered, as the web API tells', !!delivered, String(groups))
  await screen(driver, 'results')
  await clickOn(driver, By.xpath("//*[@role='tab'][contains(normalize-space(.), 'Réponses')]"))
  const replies = await waitFor(driver, "() => { const t = document.querySelector('section[aria-label=\"Réponses\"] table tbody'); return t && t.querySelectorAll('tr').length > 0 && t.innerText }", 60_000)
  check('a reply is read in the replies', !!replies && replies.includes('Oui, merci !'), String(replies))
  await screen(driver, 'replies')

  // 9. The whole list exported to a workbook.
  await step(driver, 'Destinataires du message')
  await clickOn(driver, buttonNamed('Exporter…'))
  await waitFor(driver, "(t) => [...document.querySelectorAll('[role=dialog]')].some((d) => d.innerText.includes(t))", 30_000, 'Exporter les destinataires')
  // A choice clicked again until the dialog shows it taken: the dialog may be laid out again under the click
  // (its height changes, and it is centred), which then lands beside the choice.
  const radio = async (text) => {
    const input = By.xpath(`//*[@role='dialog']//label[contains(normalize-space(.), ${JSON.stringify(text)})]//input`)
    for (let attempt = 1; attempt <= 3; attempt++) {
      await clickOn(driver, input)
      if (await waitFor(driver, "(t) => [...document.querySelectorAll('[role=dialog] label')].some((l) => l.textContent.includes(t) && l.querySelector('input')?.checked)", 10_000, text)) return true
    }
    return false
  }
  check('the whole list is chosen', await radio('Toute la liste'))
  check('the workbook format is chosen', await radio('Classeur Excel (.xlsx)'))
  await screen(driver, 'export')
  const workbook = join(work, 'clients.xlsx')
  const exportAsked = await answerDialog(workbook, () => inDialog(driver, 'Exporter…'))
  check('the export asks where to save the list, as a workbook', exportAsked?.save === true && exportAsked.options?.title === 'Exporter la liste' &&
    JSON.stringify(exportAsked.options?.filters?.map((f) => f.extensions)) === '[["xlsx"]]', JSON.stringify(exportAsked))
  check('the export tells how many recipients it wrote', !!(await toastWith(driver, 'destinataires exportés dans « clients.xlsx ».', 60_000)), await pageText(driver))
  const sheet = spawnSync('unzip', ['-p', workbook, 'xl/worksheets/sheet1.xml'], { encoding: 'utf8', timeout: 20_000, maxBuffer: 64 << 20 })
  const sheetRows = (sheet.stdout.match(/<row /g) ?? []).length
  check('the workbook holds a header and every recipient', sheet.status === 0 && sheetRows === CONTACTS + 1 &&
    sheet.stdout.includes('>Prénom</t>') && sheet.stdout.includes('>Prénom2000</t>'), `${sheet.status} ${sheetRows} ${sheet.stderr}`)

  // 10. The first recipient's number added to the account's STOP list from the grid: the recipient is blocked.
  await step(driver, 'Destinataires du message')
  const firstPhone = By.css('[role=grid] [data-position="0"][data-id] .gc-phone')
  await waitFor(driver, "() => !!document.querySelector('[role=grid] [data-position=\"0\"][data-id]')", 30_000)
  await clickOn(driver, firstPhone)
  await driver.actions().contextClick(await driver.findElement(firstPhone)).perform()
  await menuItem(driver, 'Désabonnés (STOP)…').click()
  await menuItem(driver, 'Ajouter la sélection aux désabonnés…').click()
  const asked = await dialogText(driver, 30_000)
  check('adding to the STOP list asks first, naming the number', !!asked && asked.includes('Ajouter à la liste des désabonnés (STOP) ?') &&
    asked.replace(/[\u00a0\u202f]/g, ' ').includes('1 numéro (+33 6 72 00 00 00) sera ajouté'), String(asked))
  await screen(driver, 'stop-question')
  await clickOn(driver, By.xpath("//*[@role='alertdialog']//button[normalize-space(.)='Ajouter']"))
  check('the number is added and told', !!(await toastWith(driver, '1 numéro ajouté à la liste des désabonnés (STOP).')))
  let blocked = null
  for (let tries = 0; tries < 50 && blocked?.counts?.blacklist !== 1; tries++) {
    await sleep(200)
    blocked = await info(driver)
  }
  check('the recipient is now blocked by the STOP list', blocked?.counts?.blacklist === 1 && blocked.counts.ok === CONTACTS - 1,
    JSON.stringify(blocked?.counts))
  const icon = await waitFor(driver, "() => { const c = document.querySelector('[role=grid] [data-position=\"0\"][data-id] [role=gridcell]:nth-child(3)'); return c && c.getAttribute('aria-label') }", 30_000)
  check('and its row shows it', !!icon && /STOP|désabonn/i.test(icon), String(icon))
  await screen(driver, 'stop-blocked')

  // 11. Saved under a name, the program quit, the campaign opened again from the recent list.
  await clickOn(driver, By.css('.ribbon-file'))
  await waitFor(driver, "() => !!document.querySelector('.backstage')")
  const saveAsked = await answerDialog(CAMPAIGN, () =>
    clickOn(driver, By.xpath("//*[contains(@class,'backstage-commands')]//button[normalize-space(.)='Enregistrer sous…']")))
  check('"Enregistrer sous…" asks where to save the campaign', saveAsked?.save === true &&
    saveAsked.options?.title === 'Enregistrer la campagne', JSON.stringify(saveAsked))
  check('the campaign is saved under its name', !!(await titleIs(driver, 'Soldes.plumet – Plumet', 30_000)) && existsSync(CAMPAIGN),
    await driver.getTitle())
  const sent = spawnSync(sendClose, ['Soldes.plumet – Plumet'], { timeout: 10_000, encoding: 'utf8' })
  check('the close request reaches the window', sent.status === 0, sent.stderr)
  closed = await windowGone(driver)
  check('with nothing unsaved the program ends', closed)
  // The driver's session on the ended program is closed before a new start.
  await withTimeout(driver.quit(), 10_000, 'quit').catch(() => {})
  driver = await startSession(server, binary)
  closed = false
  check('the next start reaches the home screen of the account', !!(await signIn(driver)))
  const recent = await waitFor(driver, "() => { const r = document.querySelector('.home-recent'); return r && r.textContent }", 30_000)
  check('the home screen lists the campaign first among the recent ones', !!recent && recent.startsWith('Soldes'), String(recent))
  await screen(driver, 'home-recents')
  await clickOn(driver, By.xpath("//button[contains(@class,'home-recent')][starts-with(normalize-space(.),'Soldes')]"))
  check('a click opens it again', !!(await titleIs(driver, 'Soldes.plumet – Plumet', 30_000)))
  now = await info(driver)
  check('with its recipients, its mended number and its message', now?.counts?.total === CONTACTS && now.counts.invalid === 0 &&
    now.counts.blacklist === 1 && now.message?.text === TEXT && JSON.stringify(now.functions) === '["Salutation"]', JSON.stringify({ counts: now?.counts, message: now?.message }))
  await waitFor(driver, "() => !!document.querySelector('[role=grid] [data-position=\"0\"][data-id]')", 30_000)
  await screen(driver, 'reopened')
} catch (e) {
  counts.failed++
  console.error('ERROR', e)
  if (driver && !closed) {
    await withTimeout(driver.takeScreenshot(), 10_000, 'screenshot')
      .then((png) => writeFileSync(join(shots, 'stopped.png'), Buffer.from(png, 'base64')))
      .catch(() => {})
  }
} finally {
  if (driver && !closed) await withTimeout(driver.quit(), 10_000, 'quit').catch(() => {})
  clearTimeout(overall)
}
console.log(`${counts.passed} passed, ${counts.failed} failed`)
process.exit(counts.failed ? 1 : 0)
