// A campaign made with the keyboard alone, in the real window of the sandbox variant: from the home screen, with
// Tab, Shift+Tab, Enter, Space, the arrows and Escape sent to the focused element (never a click), a new
// campaign, a CSV file imported (the open dialog's answer given by the test, the tile chosen with Enter), a
// message typed, the checks reached and a test sent. At every key the focus is looked at: it fails when it falls
// to the page's body (lost), shows no focus ring (no outline nor box-shadow, or a control of no size: invisible),
// or goes round without reaching the control looked for (trapped). Every screen reached is checked with axe-core
// (no serious or critical violation) and kept as OUT_DIR/keyboard[-en]-NAME.png.
// With PLUMET_E2E_LANGUAGE=en (and the sandbox's demo account in English: PLUMET_SANDBOX_LOCALE) the same walk is
// made in English.
// usage: node keyboard.e2e.mjs DRIVER_URL PLUMET_SANDBOX SEND_CLOSE OUT_DIR WORK_DIR (through run.sh)
import { By, Key } from 'selenium-webdriver'
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { answerDialog, appears, checks, clickOn, docCall, noDialog, painted, screens, sleep, startSession, waitFor } from './driving.mjs'

const [server, binary, , out, work] = process.argv.slice(2)
const english = process.env.PLUMET_E2E_LANGUAGE === 'en'
const overall = setTimeout(() => { console.error('e2e: timed out'); process.exit(1) }, (Number(process.env.E2E_SECONDS ?? 230) - 10) * 1000)
const { check, counts } = checks()
const screen = screens(check, out, english ? 'keyboard-en' : 'keyboard')

// The texts looked for, in the interface's language (the program's own English table).
const table = JSON.parse(readFileSync(new URL('../../src/i18n/en.json', import.meta.url), 'utf8'))
const t = (fr) => (english ? table[fr] ?? fr : fr)
// A text's beginning up to its first placeholder.
const head = (fr) => t(fr).split('{')[0]

const TEXT = 'Bonjour, nos soldes commencent demain'
const TEST_NUMBER = '06 12 34 56 78'

// The focused element as the walk sees it: lost when it is the body (or nothing), its name (label or text), whether
// it draws a focus ring, and whether it sits in a dialog. Each element gets a number of its own, so that a Tab
// that comes back to an element already passed is seen.
const FOCUSED = `(selector, name) => {
  const e = document.activeElement
  if (!e || e === document.body || e === document.documentElement) return { lost: true }
  const s = getComputedStyle(e)
  const r = e.getBoundingClientRect()
  const ring = ((s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) || s.boxShadow !== 'none') && r.width > 0 && r.height > 0
  const text = (e.getAttribute('aria-label') || e.innerText || e.getAttribute('placeholder') || e.getAttribute('title') || '').replace(/\\s+/g, ' ').trim()
  window.keyboardWalkIds = window.keyboardWalkIds || new WeakMap()
  if (!window.keyboardWalkIds.has(e)) window.keyboardWalkIds.set(e, (window.keyboardWalkNext = (window.keyboardWalkNext || 0) + 1))
  const matches = !!selector && e.matches(selector) && (!name || text.replace(/[\\u00a0\\u202f]/g, ' ').startsWith(name))
  const what = e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\\s+/).join('.') : '')
  return { lost: false, id: window.keyboardWalkIds.get(e), ring, matches, inDialog: !!e.closest('[role=dialog], [role=alertdialog]'),
    describe: what + (text ? ' "' + text.slice(0, 60) + '"' : '') }
}`
const focused = (driver, selector = null, name = null) =>
  driver.executeScript(`return (${FOCUSED})(arguments[0], arguments[1])`, selector, name).catch((e) => ({ lost: true, error: e.message }))

// Keys sent to the focused element, as a user types them.
const press = (driver, ...keys) => driver.actions().sendKeys(...keys).perform()
const shiftTab = (driver) => driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform()

