// The account's windows in the real window of the sandbox variant: the scheduled sendings opened from the home
// screen, one of them cancelled after its question (the web API no longer lists it); then the senders opened
// from the ribbon's account tab, a name refused by the rule before any call, a name the account already has
// refused by the web API with its reason, and a new sender declared and listed as awaiting validation. Each
// screen is kept as OUT_DIR/account-*.png and checked with axe-core: no serious or critical violation.
// usage: node account_dialogs.e2e.mjs DRIVER_URL PLUMET_SANDBOX SEND_CLOSE OUT_DIR WORK_DIR
import { By, Key } from 'selenium-webdriver'
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import {
  appears, button, buttonNamed, checks, clickOn, dialogWith, docCall, hasText, noDialog, pageText, screens, startSession,
  waitFor, withTimeout,
} from './driving.mjs'

const [server, binary, , out] = process.argv.slice(2)
const overall = setTimeout(() => { console.error('e2e: timed out'); process.exit(1) }, (Number(process.env.E2E_SECONDS ?? 230) - 10) * 1000)
const { check, counts } = checks()
const screen = screens(check, out, 'account')

const DIALOG = "//*[@role='dialog']"
const inDialog = (driver, label) => driver.findElement(By.xpath(`${DIALOG}//button[normalize-space(.)=${JSON.stringify(label)}]`))
const inQuestion = (driver, label) =>
  driver.findElement(By.xpath(`//*[@role='alertdialog']//button[normalize-space(.)=${JSON.stringify(label)}]`))
// The rows of the open dialog's table, each as its cells' texts joined by " | ".
const ROWS = `() => [...document.querySelectorAll('[role=dialog] tbody tr')].map((r) => [...r.cells].map((c) => c.textContent.trim()).join(' | ').trim())`
const rowsAre = (driver, expected) =>
  waitFor(driver, `(e) => { const r = (${ROWS})(); return JSON.stringify(r) === e && r }`, 30_000, JSON.stringify(expected))
const toastWith = (driver, text) =>
  waitFor(driver, "(t) => [...document.querySelectorAll('.toast')].some((x) => x.textContent.includes(t))", 30_000, text)
const errorLine = (driver) =>
  waitFor(driver, "() => { const e = document.querySelector('[role=dialog] [role=alert]'); return e && e.textContent }")

// The field's text replaced by what is typed.
async function retype(field, text) {
  await field.sendKeys(Key.chord(Key.CONTROL, 'a'))
  await field.sendKeys(Key.DELETE)
  await field.sendKeys(text)
}

