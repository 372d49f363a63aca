// A campaign made with the keyboard alone, in the real window of the sandbox variant: from the home screen, with
// Tab, Shift+Tab, Enter, Space, the arrows and Escape sent to the focused element (never a click), a new
// campaign, a CSV file imported (the open dialog's answer given by the test, the tile chosen with Enter), a
// message typed, the checks reached and a test sent. At every key the focus is looked at: it fails when it falls
// to the page's body (lost), shows no focus ring (no outline nor box-shadow, or a control of no size: invisible),
// or goes round without reaching the control looked for (trapped). Every screen reached is checked with axe-core
// (no serious or critical violation) and kept as OUT_DIR/keyboard[-en]-NAME.png.
// The walk goes on over the screens that follow: the checks of a message with a blocking error and of a list with
// a warning, the sending step's set-aside line, a real sending (its checks window, its confirmation, its progress
// and its report), the results' statuses and replies, the online help opened with no browser from the ribbon
// (the program's sentence with the address to copy), the home screen and one of its links, and, with
// PLUMET_E2E_LEGACY (an old campaign), its conversion from a second launch and the report of it.
// With PLUMET_E2E_LANGUAGE=en (and the sandbox's demo account in English: PLUMET_SANDBOX_LOCALE) the same walk is
// made in English.
// usage: node keyboard.e2e.mjs DRIVER_URL PLUMET_SANDBOX SEND_CLOSE OUT_DIR WORK_DIR (through run.sh)
import { By, Key } from 'selenium-webdriver'
import { spawnSync } from 'node:child_process'
import { copyFileSync, readFileSync, writeFileSync } from 'node:fs'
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