// Every control the focus went through without a visible ring, by screen.
const invisible = new Map()
const seenWithoutRing = (where, f) => {
  if (!f.ring) invisible.set(f.describe, where)
}
// Every fault of the focus found, for the report.
const faults = []
const fault = (text) => {
  faults.push(text)
  return false
}

// Tab (or Shift+Tab with `back`) until the focused element matches `selector` (and its name starts with `name`);
// fails when the focus falls to the body, or comes back to an element already passed (the focus goes round in a
// part of the page without reaching it), or after `max` keys.
async function tabTo(driver, where, selector, name = null, { back = false, max = 150 } = {}) {
  const what = `${selector}${name ? ` "${name}"` : ''}`
  let f = await focused(driver, selector, name)
  if (!f.lost && f.matches) {
    seenWithoutRing(where, f)
    return check(`${where}: the focus is on ${what}`, true)
  }
  const passed = new Set()
  const path = []
  for (let i = 0; i < max; i++) {
    await (back ? shiftTab(driver) : press(driver, Key.TAB))
    f = await focused(driver, selector, name)
    if (f.lost) {
      // The first key from a page whose focus is on its body starts at the page's top: that is not a loss.
      if (i === 0 && path.length === 0) continue
      return check(`${where}: ${back ? 'Shift+Tab' : 'Tab'} reaches ${what}`, fault(`${where}: the focus fell to the page's body after ${path.at(-1) ?? 'the start'}`),
        `(the focus fell to the body after ${JSON.stringify(path.slice(-3))})`)
    }
    seenWithoutRing(where, f)
    if (f.matches) return check(`${where}: ${back ? 'Shift+Tab' : 'Tab'} reaches ${what} (${i + 1} keys)`, true)
    if (passed.has(f.id)) {
      return check(`${where}: ${back ? 'Shift+Tab' : 'Tab'} reaches ${what}`, fault(`${where}: the focus goes round ${passed.size} controls without reaching ${what}`),
        `(the focus goes round: ${JSON.stringify(path.slice(-8))})`)
    }
    passed.add(f.id)
    path.push(f.describe)
  }
  return check(`${where}: ${back ? 'Shift+Tab' : 'Tab'} reaches ${what}`, fault(`${where}: ${what} not reached in ${max} keys`), JSON.stringify(path.slice(-8)))
}

// After an action: the focus settles somewhere in the page (not the body) and shows its ring; with `selector`,
// on that element.
async function focusAfter(driver, where, selector = null, name = null) {
  let f = null
  const end = Date.now() + 5_000
  do {
    f = await focused(driver, selector, name)
    if (!f.lost && (!selector || f.matches)) break
    await sleep(100)
  } while (Date.now() < end)
  if (f.lost) return check(`${where}: the focus stays in the page`, fault(`${where}: the focus fell to the page's body`))
  seenWithoutRing(where, f)
  const ok = check(`${where}: the focus stays in the page (${f.describe})`, true)
  if (!selector) return ok
  return check(`${where}: the focus lands on ${selector}${name ? ` "${name}"` : ''}`, f.matches || fault(`${where}: the focus is on ${f.describe}`), `(it is on ${f.describe})`)
}

// The screen's rings: every control passed on it showed its focus.
const ringsOf = (where) => {
  const bad = [...invisible].filter(([, w]) => w === where).map(([d]) => d)
  for (const d of bad) faults.push(`${where}: no visible focus on ${d}`)
  return check(`${where}: every control the focus passed shows its ring`, bad.length === 0, JSON.stringify(bad))
}

const toastWith = (driver, text, ms = 60_000) =>
  waitFor(driver, "(t) => [...document.querySelectorAll('.toast')].some((x) => x.textContent.replace(/[\\u00a0\\u202f]/g, ' ').includes(t))", ms, text)
const info = async (driver) => (await docCall(driver, 'doc_info', {})).ok