let driver = null
try {
  driver = await startSession(server, binary)
  await appears(driver, By.xpath("//button[normalize-space(.)='Se connecter avec mon compte Corvane']"), 30_000)
  await clickOn(driver, buttonNamed('Se connecter avec mon compte Corvane'))
  check('signing in opens the home screen of the demo account', !!(await hasText(driver, 'Compte : Atelier de démonstration', 30_000)), await pageText(driver))

  // 1. The scheduled sendings, from the home screen; one cancelled.
  await appears(driver, By.xpath("//button[normalize-space(.)='Gérer les envois planifiés']"), 30_000)
  await clickOn(driver, buttonNamed('Gérer les envois planifiés'))
  check('the home screen opens the scheduled sendings', !!(await dialogWith(driver, 'Départ prévu')))
  const listed = await waitFor(driver, `() => { const r = (${ROWS})(); return r.length === 2 && r }`)
  check('the two sendings of the account are listed, earliest first, the one without a name as "(sans nom)"',
    !!listed && listed[0].includes('Portes ouvertes') && listed[0].endsWith('| 120 | 120 | Annuler') &&
      listed[1].includes('(sans nom)Rappel : votre rendez-vous est demain.') && listed[1].endsWith('| 3 | 4,5 | Annuler'),
    JSON.stringify(listed))
  await screen(driver, 'scheduled')

  await clickOn(driver, By.xpath(`${DIALOG}//tr[.//strong[normalize-space(.)='Portes ouvertes']]//button[normalize-space(.)='Annuler']`))
  const question = await waitFor(driver, "() => { const q = document.querySelector('[role=alertdialog]'); return q && q.textContent }")
  check('cancelling asks first, with the SMS and the credits given back',
    !!question && question.includes('Annuler la planification ?') &&
      question.includes('Annuler cet envoi planifié (120 SMS) ? Il ne partira pas et 120 crédits vous sont rendus.'),
    String(question))
  await screen(driver, 'scheduled-question')
  await (await inQuestion(driver, "Annuler l'envoi")).click()
  check('the cancellation is told', !!(await toastWith(driver, 'Envoi planifié annulé, crédit rendu.')), await pageText(driver))
  const left = await waitFor(driver, `() => { const r = (${ROWS})(); return r.length === 1 && r }`)
  check('the list is read again without the cancelled sending', !!left && left[0].includes('(sans nom)'), JSON.stringify(left))
  const onAccount = await docCall(driver, 'api_scheduled', {})
  check('the web API no longer lists it', JSON.stringify(onAccount.ok?.map((s) => s.SendingId)) === '["demo-sch-2"]', JSON.stringify(onAccount))
  // The row's button went with the row: the keyboard still reaches the window.
  await driver.actions().sendKeys(Key.ESCAPE).perform()
  check('Escape closes the scheduled sendings after the cancellation', !!(await noDialog(driver, 10_000)))

  // 2. The senders, from the ribbon's account tab.
  await clickOn(driver, By.xpath("//button[@role='tab'][normalize-space(.)='Compte']"))
  await clickOn(driver, By.xpath("//button[normalize-space(.)='Expéditeurs']"))
  check('the ribbon opens the senders', !!(await dialogWith(driver, "L'étoile choisit l'expéditeur")))
  check('validated senders come first, then those awaiting validation',
    !!(await rowsAre(driver, ['ATELIER | Validé |', 'PLUMET | Validé |', 'PROMO24 | En attente de validation |'])),
    JSON.stringify(await driver.executeScript(`return (${ROWS})()`)))
  await screen(driver, 'senders')

  const field = await driver.findElement(By.css(`${'[role=dialog]'} input[aria-label='Nouvel expéditeur']`))
  check('the field has the focus', await driver.executeScript("return document.activeElement && document.activeElement.getAttribute('aria-label')") === 'Nouvel expéditeur')
  await field.sendKeys('Ma Boutique')
  const rule = await waitFor(driver, "() => [...document.querySelectorAll('[role=dialog] .acct-error')].map((e) => e.textContent).join(' ')")
  check('a name with a space is refused by the rule before any call',
    rule === 'Lettres sans accent et chiffres seulement, sans espace ni ponctuation.' && !(await (await inDialog(driver, 'Ajouter')).isEnabled()), String(rule))
  await screen(driver, 'senders-rule')

  await retype(field, 'atelier')
  await field.sendKeys(Key.ENTER)
  const refused = await errorLine(driver)
  check('a name the account already has is refused with the reason of the web API',
    refused === 'Expéditeur refusé : Cet expéditeur est déjà déclaré.' && (await field.getAttribute('value')) === 'atelier', String(refused))

  await retype(field, 'NOEL2026')
  await (await inDialog(driver, 'Ajouter')).click()
  check('declaring a sender is told', !!(await toastWith(driver, 'Expéditeur « NOEL2026 » ajouté.')), await pageText(driver))
  check('the new sender is listed as awaiting validation',
    !!(await rowsAre(driver, ['ATELIER | Validé |', 'PLUMET | Validé |', 'PROMO24 | En attente de validation |', 'NOEL2026 | En attente de validation |'])),
    JSON.stringify(await driver.executeScript(`return (${ROWS})()`)))
  check('the field is emptied', (await field.getAttribute('value')) === '')
  await screen(driver, 'senders-added')
  await driver.actions().sendKeys(Key.ESCAPE).perform()
  check('Escape closes the senders', !!(await noDialog(driver)))
} catch (e) {
  counts.failed++
  console.error('ERROR', e)
  if (driver) {
    await withTimeout(driver.takeScreenshot(), 10_000, 'screenshot')
      .then((png) => writeFileSync(join(out, 'acct-stopped.png'), Buffer.from(png, 'base64')))
      .catch(() => {})
  }
} finally {
  if (driver) await withTimeout(driver.quit(), 10_000, 'quit').catch(() => {})
  clearTimeout(overall)
}
console.log(`${counts.passed} passed, ${counts.failed} failed`)
process.exit(counts.failed ? 1 : 0)
