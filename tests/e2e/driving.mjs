// What the window scripts share: checks that count, sessions started (and started again) by the driver, waits
// that poll the page, the page's real command channel, and the screenshot and accessibility check of a screen.
// Waits are generous: the machine that runs them may be busy, and a wait that is met returns at once.
import { Builder, By } from 'selenium-webdriver'
import { execFileSync } from 'node:child_process'
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { join } from 'node:path'

export const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms))
export const withTimeout = (p, ms, what) =>
  Promise.race([p, new Promise((_, no) => setTimeout(() => no(new Error(`${what}: no answer in ${ms} ms`)), ms))])

export function checks() {
  const counts = { passed: 0, failed: 0 }
  const check = (what, ok, detail = '') => {
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${ok ? '' : ' ' + detail}`)
    ok ? counts.passed++ : counts.failed++
    return ok
  }
  return { check, counts }
}

// A session on the program (with `args` after its own automation switch); a start that the driver gives up on
// (a busy machine) is tried once more.
export async function startSession(server, binary, args = []) {
  for (let attempt = 1; ; attempt++) {
    try {
      const driver = await withTimeout(new Builder().usingServer(server).withCapabilities({
        browserName: 'plumet',
        'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
      }).build(), 90_000, 'session')
      // Elements looked up are waited for: a busy machine draws late.
      await driver.manage().setTimeouts({ script: 30_000, implicit: 15_000 })
      return driver
    } catch (e) {
      if (attempt === 2) throw e
      console.log(`     (the session did not start: ${e.message}; once more)`)
      await sleep(2_000)
    }
  }
}

// Polls `probe` (a function of the page, as text) until it gives a truthy value; gives that value, or null.
export async function waitFor(driver, probe, ms = 30_000, ...args) {
  const end = Date.now() + ms
  let failure = null
  for (;;) {
    const value = await driver.executeScript(`return (${probe})(...arguments)`, ...args).catch((e) => {
      failure = e
      return null
    })
    if (value) return value
    if (Date.now() > end) {
      if (failure) console.log(`     (the last probe failed: ${failure.message})`)
      return null
    }
    await sleep(100)
  }
}
// The send state once the work that follows an opening has settled (the lists' synchronisation at sign-in, told
// by the status bar, their marks on the campaign, and the page's own reads): the same selection and the same
// counts of the campaign (its numbers on each list among them) read three times over two seconds, each change
// noted in the log. Gives the status bar's lists and that state.
export async function settledSendState(driver) {
  const lists = await waitFor(driver, "() => { const s = [...document.querySelectorAll('.status-item')].find((e) => e.textContent.startsWith('STOP')); return s && /STOP : [1-9]/.test(s.textContent) && /NPAI : [1-9]/.test(s.textContent) && s.textContent }", 120_000)
  const read = async () => {
    const state = (await docCall(driver, 'send_state', {})).ok
    const counts = (await docCall(driver, 'doc_info', {})).ok?.counts
    return { state, seen: JSON.stringify([state?.selection, counts]) }
  }
  let last = await read()
  for (let same = 0, tries = 0; same < 3 && tries < 150; tries++) {
    await sleep(700)
    const again = await read()
    same = again.seen === last.seen ? same + 1 : 0
    if (same === 0) console.log(`note the selection or the counts moved: ${last.seen} then ${again.seen}`)
    last = again
  }
  return { lists, state: last.state }
}
export const pageText = (driver) => driver.executeScript('return document.body.innerText').catch((e) => String(e))
export const hasText = (driver, text, ms) => waitFor(driver, '(t) => document.body.innerText.includes(t)', ms, text)
export const dialogText = (driver, ms) =>
  waitFor(driver, "() => { const d = document.querySelector('[role=alertdialog], [role=dialog]'); return d && d.innerText }", ms)
// The text of the dialog that holds `text`, once it is shown.
export const dialogWith = (driver, text, ms) =>
  waitFor(driver, "(t) => { const d = [...document.querySelectorAll('[role=alertdialog], [role=dialog]')].find((d) => d.innerText.includes(t)); return d && d.innerText }", ms, text)
export const noDialog = (driver, ms) => waitFor(driver, "() => !document.querySelector('[role=alertdialog], [role=dialog]')", ms)
// The locator of the button that reads `label`, and the button itself.
export const buttonNamed = (label) => By.xpath(`//button[normalize-space(.)=${JSON.stringify(label)}]`)
export const button = (driver, label) => driver.findElement(buttonNamed(label))

// What the page may do between a look-up and the action on the element found: draw it again (the element found
// is stale), not have drawn it yet, or cover it for a moment. None of them lets the action happen.
const UNSETTLED = new Set(['StaleElementReferenceError', 'NoSuchElementError', 'ElementNotInteractableError',
  'ElementClickInterceptedError'])
// Acts on the element that `locator` finds, looked up anew at each try, until the action goes through or `ms`
// have passed: never on an element kept across a redraw of the page.
export async function onElement(driver, locator, act, ms = 60_000) {
  const end = Date.now() + ms
  for (;;) {
    try {
      return await act(await driver.findElement(locator))
    } catch (e) {
      if (!UNSETTLED.has(e.name) || Date.now() > end) throw e
      await sleep(100)
    }
  }
}
// Waits until `locator` finds at least one element, looking again while the page redraws; true once found.
export async function appears(driver, locator, ms = 30_000) {
  const end = Date.now() + ms
  for (;;) {
    try {
      if ((await driver.findElements(locator)).length > 0) return true
    } catch (e) {
      if (!UNSETTLED.has(e.name)) throw e
    }
    if (Date.now() > end) return false
    await sleep(100)
  }
}
// The element is first brought to the middle of its view, so that a notice shown at the window's edge cannot
// stand over it when it is clicked; a control the page has disabled for a moment (while it saves, say) is waited
// for, since a click on it would go by without effect.
export const clickOn = (driver, locator, ms) => onElement(driver, locator, async (e) => {
  if (!(await e.isEnabled())) {
    const disabled = new Error('the control is disabled')
    disabled.name = 'ElementNotInteractableError'
    throw disabled
  }
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center', inline: 'nearest' })", e)
  return e.click()
}, ms)
export const typeInto = (driver, locator, ...keys) => onElement(driver, locator, (e) => e.sendKeys(...keys))
// The field that the CSS `selector` finds emptied and `text` typed into it, until the page's field holds it whole
// (a field drawn again while the page loads comes back empty: it is typed again, up to three times); true once held.
export async function fillField(driver, selector, text) {
  for (let attempt = 1; attempt <= 3; attempt++) {
    await onElement(driver, By.css(selector), async (e) => {
      await e.clear()
      await e.sendKeys(text)
    })
    if (await waitFor(driver, '(s, t) => document.querySelector(s)?.value === t', 10_000, selector, text)) return true
  }
  return false
}
// The drawn width and height of the first element that the selector finds, in whole pixels, or null.
export const sizeOf = (driver, selector) => driver.executeScript(`const e = document.querySelector(arguments[0]);
  if (!e) return null; const r = e.getBoundingClientRect(); return Math.round(r.width) + 'x' + Math.round(r.height)`, selector)
// The next open or save dialog answered by the test instead of shown (the sandbox variant reads the answer from the
// file that run.sh names to it in PLUMET_SANDBOX_FILE_ANSWER): `answer` is a path, a list of paths, or null for a
// cancelled dialog; `act` asks for the dialog (a click). Gives what the dialog was asked ({ options: { title,
// filters, defaultPath, … }, save }), or null when no dialog was asked within `ms` (the answer is then taken back,
// so that it cannot answer a later dialog).
export async function answerDialog(answer, act, ms = 30_000) {
  const file = process.env.PLUMET_SANDBOX_FILE_ANSWER
  if (!file) throw new Error('PLUMET_SANDBOX_FILE_ANSWER is not set: run the script through run.sh')
  const asked = `${file}.asked`
  rmSync(asked, { force: true })
  writeFileSync(file, JSON.stringify(answer))
  await act()
  const end = Date.now() + ms
  for (;;) {
    if (existsSync(asked)) return JSON.parse(readFileSync(asked, 'utf8'))
    if (Date.now() > end) {
      rmSync(file, { force: true })
      return null
    }
    await sleep(100)
  }
}
export const titleIs = (driver, title, ms) => waitFor(driver, '(t) => document.title === t', ms, title)

// A command through the page's real channel, from inside the page.
export const command = (driver, cmd, args = {}) => driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  window.webkit.messageHandlers.plumet.postMessage(JSON.stringify({cmd: arguments[0], args: arguments[1]}))
    .then(a => done({ok: JSON.parse(a)}), e => done({error: e.message}));`, cmd, args)
export const docCall = (driver, cmd, args, apiUrl = 'http://127.0.0.1:47831') =>
  command(driver, 'doc_call', { cmd, args, apiUrl })

// Resolves once the page has drawn two more frames: what the last change showed is painted.
export const painted = (driver) => driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`).catch(() => false)

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')

// The accessibility check of the screen shown: no serious or critical violation.
export async function accessible(driver, check, name) {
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

// The screenshot (OUT/PREFIX-NAME.png) and the accessibility check of one screen.
export function screens(check, out, prefix) {
  return async (driver, name) => {
    await painted(driver)
    writeFileSync(join(out, `${prefix}-${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'))
    await accessible(driver, check, name)
  }
}

// The program the driver started (its child), ended without a chance to close its campaign.
export function crashProgram() {
  const children = execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', process.env.E2E_DRIVER_PID], { encoding: 'utf8' })
  const line = children.split('\n').map((l) => l.trim().split(/\s+/)).find(([, comm]) => comm && comm.startsWith('plumet'))
  if (!line) return false
  process.kill(Number(line[0]), 'SIGKILL')
  return true
}

// Waits until the window is gone (the session no longer answers).
export async function windowGone(driver, ms = 20_000) {
  const end = Date.now() + ms
  while (Date.now() < end) {
    if (await driver.getTitle().then(() => false, () => true)) return true
    await sleep(100)
  }
  return false
}
