// The user's paths in the real window of the sandbox variant, against the loopback services of its demo
// account: sign in through the account service, the frame, a crash and the recovery offer at the next start
// (the session restored), the notification it leaves, a question closed with Escape, the close request that
// asks about unsaved changes, a second launch handing a campaign over, and the quit. Every screen is kept as
// a screenshot (OUT_DIR/sandbox-*.png) and checked with axe-core: no serious or critical violation.
// usage: node sandbox.e2e.mjs DRIVER_URL PLUMET_SANDBOX SEND_CLOSE OUT_DIR WORK_DIR   (E2E_DRIVER_PID set)
import { Builder, By, Key } from 'selenium-webdriver'
import { execFileSync, spawnSync } from 'node:child_process'
import { existsSync, readFileSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { join } from 'node:path'

const [server, binary, sendClose, out, work] = process.argv.slice(2)
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')
const overall = setTimeout(() => { console.error('e2e: timed out'); process.exit(1) }, 200_000)
let passed = 0, failed = 0
const check = (what, ok, detail = '') => {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${ok ? '' : ' ' + detail}`)
  ok ? passed++ : failed++
  return ok
}
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms))
const withTimeout = (p, ms, what) =>
  Promise.race([p, new Promise((_, no) => setTimeout(() => no(new Error(`${what}: no answer in ${ms} ms`)), ms))])

const startSession = async () => {
  const driver = await withTimeout(new Builder().usingServer(server).withCapabilities({
    browserName: 'plumet',
    'webkitgtk:browserOptions': { binary, args: ['--automation'] },
  }).build(), 60_000, 'session')
  await driver.manage().setTimeouts({ script: 20_000 })
  return driver
}

// Polls `probe` (a function of the page, as text) until it gives a truthy value; gives that value, or null.
const waitFor = async (driver, probe, ms = 15_000, ...args) => {
  const end = Date.now() + ms
  for (;;) {
    const value = await driver.executeScript(`return (${probe})(...arguments)`, ...args).catch(() => null)
    if (value) return value
    if (Date.now() > end) return null
    await sleep(100)
  }
}
const PAGE_TEXT = '() => document.body.innerText'
const hasText = (driver, text, ms) => waitFor(driver, '(t) => document.body.innerText.includes(t)', ms, text)
const dialogText = (driver, ms) =>
  waitFor(driver, "() => { const d = document.querySelector('[role=alertdialog], [role=dialog]'); return d && d.innerText }", ms)
const noDialog = (driver, ms) => waitFor(driver, "() => !document.querySelector('[role=alertdialog], [role=dialog]')", ms)
const button = (driver, label) => driver.findElement(By.xpath(`//button[normalize-space(.)=${JSON.stringify(label)}]`))

// A command through the page's real channel, from inside the page.
const command = (driver, cmd, args = {}) => driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  window.webkit.messageHandlers.plumet.postMessage(JSON.stringify({cmd: arguments[0], args: arguments[1]}))
    .then(a => done({ok: JSON.parse(a)}), e => done({error: e.message}));`, cmd, args)
const docCall = (driver, cmd, args) => command(driver, 'doc_call', { cmd, args, apiUrl: 'http://127.0.0.1:47831' })

// The screenshot and the accessibility check of one screen.
const screen = async (driver, name) => {
  writeFileSync(join(out, `sandbox-${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'))
  // axe-core itself, run by the driver as a script of its own (the page's policy allows no evaluation).
  if (!(await driver.executeScript('return !!window.axe'))) await driver.executeScript(`${axeSource}\nreturn typeof window.axe`)
  const violations = JSON.parse(await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.axe.run(document, { resultTypes: ['violations'] }).then(
      r => done(JSON.stringify(r.violations.map(v => ({ id: v.id, impact: v.impact, nodes: v.nodes.map(n => ({ target: n.target })) })))),
      e => done(JSON.stringify([{ id: 'axe failed: ' + e, impact: 'critical', nodes: [] }])));`))
  const bad = violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
  check(`axe: no serious or critical violation on the screen "${name}"`, bad.length === 0,
    JSON.stringify(bad.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) }))))
}

// The program the driver started (its child), ended without a chance to close its campaign.
const crashProgram = () => {
  const children = execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', process.env.E2E_DRIVER_PID], { encoding: 'utf8' })
  const line = children.split('\n').map((l) => l.trim().split(/\s+/)).find(([, comm]) => comm && comm.startsWith('plumet'))
  if (!line) return false
  process.kill(Number(line[0]), 'SIGKILL')
  return true
}

const handedOver = join(work, 'Remise.plumet')
let driver = null
let closed = false
try {
  // 1. First start: nobody is signed in.
  driver = await startSession()
  check('the sign-in screen is shown without a stored session',
    !!(await hasText(driver, 'Se connecter avec mon compte Corvane', 30_000)), await driver.executeScript(`return (${PAGE_TEXT})()`))
  await screen(driver, 'sign-in')

  // The sandbox's opener follows the authorization address itself (no browser here): the demo account comes back.
  await button(driver, 'Se connecter avec mon compte Corvane').click()
  const account = await hasText(driver, 'Compte : Atelier de démonstration (demo@example.org)', 30_000)
  check('signing in opens the home screen of the demo account', !!account, await driver.executeScript(`return (${PAGE_TEXT})()`))
  await screen(driver, 'home')
  await driver.findElement(By.xpath("//button[.//strong[normalize-space(.)='Nouvelle campagne']]")).click()
  check('"Nouvelle campagne" shows a new, empty campaign', !!(await hasText(driver, 'Aucun destinataire', 15_000)),
    await driver.executeScript(`return (${PAGE_TEXT})()`))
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
  driver = await startSession()
  const offer = await dialogText(driver, 30_000)
  check('the session is restored and the crash copy offered', !!offer && offer.includes('Récupérer une campagne ?') &&
    offer.includes('« Sans titre.plumet » était ouverte (3 destinataires'), String(offer))
  const focused = await driver.executeScript('return document.activeElement && document.activeElement.textContent')
  check('the offer starts on its last button (a dangerous choice is among them)', focused === 'Plus tard', String(focused))
  await screen(driver, 'recovery-offer')
  await button(driver, 'Récupérer').click()
  check('the recovered campaign is shown with its three recipients', !!(await hasText(driver, 'Destinataires : 3', 15_000)) &&
    !!(await waitFor(driver, "() => [...document.querySelectorAll('[role=grid] [role=row][data-id]')].map((r) => r.innerText).join(' ').includes('0698765432')", 15_000)),
    await driver.executeScript(`return (${PAGE_TEXT})()`))
  title = await driver.getTitle()
  check('the title marks it modified', title === '• Sans titre.plumet – Plumet', title)

  // The notification it leaves: the toast, the unread counter on the bell, the panel.
  const notice = '« Sans titre.plumet » récupérée : enregistrez-la pour conserver ces modifications.'
  const toast = await waitFor(driver, "() => document.querySelector('.toast') && document.querySelector('.toast').textContent")
  check('the recovery is told in the toast', toast === notice, String(toast))
  const bell = driver.findElement(By.css('button[aria-label="Notifications"]'))
  check('the bell counts it unread', (await bell.getText()).trim() === '1', await bell.getText())
  await bell.click()
  check('the panel lists it', !!(await waitFor(driver, "(t) => { const p = document.querySelector('[role=region][aria-label=Notifications]'); return p && p.innerText.includes(t) }", 5_000, notice)))
  check('opening the panel marks it seen', (await bell.getText()).trim() === '', await bell.getText())
  await screen(driver, 'notifications')
  await driver.actions().sendKeys(Key.ESCAPE).perform()
  check('Escape closes the panel', !!(await waitFor(driver, "() => !document.querySelector('[role=region][aria-label=Notifications]')", 5_000)))

  // The ribbon from the keyboard: the arrow keys move between its tabs and select them.
  const tab = driver.findElement(By.css('[role=tab][data-tab=account]'))
  await tab.click()
  check('the account tab offers to sign out', !!(await waitFor(driver, "() => [...document.querySelectorAll('#ribbon-panel button')].some((b) => b.textContent.trim() === 'Se déconnecter')", 5_000)))
  await screen(driver, 'account-tab')
  await driver.actions().sendKeys(Key.ARROW_RIGHT).perform()
  const next = await waitFor(driver, "() => document.activeElement && document.activeElement.getAttribute('role') === 'tab' && document.activeElement.getAttribute('aria-selected') === 'true' && document.activeElement.dataset.tab", 5_000)
  check('ArrowRight selects the next tab', next === 'help', String(next))

  // A question closed with Escape: a new campaign asks about the unsaved changes first.
  await driver.actions().keyDown(Key.CONTROL).sendKeys('n').keyUp(Key.CONTROL).perform()
  const asked = await dialogText(driver, 10_000)
  check('Ctrl+N asks about the unsaved changes', !!asked && asked.includes('Enregistrer les modifications ?') &&
    asked.includes('La campagne « Sans titre.plumet » a été modifiée depuis le dernier enregistrement.'), String(asked))
  await screen(driver, 'save-question')
  await driver.actions().sendKeys(Key.ESCAPE).perform()
  check('Escape closes the question', !!(await noDialog(driver, 5_000)))
  await sleep(300)
  check('and keeps the campaign as it was', (await driver.getTitle()) === '• Sans titre.plumet – Plumet' &&
    !!(await hasText(driver, 'Destinataires : 3', 1_000)), await driver.getTitle())

  // The window's close request goes to the quit flow, which asks; "Annuler" keeps the window.
  let sent = spawnSync(sendClose, [await driver.getTitle()], { timeout: 10_000, encoding: 'utf8' })
  check('the close request is sent to the window', sent.status === 0, sent.stderr)
  const quitting = await dialogText(driver, 10_000)
  check('closing with unsaved changes asks first', !!quitting && quitting.includes('Enregistrer les modifications ?'), String(quitting))
  await button(driver, 'Annuler').click()
  await noDialog(driver, 5_000)
  await sleep(500)
  check('"Annuler" keeps the window open', (await driver.getTitle().catch(() => '')) === '• Sans titre.plumet – Plumet')

  // A second launch hands its campaign over; the unsaved changes are asked about before it opens.
  const second = spawnSync(binary, [handedOver], { cwd: work, timeout: 20_000, encoding: 'utf8' })
  check('the second launch hands its file over and ends with status 0', second.status === 0, `status ${second.status} ${second.stderr}`)
  const before = await dialogText(driver, 15_000)
  check('the handed-over campaign waits for the unsaved-changes question', !!before && before.includes('Enregistrer les modifications ?'), String(before))
  await screen(driver, 'launch-question')
  await button(driver, 'Ne pas enregistrer').click()
  const opened = await waitFor(driver, "() => document.title === 'Remise.plumet – Plumet'", 15_000)
  check('the handed-over campaign is opened', !!opened && !!(await hasText(driver, 'Aucun destinataire', 5_000)), await driver.getTitle())

  // Nothing unsaved now: the close request ends the program.
  sent = spawnSync(sendClose, ['Remise.plumet – Plumet'], { timeout: 10_000, encoding: 'utf8' })
  check('the close request is sent again', sent.status === 0, sent.stderr)
  let gone = false
  for (let i = 0; i < 100 && !gone; i++) {
    await sleep(100)
    gone = await driver.getTitle().then(() => false, () => true)
  }
  closed = gone
  check('with nothing unsaved the window closes', gone)
} catch (e) {
  failed++
  console.error('ERROR', e)
} finally {
  if (driver && !closed) await withTimeout(driver.quit(), 10_000, 'quit').catch(() => {})
  clearTimeout(overall)
}
console.log(`${passed} passed, ${failed} failed`)
process.exit(failed ? 1 : 0)
