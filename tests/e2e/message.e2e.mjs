// The Message step in the real window of the sandbox variant, over a small campaign written by the benchmarks'
// seeded generator: a merge function made in its window, a message written with a field and the function, three
// recipients gone through in the recipient preview, the count at 160 and 161 characters and with an emoji from
// the picker, the encoding help, two links shortened by the sandbox's web API, the custom sender with its
// opt-out mention, and the AI writer's proposal added; the message stored in the campaign as the page shows it. The
// interface is in the language of PLUMET_E2E_LANGUAGE ("fr" or "en"; the sandbox's profile must carry it), the
// expected texts taken through the program's own English table. Each screen is kept as
// OUT_DIR/message-LANGUAGE-*.png and checked with axe-core: no serious or critical violation.
// usage: node message.e2e.mjs DRIVER_URL PLUMET_SANDBOX MAKE_CAMPAIGN OUT_DIR WORK_DIR
import { By, Key } from 'selenium-webdriver'
import { spawnSync } from 'node:child_process'
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { appears, button, buttonNamed, checks, clickOn, docCall, hasText, noDialog, pageText, painted, screens, sleep, startSession, typeInto, waitFor, withTimeout } from './driving.mjs'

const [server, binary, makeCampaign, out, work] = process.argv.slice(2)
const LANGUAGE = process.env.PLUMET_E2E_LANGUAGE === 'en' ? 'en' : 'fr'
const overall = setTimeout(() => { console.error('e2e: timed out'); process.exit(1) }, (Number(process.env.E2E_SECONDS ?? 230) - 10) * 1000)
const { check, counts } = checks()
const screen = screens(check, out, `message-${LANGUAGE}`)

// A French text as the page shows it in the run's language, its placeholders filled.
const english = JSON.parse(readFileSync(new URL('../../src/i18n/en.json', import.meta.url), 'utf8'))
const t = (fr, values = {}) => {
  let text = LANGUAGE === 'en' ? (english[fr] ?? fr) : fr
  if (text.includes(' ')) text = text.replace(/([eE])-mail/g, '$1\u2011mail')
  return text.replace(/\{([A-Za-z_]\w*)\}/g, (whole, name) => (name in values ? String(values[name]) : whole))
}

const click = async (driver, label) => clickOn(driver, buttonNamed(label))
// A button of the open dialog, by its text.
const inDialog = async (driver, label) =>
  clickOn(driver, By.xpath(`//*[@role='dialog']//button[normalize-space(.)=${JSON.stringify(label)}]`))
const byLabel = (driver, label) => driver.findElement(By.css(`[aria-label=${JSON.stringify(label)}]`))
const menuItem = (driver, label) => driver.findElement(By.xpath(`//*[@role='menuitem'][normalize-space(.)=${JSON.stringify(label)}]`))
const TEXT = () => t('Texte du SMS')
const textValue = (driver) => driver.executeScript(`return document.querySelector('textarea[aria-label=${JSON.stringify(TEXT())}]').value`)
const counterIs = (driver, text) =>
  waitFor(driver, "(t) => { const c = document.querySelector('.mp-counter'); return c && c.textContent === t }", 30_000, text)
const counterText = (driver) => driver.executeScript("const c = document.querySelector('.mp-counter'); return c && c.textContent")
const toastHas = (driver, text) =>
  waitFor(driver, "(t) => { const c = document.querySelector('.toast'); return c && c.textContent.includes(t) }", 30_000, text)

// The message text replaced by what is typed.
async function retype(driver, text) {
  const area = await byLabel(driver, TEXT())
  await area.click()
  await area.sendKeys(Key.chord(Key.CONTROL, 'a'))
  await area.sendKeys(Key.DELETE)
  if (text) await area.sendKeys(text)
}

async function insertField(driver, label) {
  await click(driver, t('Champs'))
  await menuItem(driver, label).click()
  await waitFor(driver, `() => document.activeElement && document.activeElement.getAttribute('aria-label') === ${JSON.stringify(TEXT())}`)
  // The closing menu hands the focus back at once; the caret goes after the field on the next frame.
  await painted(driver)
}

