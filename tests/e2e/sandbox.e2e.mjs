// The user's paths in the real window of the sandbox variant, against the loopback services of its demo
// account: sign in through the account service, the frame, a crash and the recovery offer at the next start
// (the session restored), the notification it leaves, a question closed with Escape, the close request that
// asks about unsaved changes, a second launch handing a campaign over, and the quit. Every screen is kept as
// a screenshot (OUT_DIR/sandbox-*.png) and checked with axe-core: no serious or critical violation.
// usage: node sandbox.e2e.mjs DRIVER_URL PLUMET_SANDBOX SEND_CLOSE OUT_DIR WORK_DIR   (E2E_DRIVER_PID set)
import { By, Key } from 'selenium-webdriver'
import { spawnSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import {
  button, buttonNamed, checks, clickOn, crashProgram, dialogText, dialogWith, docCall, hasText, noDialog, pageText,
  screens, sizeOf, sleep, startSession, waitFor, windowGone, withTimeout,
} from './driving.mjs'

const [server, binary, sendClose, out, work] = process.argv.slice(2)
const overall = setTimeout(() => { console.error('e2e: timed out'); process.exit(1) }, 240_000)
const { check, counts } = checks()
const screen = screens(check, out, 'sandbox')

const handedOver = join(work, 'Remise.plumet')
let driver = null
let closed = false
try {
  // 1. First start: nobody is signed in.
  driver = await startSession(server, binary)
  check('the sign-in screen is shown without a stored session',
    !!(await hasText(driver, 'Se connecter avec mon compte Corvane', 30_000)), await pageText(driver))
  await screen(driver, 'sign-in')

  // The sandbox's opener follows the authorization address itself (no browser here): the demo account comes back.
  await clickOn(driver, buttonNamed('Se connecter avec mon compte Corvane'))
  const account = await hasText(driver, 'Compte : Atelier de démonstration (demo@example.org)', 30_000)
  check('signing in opens the home screen of the demo account', !!account, await pageText(driver))
  await screen(driver, 'home')
  await clickOn(driver, By.xpath("//button[.//strong[normalize-space(.)='Nouvelle campagne']]"))
  check('"Nouvelle campagne" shows a new, empty campaign', !!(await hasText(driver, 'Aucun destinataire', 30_000)),
    await pageText(driver))
  let title = await driver.getTitle()
  check('the window title names the campaign, unmodified', title === 'Sans titre.plumet – Plumet', title)
  await screen(driver, 'frame')

  // Work the page does not know of, through the real channel: a campaign saved aside (handed over later), then
  // a new one with three recipients, left unsaved when the program dies.
  let r = await docCall(driver, 'doc_save_as', { path: handedOver })
  check('a campaign is saved aside through the channel', !!r.ok && existsSync(handedOver), JSON.stringify(r).slice(0, 300))
  r = await docCall(driver, 'doc_new', {})
  r = r.ok ? await docCall(driver, 'rows_insert', { rows: [{ phone: '0612345678' }, { phone: '0698765432' }, { phone: '0611223344' }] }) : r
  check('three recipients are added to a new campaign', !!r.ok, JSON.stringify(r).slice(0, 300))
  check('the program is ended without closing its campaign', crashProgram())
  await withTimeout(driver.quit(), 10_000, 'quit').catch(() => {})
  driver = null

  // 2. Next start: the stored session is restored and the copy left behind is offered.
  driver = await startSession(server, binary)
  const offer = await dialogWith(driver, 'Récupérer une campagne ?', 30_000)
  check('the session is restored and the crash copy offered', !!offer && offer.includes('Récupérer une campagne ?') &&
    offer.includes('« Sans titre.plumet » était ouverte (3 destinataires'), String(offer))
  const focused = await driver.executeScript('return document.activeElement && document.activeElement.textContent')
  check('the offer starts on its last button (a dangerous choice is among them)', focused === 'Plus tard', String(focused))
  await screen(driver, 'recovery-offer')
  await clickOn(driver, buttonNamed('Récupérer'))
  check('the recovered campaign is shown with its three recipients', !!(await hasText(driver, 'Destinataires : 3', 30_000)) &&
    !!(await waitFor(driver, "() => [...document.querySelectorAll('[role=grid] [role=row][data-id]')].map((r) => r.innerText).join(' ').includes('0698765432')", 30_000)),
    await pageText(driver))
  title = await driver.getTitle()
  check('the title marks it modified', title === '• Sans titre.plumet – Plumet', title)

  // The notification it leaves: the toast, the unread counter on the bell, the panel.
  const notice = '« Sans titre.plumet » récupérée : enregistrez-la pour conserver ces modifications.'
  const toast = await waitFor(driver, "() => document.querySelector('.toast') && document.querySelector('.toast').textContent")
  check('the recovery is told in the toast', toast === notice, String(toast))
  const bell = driver.findElement(By.css('button[aria-label="Notifications"]'))
  check('the bell counts it unread', (await bell.getText()).trim() === '1', await bell.getText())
  await bell.click()
  check('the panel lists it', !!(await waitFor(driver, "(t) => { const p = document.querySelector('[role=region][aria-label=Notifications]'); return p && p.innerText.includes(t) }", 30_000, notice)))
  const panel = await sizeOf(driver, '[role=region][aria-label=Notifications]')
  check('the panel is 420 px wide', String(panel).startsWith('420x'), String(panel))
  check('opening the panel marks it seen', (await bell.getText()).trim() === '', await bell.getText())
  await screen(driver, 'notifications')
  await driver.actions().sendKeys(Key.ESCAPE).perform()
  check('Escape closes the panel', !!(await waitFor(driver, "() => !document.querySelector('[role=region][aria-label=Notifications]')", 30_000)))

  // The ribbon from the keyboard: the arrow keys move between its tabs and select them.
  const tab = driver.findElement(By.css('[role=tab][data-tab=account]'))
  await tab.click()
  check('the account tab offers to sign out', !!(await waitFor(driver, "() => [...document.querySelectorAll('#ribbon-panel button')].some((b) => b.textContent.trim() === 'Se déconnecter')", 30_000)))
  await screen(driver, 'account-tab')
  await driver.actions().sendKeys(Key.ARROW_RIGHT).perform()
  const next = await waitFor(driver, "() => document.activeElement && document.activeElement.getAttribute('role') === 'tab' && document.activeElement.getAttribute('aria-selected') === 'true' && document.activeElement.dataset.tab", 30_000)
  check('ArrowRight selects the next tab', next === 'help', String(next))

  // A question closed with Escape: a new campaign asks about the unsaved changes first.
  await driver.actions().keyDown(Key.CONTROL).sendKeys('n').keyUp(Key.CONTROL).perform()
  const asked = await dialogText(driver, 30_000)
  check('Ctrl+N asks about the unsaved changes', !!asked && asked.includes('Enregistrer les modifications ?') &&
    asked.includes('La campagne « Sans titre.plumet » a été modifiée depuis le dernier enregistrement.'), String(asked))
  await screen(driver, 'save-question')
  await driver.actions().sendKeys(Key.ESCAPE).perform()
  check('Escape closes the question', !!(await noDialog(driver, 30_000)))
  await sleep(300)
  check('and keeps the campaign as it was', (await driver.getTitle()) === '• Sans titre.plumet – Plumet' &&
    !!(await hasText(driver, 'Destinataires : 3', 1_000)), await driver.getTitle())

  // The window's close request goes to the quit flow, which asks; "Annuler" keeps the window.
  let sent = spawnSync(sendClose, [await driver.getTitle()], { timeout: 10_000, encoding: 'utf8' })
  check('the close request is sent to the window', sent.status === 0, sent.stderr)
  const quitting = await dialogText(driver, 30_000)
  check('closing with unsaved changes asks first', !!quitting && quitting.includes('Enregistrer les modifications ?'), String(quitting))
  await clickOn(driver, buttonNamed('Annuler'))
  await noDialog(driver, 30_000)
  await sleep(500)
  check('"Annuler" keeps the window open', (await driver.getTitle().catch(() => '')) === '• Sans titre.plumet – Plumet')

  // A second launch hands its campaign over; the unsaved changes are asked about before it opens.
  const second = spawnSync(binary, [handedOver], { cwd: work, timeout: 40_000, encoding: 'utf8' })
  check('the second launch hands its file over and ends with status 0', second.status === 0, `status ${second.status} ${second.stderr}`)
  const before = await dialogText(driver, 30_000)
  check('the handed-over campaign waits for the unsaved-changes question', !!before && before.includes('Enregistrer les modifications ?'), String(before))
  await screen(driver, 'launch-question')
  await clickOn(driver, buttonNamed('Ne pas enregistrer'))
  const opened = await waitFor(driver, "() => document.title === 'Remise.plumet – Plumet'", 30_000)
  check('the handed-over campaign is opened', !!opened && !!(await hasText(driver, 'Aucun destinataire', 30_000)), await driver.getTitle())

  // Nothing unsaved now: the close request ends the program.
  sent = spawnSync(sendClose, ['Remise.plumet – Plumet'], { timeout: 10_000, encoding: 'utf8' })
  check('the close request is sent again', sent.status === 0, sent.stderr)
  const gone = await windowGone(driver)
  closed = gone
  check('with nothing unsaved the window closes', gone)
} catch (e) {
  counts.failed++
  console.error('ERROR', e)
} finally {
  if (driver && !closed) await withTimeout(driver.quit(), 10_000, 'quit').catch(() => {})
  clearTimeout(overall)
}
console.log(`${counts.passed} passed, ${counts.failed} failed`)
process.exit(counts.failed ? 1 : 0)