// An arrow key (`key`) pressed until the focused element matches `selector` (and its name starts with `name`):
// the roving focus of a tab list or a toolbar. Fails when the focus is lost or goes round without reaching it.
async function arrowTo(driver, where, key, selector, name = null, max = 30) {
  const what = `${selector}${name ? ` "${name}"` : ''}`
  const passed = new Set()
  for (let i = 0; i < max; i++) {
    const f = await focused(driver, selector, name)
    if (f.lost) return check(`${where}: the arrows reach ${what}`, fault(`${where}: the focus fell to the page's body`))
    seenWithoutRing(where, f)
    if (f.matches) return check(`${where}: the arrows reach ${what} (${i} keys)`, true)
    if (passed.has(f.id)) return check(`${where}: the arrows reach ${what}`, fault(`${where}: the arrows go round without reaching ${what}`))
    passed.add(f.id)
    await press(driver, key)
  }
  return check(`${where}: the arrows reach ${what}`, fault(`${where}: ${what} not reached in ${max} keys`))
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

  // 6. The checks of a message naming a field the list does not have (a blocking error) and of a list holding a
  // number that cannot be reached (a warning), both written through the channel: every point's button reached
  // with Tab, then the checks run again with Enter.
  const typed = (await info(driver))?.message
  const broken = await docCall(driver, 'message_set', { message: { ...typed, text: `${TEXT} {{Inconnu}}` } })
  const invalid = await docCall(driver, 'rows_insert', { rows: [{ phone: '06 12 34' }], source: null })
  check('a message with an unknown field and an invalid number are written', !!broken.ok && !!invalid.ok, JSON.stringify([broken.error, invalid.error]))
  where = 'checks with problems'
  await tabTo(driver, where, 'nav .nav-entry[data-page=checklist]', null, { back: true })
  await press(driver, Key.ENTER)
  check('the checks tell a blocking problem and a warning', !!(await waitFor(driver,
    "() => !!document.querySelector('.ck-item-error') && !!document.querySelector('.ck-item-warn')", 90_000)))
  await focusAfter(driver, where)
  for (const status of ['error', 'warn']) {
    const buttons = await driver.executeScript(`return [...document.querySelectorAll('.ck-item-${status} .ck-actions button')].length`)
    if (buttons) await tabTo(driver, where, `.ck-item-${status} .ck-actions button`)
  }
  await screen(driver, 'checks-problems')
  ringsOf(where)
  await tabTo(driver, where, '.ck-head button', t('Vérifier à nouveau'), { back: true })
  await press(driver, Key.ENTER)
  where = 'checks run again'
  check('the checks are run again', !!(await waitFor(driver, "() => { const b = document.querySelector('.ck-head button'); return b && !b.disabled && !!document.querySelector('.ck-summary-line') }", 90_000)))
  await focusAfter(driver, where, '.ck-head button', t('Vérifier à nouveau'))
  ringsOf(where)
  const back = await docCall(driver, 'message_set', { message: typed })
  check('the typed message is written back', !!back.ok, JSON.stringify(back.error))

  // 7. The sending step, its set-aside line naming the invalid number, then a real sending to the sandbox's web
  // API: the checks window when it shows, the confirmation, the progress window and the report.
  where = 'sending'
  await tabTo(driver, where, 'nav .nav-entry[data-page=send]', null, { back: true })
  await press(driver, Key.ENTER)
  check('the set-aside line names the invalid number', !!(await waitFor(driver, "(t) => document.querySelector('.sp-retained')?.textContent.includes(t)", 60_000,
    t('{n} numéro invalide').replace('{n}', '1'))), String(await driver.executeScript("return document.querySelector('.sp-retained')?.textContent")))
  await focusAfter(driver, where)
  await screen(driver, 'send-set-aside')
  check('the sending can start', !!(await waitFor(driver, "() => { const b = document.querySelector('.sp-send-row button.btn-primary'); return b && !b.disabled }", 60_000)))
  await tabTo(driver, where, '.sp-send-row button.btn-primary')
  ringsOf(where)
  await press(driver, Key.ENTER)
  const first = await waitFor(driver, "() => { const d = document.querySelector('[role=dialog], [role=alertdialog]'); return d && d.innerText }", 90_000)
  if (first && first.includes(t('Vérifications avant envoi'))) {
    where = 'checks before sending'
    await focusAfter(driver, where, '[role=dialog] *, [role=alertdialog] *')
    await tabTo(driver, where, '[role=dialog] button, [role=alertdialog] button', t('Continuer quand même'))
    await screen(driver, 'send-checks')
    ringsOf(where)
    await press(driver, Key.ENTER)
  }
  where = 'sending confirmation'
  check('the sending asks for its confirmation', !!(await waitFor(driver,
    "(t) => { const d = document.querySelector('[role=dialog], [role=alertdialog]'); return d && d.innerText.includes(t) }", 90_000, t('Envoyer la campagne ?'))))
  await focusAfter(driver, where, '[role=alertdialog] *, [role=dialog] *')
  await tabTo(driver, where, '[role=alertdialog] .btn-primary, [role=dialog] .btn-primary')
  await screen(driver, 'send-confirm')
  ringsOf(where)
  await press(driver, Key.ENTER)
  // The progress window, looked at as soon as it is shown (a sending of a few recipients is soon over).
  if (await waitFor(driver, "() => !!document.querySelector('.send-progress')", 30_000)) {
    // Unless the sending ended meanwhile, the focus is in the progress window.
    const f = await focused(driver, '.send-progress, .send-progress *')
    const over = await driver.executeScript("return !document.querySelector('.send-progress')")
    check('sending progress: the focus is in the progress window', (!f.lost && f.matches) || over ||
      fault(`sending progress: the focus is ${f.lost ? "on the page's body" : `on ${f.describe}`}`), f.describe)
  }
  where = 'sending report'
  check('the sending ends with its report', !!(await waitFor(driver, "() => !document.querySelector('.send-progress') && !!document.querySelector('.toast')", 90_000)))
  await noDialog(driver, 30_000)
  await focusAfter(driver, where)
  await screen(driver, 'send-report')
  ringsOf(where)

  // 8. The results: the statuses of the sending, then its replies.
  where = 'results'
  await tabTo(driver, where, 'nav .nav-entry[data-page=results]', null, { back: true })
  await press(driver, Key.ENTER)
  check('the results list the statuses of the sending', !!(await waitFor(driver,
    "() => document.querySelectorAll('.results-card .results-table:not(.results-groups) tbody tr').length > 0", 90_000)))
  await focusAfter(driver, where)
  await tabTo(driver, where, '#results-tab-statuses')
  await screen(driver, 'results-statuses')
  ringsOf(where)
  where = 'results replies'
  await arrowTo(driver, where, Key.ARROW_RIGHT, '#results-tab-replies')
  check('the replies are shown', !!(await waitFor(driver, '(l) => !!document.querySelector(`section[aria-label="${l}"]`)', 30_000, t('Réponses'))))
  await focusAfter(driver, where, '#results-tab-replies')
  await tabTo(driver, where, `section[aria-label=${JSON.stringify(t('Réponses'))}] button`)
  await screen(driver, 'results-replies')
  ringsOf(where)

  // 9. The online help from the ribbon's Help tab, with no browser to open it: the program's sentence with the
  // address to copy, the focus kept on the command.
  where = 'help'
  await tabTo(driver, where, '.ribbon [role=tab][aria-selected=true]', null, { back: true })
  await arrowTo(driver, where, Key.ARROW_RIGHT, '.ribbon [role=tab][data-tab=help]')
  await tabTo(driver, where, '#ribbon-panel button')
  await arrowTo(driver, where, Key.ARROW_RIGHT, '#ribbon-panel button', t('Aide en ligne'))
  await press(driver, Key.ENTER)
  check('the online help with no browser tells the address to open', !!(await toastWith(driver, head('Adresse à ouvrir vous-même : {url}'), 30_000)))
  await focusAfter(driver, where, '#ribbon-panel button', t('Aide en ligne'))
  await screen(driver, 'help-toast')
  ringsOf(where)

  // 10. The home screen, reached through the backstage (the changes left unsaved), and one of its links.
  where = 'backstage'
  await tabTo(driver, where, 'button.ribbon-file', null, { back: true })
  await press(driver, Key.ENTER)
  check('Enter on "Fichier" opens the backstage', !!(await waitFor(driver, "() => !!document.querySelector('.backstage')", 30_000)))
  await focusAfter(driver, where)
  await tabTo(driver, where, '.backstage button', t('Accueil'))
  await press(driver, Key.ENTER)
  if (await waitFor(driver, "() => document.querySelector('.home-links') ? 'home' : !!document.querySelector('[role=dialog], [role=alertdialog]') && 'asked'", 30_000) === 'asked') {
    where = 'unsaved changes'
    await focusAfter(driver, where, '[role=alertdialog] *, [role=dialog] *')
    await tabTo(driver, where, '[role=alertdialog] button, [role=dialog] button', t('Ne pas enregistrer'))
    ringsOf(where)
    await press(driver, Key.ENTER)
  }
  where = 'home links'
  check('the home screen is shown', !!(await waitFor(driver, "() => !!document.querySelector('.home-links')", 60_000)))
  await focusAfter(driver, where)
  await tabTo(driver, where, '.home-links button', t('Questions fréquentes'))
  await press(driver, Key.ENTER)
  check('a help link of the home screen with no browser tells the address to open', !!(await toastWith(driver, head('Adresse à ouvrir vous-même : {url}'), 30_000)))
  await focusAfter(driver, where, '.home-links button', t('Questions fréquentes'))
  await screen(driver, 'home-links')
  ringsOf(where)

  // 11. An old campaign handed over by a second launch: the question, the conversion saved where the test
  // answers, the report closed with Enter, and the converted campaign with the focus in it.
  if (process.env.PLUMET_E2E_LEGACY) {
    const old = join(work, 'Printemps.sms')
    copyFileSync(process.env.PLUMET_E2E_LEGACY, old)
    const launched = spawnSync(binary, [old], { cwd: work, timeout: 40_000, encoding: 'utf8' })
    check('a second launch hands an old campaign over', launched.status === 0, `status ${launched.status} ${launched.stderr}`)
    where = 'old campaign'
    check('an old campaign asks before its conversion', !!(await waitFor(driver,
      "(t) => { const d = document.querySelector('[role=dialog], [role=alertdialog]'); return d && d.innerText.includes(t) }", 30_000, t("Campagne de l'ancienne version"))))
    await focusAfter(driver, where, '[role=alertdialog] *, [role=dialog] *')
    await tabTo(driver, where, '[role=alertdialog] button, [role=dialog] button', t('Convertir'))
    ringsOf(where)
    const saved = await answerDialog(old.replace(/\.sms$/, '.plumet'), () => press(driver, Key.ENTER))
    check('the converted campaign is saved where it is asked', saved?.save === true, JSON.stringify(saved))
    where = 'conversion report'
    check('the conversion report is shown', !!(await waitFor(driver, "() => !!document.querySelector('.legacy-tile')", 60_000)))
    await focusAfter(driver, where, '[role=dialog] *')
    await tabTo(driver, where, '[role=dialog] button', t('OK'))
    await screen(driver, 'legacy-report')
    ringsOf(where)
    await press(driver, Key.ENTER)
    where = 'converted campaign'
    check('Enter on "OK" shows the converted campaign', !!(await noDialog(driver, 30_000)) &&
      !!(await waitFor(driver, "() => !!document.querySelector('[role=grid] [data-position=\"0\"][data-id]')", 60_000)))
    await focusAfter(driver, where)
    await screen(driver, 'legacy-converted')
    ringsOf(where)
  }
} catch (e) {
  check('the walk runs to its end', false, e.stack)
} finally {
  if (faults.length) console.log(`What the keyboard walk found:\n  ${faults.join('\n  ')}`)
  if (driver) await driver.quit().catch(() => {})
  clearTimeout(overall)
  console.log(`${counts.passed} passed, ${counts.failed} failed`)
  process.exit(counts.failed ? 1 : 0)
}