let driver = null
try {
  const file = join(work, 'Relance.plumet')
  const made = spawnSync(makeCampaign, [file, '30'], { encoding: 'utf8', timeout: 60_000 })
  check('a campaign of 30 recipients is written', made.status === 0, `${made.status} ${made.stderr}`)

  driver = await startSession(server, binary, [file])
  const signIn = By.xpath("//button[normalize-space(.)='Se connecter avec mon compte Corvane']")
  await appears(driver, signIn, 30_000)
  await clickOn(driver, signIn)
  check('the launch file opens on its recipients', !!(await waitFor(driver, "() => !!document.querySelector('[role=grid] [data-position=\"0\"][data-id]')", 60_000)))
  await clickOn(driver, By.xpath("//nav//button[span[@class='nav-label' and normalize-space(.)='Message']]"))
  check('the Message step shows the message editor', !!(await waitFor(driver, `() => !!document.querySelector('textarea[aria-label=${JSON.stringify(TEXT())}]')`)))
  const rows = await driver.executeScript("return [...new Set([...document.querySelectorAll('.mp-toolbar button')].map((b) => b.offsetTop))].length")
  check('the toolbar holds on one line in a window of 1280 pixels', rows === 1, `${rows} lines`)
  await screen(driver, 'empty')

  // 1. A merge function made in its window from the fields menu.
  await click(driver, t('Champs'))
  await menuItem(driver, t('Gérer mes fonctions…')).click()
  await inDialog(driver, t('Créer une fonction'))
  const name = By.css('.functions-dialog .fn-row input')
  await typeInto(driver, name, Key.chord(Key.CONTROL, 'a'))
  await typeInto(driver, name, 'Salutation')
  await inDialog(driver, t('Ajouter une contrainte'))
  await clickOn(driver, By.xpath(`//select[@aria-label=${JSON.stringify(t('Champ'))}]/option[normalize-space(.)='Ville']`))
  await (await byLabel(driver, t('Valeur'))).sendKeys('Brest')
  await (await byLabel(driver, t('Si elle est remplie :'))).sendKeys('Salut Brestois')
  await (await byLabel(driver, t('Sinon :'))).sendKeys('Bonjour')
  const counted = await waitFor(driver, "() => { const c = document.querySelector('.fn-count'); return c && /\\d/.test(c.textContent) && c.textContent }")
  check('the window counts the recipients meeting the condition', !!counted, String(counted))
  await screen(driver, 'functions')
  await inDialog(driver, t('Enregistrer'))
  check('saving stores the function and closes the window', !!(await toastHas(driver, t('{n} fonction enregistrée dans la campagne.', { n: 1 }))) && !!(await noDialog(driver)))

  // 2. A message with a field and the function, inserted from the fields menu at the caret.
  await (await byLabel(driver, TEXT())).click()
  await insertField(driver, 'Salutation')
  await (await byLabel(driver, TEXT())).sendKeys(' ')
  await insertField(driver, 'Prénom')
  await (await byLabel(driver, TEXT())).sendKeys(', à très vite !')
  const written = await textValue(driver)
  check('the field and the function stand where the caret was', written === '{{Salutation}} {{Prénom}}, à très vite !', written)
  check('the count leaves the merge fields out and says it is approximate', !!(await counterIs(driver, '∼ 16 / 160 · ∼ 1 SMS')), await counterText(driver))
  await screen(driver, 'editor')

  // 3. Three recipients in the preview, each with its own first name and the function's text.
  await click(driver, t('Aperçu par destinataire'))
  check('the recipient preview opens on the first recipient', !!(await waitFor(driver, "() => { const i = document.querySelector('.preview-position input'); return i && i.value === '1' }")))
  const seen = []
  for (let i = 0; i < 3; i++) {
    if (i > 0) {
      await (await byLabel(driver, t('Suivant'))).click()
      await waitFor(driver, `() => document.querySelector('.preview-position input').value === '${i + 1}'`)
    }
    seen.push(await driver.executeScript("const b = document.querySelector('.recipient-preview .sms-bubble'); return b && b.textContent"))
  }
  check('three recipients get the message with their values filled', seen.every((s) => s && /^(Salut Brestois|Bonjour) \S.*, à très vite !/.test(s) && !s.includes('{{')), JSON.stringify(seen))
  check('and their first names differ', new Set(seen).size > 1, JSON.stringify(seen))
  await screen(driver, 'preview')
  await driver.actions().sendKeys(Key.ESCAPE).perform()
  check('Escape closes the preview', !!(await noDialog(driver)))

  // 4. The count at 160 and 161 characters, then with an emoji from the picker.
  await retype(driver, 'a'.repeat(160))
  check('160 characters are one SMS', !!(await counterIs(driver, '160 / 160 · 1 SMS')), await counterText(driver))
  await (await byLabel(driver, TEXT())).sendKeys('a')
  check('161 characters are two', !!(await counterIs(driver, '161 / 306 · 2 SMS')), await counterText(driver))
  await screen(driver, 'count-161')
  // Printed, not checked: what 50 keystrokes cost the page until the next frame is drawn (their input events
  // handled and the page drawn again), beside a bare text area's; the time until the count shows a keystroke;
  // the native measure's own round trip through the channel.
  const timing = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const area = document.querySelector('textarea.mp-text');
    const counter = document.querySelector('.mp-counter');
    const bare = document.createElement('textarea');
    bare.addEventListener('input', () => {});
    document.body.appendChild(bare);
    const frame = () => new Promise((ok) => requestAnimationFrame(() => ok()));
    const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    const burst = async (el) => {
      await frame();
      const t = performance.now();
      for (let i = 0; i < 50; i++) { el.value += 'a'; el.dispatchEvent(new Event('input', { bubbles: true })) }
      await frame();
      return (performance.now() - t) / 50;
    };
    const shown = () => new Promise((ok) => {
      const before = counter.textContent;
      area.value += 'a';
      area.dispatchEvent(new Event('input', { bubbles: true }));
      const start = performance.now();
      const poll = () => (counter.textContent !== before ? ok(performance.now() - start) : requestAnimationFrame(poll));
      requestAnimationFrame(poll);
    });
    (async () => {
      const result = { page: [], bare: [], shown: [], native: [] };
      for (let i = 0; i < 5; i++) { result.page.push(await burst(area)); result.bare.push(await burst(bare)) }
      for (let i = 0; i < 10; i++) result.shown.push(await shown());
      for (let i = 0; i < 10; i++) {
        const t = performance.now();
        await window.webkit.messageHandlers.plumet.postMessage(JSON.stringify({ cmd: 'doc_call', args: { cmd: 'sms_analyze', args: { text: area.value, encoding: 'auto' }, apiUrl: '' } }));
        result.native.push(performance.now() - t);
      }
      bare.remove();
      done(Object.fromEntries(Object.entries(result).map(([k, v]) => [k, median(v).toFixed(2)])));
    })();`)
  console.log(`figure a keystroke, drawn, on the page / on a bare text area (ms, median of 5 bursts of 50): ${timing.page} / ${timing.bare}`)
  console.log(`figure the count shown after a keystroke (ms, median of 10; 150 ms of it the wait for more typing): ${timing.shown}`)
  console.log(`figure sms_analyze through the channel alone (ms, median of 10): ${timing.native}`)
  await retype(driver, 'a'.repeat(161))
  check('161 characters are two, after the timing', !!(await counterIs(driver, '161 / 306 · 2 SMS')), await counterText(driver))
  await click(driver, t('Emoji'))
  await waitFor(driver, `() => !!document.querySelector('.emoji-picker')`)
  await screen(driver, 'emoji-picker')
  await (await byLabel(driver, t('Insérer {emoji}', { emoji: '😀' }))).click()
  check('an emoji turns the message to Unicode: three parts of 67', !!(await counterIs(driver, '163 / 201 · 3 SMS')), await counterText(driver))
  const warned = await waitFor(driver, "(t) => { const w = document.querySelector('.mp-warning'); return w && w.textContent.includes(t) }", 30_000,
    t('« {chars} » fait passer le message à {parts} SMS au lieu de {gsm}.', { chars: '😀', parts: 3, gsm: 2 }))
  check('the warning names the emoji and what it costs', !!warned, await pageText(driver))
  await screen(driver, 'count-emoji')
  await click(driver, t('Emoji'))
  const recent = await waitFor(driver, "() => { const tab = document.querySelector('.emoji-picker [role=tab]'); return tab && tab.getAttribute('aria-label') }")
  check('the picker shows the emoji among the recent ones', recent === t('Récents'), String(recent))
  await driver.actions().sendKeys(Key.ESCAPE).perform()
  await (await byLabel(driver, t('Encodage et longueur des SMS'))).click()
  check('the encoding help tells the detected encoding', !!(await hasText(driver, `${t('Détecté :')} Unicode`)))
  await screen(driver, 'encoding-help')
  await driver.actions().sendKeys(Key.ESCAPE).perform()

  // 5. Two links shortened by the sandbox's web API.
  await retype(driver, 'Voir https://exemple.fr/offre-speciale et www2.exemple.fr/b')
  const shorten = () => button(driver, t('Raccourcir les liens'))
  await driver.wait(async () => (await shorten()).isEnabled(), 10_000)
  await (await shorten()).click()
  check('shortening says how many links were shortened', !!(await toastHas(driver, `${t('{n} liens raccourcis', { n: 2 })}.`)), await pageText(driver))
  const shortened = await textValue(driver)
  check('the message holds the two short links', shortened === 'Voir cv.test/l/d1 et cv.test/l/d2', shortened)
  check('and there is nothing left to shorten', !(await (await shorten()).isEnabled()))
  await screen(driver, 'shortened')

  // 6. The custom sender: the first validated one, and the opt-out mention of a commercial message.
  await clickOn(driver, By.xpath(`//label[contains(normalize-space(.), ${JSON.stringify(t("Personnaliser l'expéditeur"))})]//input`))
  const sender = await waitFor(driver, `() => { const s = document.querySelector('select[aria-label=${JSON.stringify(t('Expéditeur'))}]'); return s && s.value }`)
  check('the custom sender starts with the first validated sender', sender === 'ATELIER', String(sender))
  const bubble = await waitFor(driver, "() => { const b = document.querySelector('.mp-side .sms-bubble'); return b && b.textContent.endsWith('STOP au 36111') && b.textContent }")
  check('the preview adds the French opt-out mention', bubble === 'Voir cv.test/l/d1 et cv.test/l/d2\nSTOP au 36111', String(bubble))
  await screen(driver, 'sender')

  // 7. The AI writer: the sandbox's proposal put after the message.
  await click(driver, t("Rédiger avec l'IA"))
  await (await driver.findElement(By.css('.ai-writer textarea'))).sendKeys('Soldes de printemps')
  await inDialog(driver, t('Générer'))
  const proposal = 'Soldes de printemps : -20 % ce week-end, à très vite !'
  const proposed = await waitFor(driver, "() => { const b = document.querySelector('.ai-writer .sms-bubble'); return b && b.textContent }")
  check('the AI writer shows the proposal of the web API', proposed === proposal, String(proposed))
  await screen(driver, 'ai-writer')
  await inDialog(driver, t('Ajouter à la fin'))
  await noDialog(driver)
  const appended = await textValue(driver)
  check('"Ajouter à la fin" puts the proposal on a line after the message', appended === `Voir cv.test/l/d1 et cv.test/l/d2\n${proposal}`, appended)

  // The campaign holds the message as the page shows it, once the page has stored it (400 ms after the change).
  let info = null
  for (let tries = 0; tries < 50; tries++) {
    info = await docCall(driver, 'doc_info', {})
    if (info.ok?.message?.text === appended) break
    await sleep(200)
  }
  check('the campaign stores the message shown, with its sender and its function', info.ok?.message?.text === appended &&
    info.ok?.message?.sender === 'ATELIER' && JSON.stringify(info.ok?.functions) === '["Salutation"]', JSON.stringify(info.ok?.message ?? info))
} catch (e) {
  counts.failed++
  console.error('ERROR', e)
  if (driver) {
    await withTimeout(driver.takeScreenshot(), 10_000, 'screenshot')
      .then((png) => writeFileSync(join(out, `message-${LANGUAGE}-stopped.png`), Buffer.from(png, 'base64')))
      .catch(() => {})
  }
} finally {
  if (driver) await withTimeout(driver.quit(), 10_000, 'quit').catch(() => {})
  clearTimeout(overall)
}
console.log(`${counts.passed} passed, ${counts.failed} failed`)
process.exit(counts.failed ? 1 : 0)