let driver = null
try {
  const csv = join(work, 'clients.csv')
  writeFileSync(csv, ['Nom;Prénom;Portable', ...Array.from({ length: 5 }, (_, i) => `Nom${i + 1};Prénom${i + 1};067200000${i}`)].join('\n'))

  // Signed in (the sign-in itself is not part of the walk), the home screen shown.
  driver = await startSession(server, binary)
  const signIn = By.xpath("//button[normalize-space(.)='Se connecter avec mon compte Corvane' or normalize-space(.)='Sign in with my Corvane account']")
  await appears(driver, signIn, 60_000)
  await clickOn(driver, signIn)
  check('the home screen is shown', await appears(driver, By.xpath(`//button[.//strong[normalize-space(.)=${JSON.stringify(t('Nouvelle campagne'))}]]`), 60_000))
  await painted(driver)

  // 1. A new campaign.
  let where = 'home'
  await tabTo(driver, where, 'button.home-tile', t('Nouvelle campagne'))
  await screen(driver, 'home')
  ringsOf(where)
  await press(driver, Key.ENTER)
  where = 'new campaign'
  check('Enter on "Nouvelle campagne" opens an empty campaign', !!(await waitFor(driver, '(t) => document.body.innerText.includes(t)', 30_000, t('Importer des destinataires'))))
  await focusAfter(driver, where)

  // 2. The CSV file imported.
  await tabTo(driver, where, 'button', t('Importer des destinataires'))
  await screen(driver, 'campaign')
  ringsOf(where)
  await press(driver, Key.ENTER)
  where = 'import sources'
  check('Enter opens the import wizard on its tiles', !!(await waitFor(driver, "() => document.querySelectorAll('.import-tile').length > 0", 30_000)))
  await focusAfter(driver, where, '.import-wizard .import-tile')
  await tabTo(driver, where, '.import-tile[data-tile=csv]')
  await screen(driver, 'import-sources')
  ringsOf(where)
  const asked = await answerDialog(csv, () => press(driver, Key.ENTER))
  check('Enter on the CSV tile asks for the file to open', asked?.save === false && asked.options?.title === t('Importer un fichier CSV'), JSON.stringify(asked))
  where = 'import mapping'
  const preview = await waitFor(driver, "(t) => { const d = document.querySelector('.import-wizard'); return d && d.querySelector('.import-table') && !d.querySelector('.import-busy') && d.textContent.includes(t) }", 60_000, english ? 'to import' : 'à importer')
  check('the file is previewed', !!preview)
  await focusAfter(driver, where)
  await tabTo(driver, where, '[role=dialog] button', t('Importer'))
  await screen(driver, 'import-mapping')
  ringsOf(where)
  await press(driver, Key.ENTER)
  where = 'recipients'
  check('Enter on "Importer" brings the recipients in', !!(await noDialog(driver, 30_000)) &&
    !!(await waitFor(driver, "() => !!document.querySelector('[role=grid] [data-position=\"0\"][data-id]')", 30_000)))
  check('the campaign holds the 5 contacts', (await info(driver))?.counts?.total === 5)
  await focusAfter(driver, where)
  await screen(driver, 'recipients')

  // 3. The message: the step reached back through the navigation pane, the text typed in its area, the fields'
  // menu opened and closed with Escape.
  await tabTo(driver, where, 'nav .nav-entry[data-page=message]', null, { back: true })
  ringsOf(where)
  await press(driver, Key.ENTER)
  where = 'message'
  check('Enter on the step "Message" shows the message', !!(await waitFor(driver, '(l) => !!document.querySelector(`textarea[aria-label="${l}"]`)', 30_000, t('Texte du SMS'))))
  await focusAfter(driver, where)
  await tabTo(driver, where, 'textarea', t('Texte du SMS'))
  await press(driver, TEXT)
  let stored = null
  for (let tries = 0; tries < 50 && stored !== TEXT; tries++) {
    await sleep(200)
    stored = (await info(driver))?.message?.text
  }
  check('the typed message is kept in the campaign', stored === TEXT, String(stored))
  await tabTo(driver, where, 'button', t('Champs'))
  await press(driver, Key.ENTER)
  check('Enter opens the fields menu', !!(await waitFor(driver, "() => !!document.querySelector('[role=menu]')", 10_000)))
  await focusAfter(driver, `${where} (fields menu)`, '[role=menu] [role=menuitem]')
  await press(driver, Key.ARROW_DOWN)
  await focusAfter(driver, `${where} (fields menu)`, '[role=menu] [role=menuitem]')
  await screen(driver, 'message-fields')
  ringsOf(`${where} (fields menu)`)
  await press(driver, Key.ESCAPE)
  check('Escape closes the fields menu', !!(await waitFor(driver, "() => !document.querySelector('[role=menu]')", 10_000)))
  await focusAfter(driver, `${where} (menu closed)`, 'button', t('Champs'))
  await screen(driver, 'message')
  ringsOf(where)

  // 4. The checks made before a sending.
  await tabTo(driver, where, 'nav .nav-entry[data-page=checklist]', null, { back: true })
  await press(driver, Key.ENTER)
  where = 'checks'
  check('Enter on the step "Checklist" shows the checks', !!(await waitFor(driver, "() => !!document.querySelector('.ck-summary-line')", 90_000)))
  await focusAfter(driver, where)
  await screen(driver, 'checks')
  ringsOf(where)

  // 5. A test sent from the sending step: the number typed and added, the question answered with the keyboard.
  await tabTo(driver, where, 'nav .nav-entry[data-page=send]')
  await press(driver, Key.ENTER)
  where = 'send'
  check('Enter on the step "Filtres & envoi" shows the sending', !!(await waitFor(driver, "() => !!document.querySelector('.sp-retained')", 60_000)))
  await focusAfter(driver, where)
  await tabTo(driver, where, '#test-card-number')
  await press(driver, TEST_NUMBER)
  await tabTo(driver, where, '.test-card button', t('Ajouter'))
  await press(driver, Key.ENTER)
  check('the test number is listed', !!(await waitFor(driver, "() => document.querySelectorAll('.test-card-list li').length === 1", 30_000)))
  await focusAfter(driver, `${where} (number added)`)
  await tabTo(driver, where, '.test-card button', t('Envoyer le test'))
  await screen(driver, 'send')
  ringsOf(where)
  ringsOf(`${where} (number added)`)
  await press(driver, Key.ENTER)
  where = 'test question'
  check('Enter asks before sending the test', !!(await waitFor(driver, '(t) => { const d = document.querySelector("[role=alertdialog], [role=dialog]"); return d && d.innerText.includes(t) }', 30_000, t('Envoyer le test ?'))))
  await focusAfter(driver, where, '[role=alertdialog] *, [role=dialog] *')
  await tabTo(driver, where, '[role=alertdialog] button, [role=dialog] button', t('Envoyer le test'))
  await screen(driver, 'test-question')
  ringsOf(where)
  await press(driver, Key.ENTER)
  where = 'test sent'
  check('the test is sent and told', !!(await toastWith(driver, head('Test envoyé à {n} numéro ({credits})') + '1 ', 90_000)))
  await noDialog(driver, 30_000)
  await focusAfter(driver, where, '.test-card button', t('Envoyer le test'))
  await screen(driver, 'test-sent')
  ringsOf(where)
} catch (e) {
  check('the walk runs to its end', false, e.stack)
} finally {
  if (faults.length) console.log(`What the keyboard walk found:\n  ${faults.join('\n  ')}`)
  if (driver) await driver.quit().catch(() => {})
  clearTimeout(overall)
  console.log(`${counts.passed} passed, ${counts.failed} failed`)
  process.exit(counts.failed ? 1 : 0)
}
