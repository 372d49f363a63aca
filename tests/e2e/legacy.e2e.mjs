// An old campaign opened in the real window of the sandbox variant: handed over by a second launch while the
// home screen is shown, the conversion asked for, the converted campaign saved where the save dialog proposes, then the
// conversion report read; the old file is left as it was. Every screen is kept as a screenshot
// (OUT_DIR/legacy-*.png) and checked with axe-core: no serious or critical violation.
// usage: node legacy.e2e.mjs DRIVER_URL PLUMET_SANDBOX SEND_CLOSE OUT_DIR WORK_DIR
//        (E2E_DRIVER_PID and PLUMET_E2E_LEGACY set: the old campaign file to copy)
import { spawnSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import {
  answerDialog, buttonNamed, checks, clickOn, dialogWith, hasText, noDialog, pageText, screens, sleep, startSession, titleIs,
  waitFor, windowGone, withTimeout,
} from './driving.mjs'

const [server, binary, sendClose, out, work] = process.argv.slice(2)
const overall = setTimeout(() => { console.error('e2e: timed out'); process.exit(1) }, 220_000)
const { check, counts } = checks()
const screen = screens(check, out, 'legacy')

const folder = join(work, 'anciennes')
const old = join(folder, 'Printemps.sms')
const converted = join(folder, 'Printemps.plumet')

let driver = null
let closed = false
try {
  mkdirSync(folder, { recursive: true })
  copyFileSync(process.env.PLUMET_E2E_LEGACY, old)
  const before = readFileSync(old)

  driver = await startSession(server, binary)
  check('the sign-in screen is shown', !!(await hasText(driver, 'Se connecter avec mon compte Corvane', 60_000)),
    await pageText(driver))
  await sleep(500)
  await clickOn(driver, buttonNamed('Se connecter avec mon compte Corvane'))
  check('signing in opens the home screen', !!(await hasText(driver, 'Compte : Atelier de démonstration', 60_000)),
    await pageText(driver))

  // A second launch hands the old file over to the window on the home screen.
  const launched = spawnSync(binary, [old], { cwd: work, timeout: 40_000, encoding: 'utf8' })
  check('the second launch hands the old campaign over', launched.status === 0, `status ${launched.status} ${launched.stderr}`)
  const question = await dialogWith(driver, "Campagne de l'ancienne version", 30_000)
  check('an old campaign is converted, not opened, after a question', !!question &&
    question.includes('« Printemps.sms » a été créée avec l\'ancienne version de Plumet.') &&
    question.includes('(« Printemps.plumet » proposé)'), String(question))
  await screen(driver, 'question')
  // The converted campaign has no file yet: the save dialog proposes one beside the old file.
  const saved = await answerDialog(converted, () => clickOn(driver, buttonNamed('Convertir')))
  check('the save dialog proposes the converted name beside the old file', saved?.save === true &&
    saved.options?.title === 'Enregistrer la campagne' && saved.options?.defaultPath === converted, JSON.stringify(saved))
  const report = await dialogWith(driver, '« Printemps.sms » convertie', 60_000)
  check('the conversion report is shown once the campaign is saved', !!report &&
    report.includes("Enregistrée dans « Printemps.plumet ». L'ancien fichier n'est pas modifié.") &&
    !report.includes('Pas encore enregistrée'), String(report))
  const tiles = await driver.executeScript(
    "return [...document.querySelectorAll('.legacy-tile')].map((t) => t.innerText.replace(/\\s+/g, ' ').trim())")
  check('its tiles count the recipients, the columns and the sendings', JSON.stringify(tiles) ===
    JSON.stringify(['12 destinataires', '8 colonnes', "5 envois dans l'historique"]), JSON.stringify(tiles))
  for (const line of ['Désabonnés (STOP)', 'Prenom devient Prenom (2)', '15 fonctions de personnalisation reprises',
    '10 numéros de test repris.', 'À vérifier', '[FUNCTION_Inconnue]', 'Jokers'])
    check(`the report says "${line}"`, report?.includes(line) ?? false)
  const named = await driver.executeScript("return document.querySelector('[role=dialog]').getAttribute('aria-label')")
  check('the report is named for assistive technology', named === 'Bilan de la conversion de Printemps.sms', String(named))
  const focused = await driver.executeScript('return document.activeElement && document.activeElement.textContent')
  check('"OK" has the focus', focused === 'OK', String(focused))
  await screen(driver, 'report')

  await clickOn(driver, buttonNamed('OK'))
  check('"OK" closes the report', !!(await noDialog(driver, 30_000)))
  check('the converted campaign is open under its new name', !!(await titleIs(driver, 'Printemps.plumet – Plumet', 30_000)) &&
    !!(await hasText(driver, 'Destinataires : 12', 30_000)), await driver.getTitle())
  check('its recipients are in the grid', !!(await waitFor(driver,
    "() => [...document.querySelectorAll('[role=grid] [role=row][data-id]')].map((r) => r.innerText).join(' ').includes('Théo')", 30_000)))
  await screen(driver, 'converted')
  check('the new file is written and the old one left as it was', existsSync(converted) && readFileSync(old).equals(before))

  const sent = spawnSync(sendClose, ['Printemps.plumet – Plumet'], { timeout: 20_000, encoding: 'utf8' })
  check('the close request is sent', sent.status === 0, sent.stderr)
  closed = await windowGone(driver)
  check('with nothing unsaved the window closes', closed)
} catch (e) {
  counts.failed++
  console.error('ERROR', e)
} finally {
  if (driver && !closed) await withTimeout(driver.quit(), 10_000, 'quit').catch(() => {})
  clearTimeout(overall)
}
console.log(`${counts.passed} passed, ${counts.failed} failed`)
process.exit(counts.failed ? 1 : 0)
