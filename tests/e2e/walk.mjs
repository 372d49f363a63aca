// The walk over the whole interface that several window scripts share: a small campaign of the seeded generator
// opened in the sandbox's window, then every step of the navigation pane, the menus of the recipients' toolbar and
// of the message editor, a row's context menu with its last submenu, the message step's dialogs, the import wizard
// on pasted text up to its mapping, a column with a long name in the grid, the sending step with the account's block
// lists synchronised and with its colours chosen, a real sending to the sandbox's web API the first time (its
// confirmation, progress and report), the results' statuses and replies, the checks of a message with an unknown
// field and of a list with an invalid number, a help page opened with no browser, the sending step with a limit and
// a condition, the unsaved-changes question, every ribbon tab, the options dialog on each of its tabs, the ribbon's
// dialogs, the backstage, and the home screen with its help links (an old campaign converted there, its report and
// the converted campaign shown with the fields menus of its message and of a merge function over its many columns),
// the campaign then opened again.
// `visit(driver, name)` is called on each screen once it is shown; `t` gives the interface's text for a French
// text (the English of the program's table, or the French itself).
import { By, Key } from 'selenium-webdriver'
import { spawnSync } from 'node:child_process'
import { copyFileSync, mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { answerDialog, appears, clickOn, dialogWith, docCall, noDialog, painted, sleep, startSession, typeInto, waitFor } from './driving.mjs'

const named = (label) => JSON.stringify(label)

// The session on a campaign of 30 recipients written in `work` under `name`, signed in and shown on its
// recipients; the caller quits the driver it gives.
export async function openCampaign({ server, binary, makeCampaign, work, check, name = 'Relance.plumet', before }) {
  const file = join(work, name)
  const made = spawnSync(makeCampaign, [file, '30'], { encoding: 'utf8', timeout: 60_000 })
  check('a campaign of 30 recipients is written', made.status === 0, `${made.status} ${made.stderr}`)
  const driver = await startSession(server, binary, [file])
  if (before) await before(driver)
  // The sign-in screen may draw again while it starts: its button is looked up once more then. A session kept
  // from an earlier start of this run opens the file without it.
  const SIGN_IN = "//button[normalize-space(.)='Se connecter avec mon compte Corvane' or normalize-space(.)='Sign in with my Corvane account']"
  const GRID = "() => !!document.querySelector('[role=grid] [data-position=\"0\"][data-id]')"
  await driver.wait(async () => {
    try {
      if (await driver.executeScript(`return (${GRID})()`)) return true
      const button = await driver.findElements(By.xpath(SIGN_IN))
      if (!button.length) return false
      await button[0].click()
      return true
    } catch {
      return false
    }
  }, 60_000)
  check('the launch file opens on its recipients', !!(await waitFor(driver, GRID, 60_000)))
  return driver
}

// The conversions made by the walks of this run, each of its own old file.
let legacyRuns = 0

// With `legacy` ({ binary, work, file }: the program, the run's folder and an old campaign to copy there), the
// walk also converts an old campaign from the home screen.
export async function walkInterface(driver, { t, visit, check, legacy = null }) {
  const ribbonCommand = async (label) =>
    clickOn(driver, By.xpath(`//*[@id='ribbon-panel']//button[normalize-space(.)=${named(label)}]`))
  const inDialog = (label) => By.xpath(`//*[@role='dialog' or @role='alertdialog']//button[normalize-space(.)=${named(label)}]`)

  // Every step of the navigation pane.
  const steps = await driver.executeScript("return [...document.querySelectorAll('nav button span.nav-label')].map((s) => s.textContent.trim())")
  check('the navigation pane shows its steps', steps.length > 0, JSON.stringify(steps))
  const toStep = async (step) =>
    clickOn(driver, By.xpath(`//nav//button[span[@class='nav-label' and normalize-space(.)=${named(step)}]]`))
  for (const [i, step] of steps.entries()) {
    await toStep(step)
    await painted(driver)
    await visit(driver, `step-${i + 1}`)
  }

  // The menus of the recipients' toolbar and of the message editor, each opened then closed with Escape.
  for (const [step, menu, name] of [
    [steps[0], 'Outils', 'menu-tools'], [steps[0], 'Vérifier / nettoyer', 'menu-clean'], [steps[1], 'Champs', 'menu-fields'],
  ]) {
    await toStep(step)
    await clickOn(driver, By.xpath(`//button[normalize-space(.)=${named(t(menu))}]`))
    check(`the menu "${t(menu)}" opens`, !!(await waitFor(driver, "() => !!document.querySelector('[role=menu]')", 10_000)))
    await painted(driver)
    await visit(driver, name)
    await driver.actions().sendKeys(Key.ESCAPE).perform()
    await waitFor(driver, "() => !document.querySelector('[role=menu]')", 10_000)
  }

  // The context menu of a row near the bottom of the grid, longer than the smallest window is high, and its
  // last submenu reached with the keyboard.
  await toStep(steps[0])
  const opened = await driver.executeScript(`
    const rows = [...document.querySelectorAll('[role=grid] [role=row][data-position]')]
    const row = rows.filter((r) => r.getBoundingClientRect().bottom < window.innerHeight - 40).at(-1)
    const cell = row?.querySelector('[role=gridcell]:last-child')
    if (!cell) return false
    const r = cell.getBoundingClientRect()
    cell.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 4, clientY: r.top + r.height / 2 }))
    return true`)
  check('the context menu of a row opens', opened && !!(await waitFor(driver, "() => !!document.querySelector('[role=menu]')", 10_000)))
  const mark = t('Marquer…')
  for (let i = 0; i < 30 && !(await driver.executeScript('return document.activeElement?.textContent === arguments[0]', mark)); i++)
    await driver.actions().sendKeys(Key.ARROW_DOWN).perform()
  await driver.actions().sendKeys(Key.ARROW_RIGHT).perform()
  check('the row\'s submenu opens from the keyboard', !!(await waitFor(driver, "() => document.querySelectorAll('[role=menu]').length === 2", 10_000)))
  await painted(driver)
  await visit(driver, 'menu-row-submenu')
  for (let i = 0; i < 3 && (await driver.executeScript("return !!document.querySelector('[role=menu]')")); i++)
    await driver.actions().sendKeys(Key.ESCAPE).perform()
  await waitFor(driver, "() => !document.querySelector('[role=menu]')", 10_000)

  // The import wizard on pasted text, up to its mapping, then cancelled.
  await toStep(steps[0])
  await clickOn(driver, By.xpath(`//div[@role='toolbar']//button[starts-with(normalize-space(.), ${named(t('Importer…'))})]`))
  check('the import wizard opens on its sources', !!(await waitFor(driver, "() => document.querySelectorAll('.import-tile').length > 0")))
  await visit(driver, 'import-sources')
  await clickOn(driver, By.css('.import-tile[data-tile=paste]'))
  await (await driver.findElement(By.css('.paste-area textarea'))).sendKeys('Appeler Zoé au 06 71 00 00 01', Key.ENTER, 'ou Luc au +33 6 71 00 00 02')
  await visit(driver, 'import-paste')
  await clickOn(driver, inDialog(t('Suivant')))
  check('the pasted text reaches its mapping', !!(await waitFor(driver, "() => !!document.querySelector('.import-wizard select')")))
  await sleep(500)
  await visit(driver, 'import-mapping')
  await driver.actions().sendKeys(Key.ESCAPE).perform()
  check('Escape closes the import wizard', !!(await noDialog(driver)))

  // A column with a long name (the name a converted old campaign gives its old phone column) added in the
  // columns dialog (once: a walk run again finds it there), then shown in the grid.
  const long = t('{base} (ancienne colonne)').replace('{base}', 'Téléphone')
  await clickOn(driver, By.xpath(`//div[@role='toolbar']//button[normalize-space(.)=${named(t('Colonnes'))}]`))
  await appears(driver, inDialog(t('Ajouter…')))
  const present = await driver.executeScript("return [...document.querySelectorAll('.gh-label')].some((l) => l.textContent === arguments[0])", long)
  if (!present) {
    await clickOn(driver, inDialog(t('Ajouter…')))
    const field = await waitFor(driver, "() => [...document.querySelectorAll('[role=dialog]')].at(-1)?.querySelector('input')")
    check('the columns dialog asks for the new column\'s name', !!field)
    if (field) {
      await field.sendKeys(long, Key.ENTER)
      await sleep(500)
    }
  }
  await visit(driver, 'columns')
  await clickOn(driver, inDialog(t('Fermer')))
  check('the columns dialog closes', !!(await noDialog(driver)))
  await driver.executeScript("const g = document.querySelector('[role=grid]'); const s = g && [g, ...g.querySelectorAll('*')].find((e) => e.scrollWidth > e.clientWidth + 1 && /auto|scroll/.test(getComputedStyle(e).overflowX)); if (s) s.scrollLeft = s.scrollWidth")
  await painted(driver)
  await visit(driver, 'grid-long-column')

  // The message step's dialogs, each closed with Escape.
  for (const [open, name] of [[['Champs', 'Gérer mes fonctions…'], 'functions'], [['Aperçu par destinataire'], 'recipient-preview']]) {
    await toStep(steps[1])
    await clickOn(driver, By.xpath(`//button[normalize-space(.)=${named(t(open[0]))}]`))
    if (open[1]) await clickOn(driver, By.xpath(`//*[@role='menuitem'][normalize-space(.)=${named(t(open[1]))}]`))
    check(`the dialog "${name}" opens`, !!(await waitFor(driver, "() => !!document.querySelector('[role=dialog]')")))
    await sleep(500)
    await visit(driver, name)
    await driver.actions().sendKeys(Key.ESCAPE).perform()
    check(`Escape closes the dialog "${name}"`, !!(await noDialog(driver)))
  }

  // Once in the session: a message, and four recipients that the sending leaves out, one on the account's STOP
  // list, one on its NPAI list (kept out by the page), one to a destination the account does not cover (filtered
  // by the server), one whose number is invalid (told by the checks).
  const before = (await docCall(driver, 'send_state', {})).ok
  if (before && !before.selection.blocked) {
    const info = (await docCall(driver, 'doc_info', {})).ok
    const set = await docCall(driver, 'message_set', {
      message: { ...info?.message, text: 'Bonjour, la réunion est jeudi à 18 h.', sender: null, allowReply: true, strategy: 'notification' },
    })
    check('the message is stored', !!set.ok, JSON.stringify(set.error))
    const added = await docCall(driver, 'rows_insert', {
      rows: [{ phone: '+33610000001' }, { phone: '+33620000001' }, { phone: '+4915123456789' }, { phone: '06 12 34' }], source: null,
    })
    check('four recipients are added', !!added.ok, JSON.stringify(added.error))
  }
  // The sending step once the account's block lists are synchronised, its set-aside line naming the recipients
  // that the lists keep out; then, the first time, a real sending to the sandbox's web API: its confirmation,
  // its progress window and its report.
  await toStep(steps[3])
  const synced = await waitFor(driver, `() => { const s = [...document.querySelectorAll('.status-item')].find((e) => e.textContent.startsWith('STOP'));
    return s && /[1-9]/.test(s.textContent) && !!document.querySelector('.sp-retained') }`, 120_000)
  check('the account\'s block lists are synchronised', !!synced)
  await sleep(1_000)
  await visit(driver, 'send-lists')
  // The colours chosen: the first three rows highlighted in the first colour, the sending kept to the rows of that
  // colour, its set-aside line naming the rows left out (until all are sent); then the whole list again.
  const firstRows = ((await docCall(driver, 'view_rows', { offset: 0, limit: 3 })).ok ?? []).map((r) => r.id)
  const highlighted = await docCall(driver, 'rows_highlight', { target: { kind: 'ids', ids: firstRows }, code: 1 })
  check('three rows are highlighted', firstRows.length === 3 && !!highlighted.ok, JSON.stringify(highlighted.error))
  // Each control looked up again as it is clicked: the step draws again as its filters change.
  const switchPath = `//label[contains(@class, 'check')][normalize-space(.)=${named(t("N'envoyer qu'aux lignes surlignées"))}]/input`
  const switchState = () => waitFor(driver, "(path) => { const i = document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue; return i && (i.checked ? 'on' : 'off') }", 30_000, switchPath)
  const coloursKept = async (wanted) => {
    for (const end = Date.now() + 30_000; Date.now() < end; await sleep(200)) {
      const state = (await docCall(driver, 'send_state', {})).ok
      if (state && JSON.stringify(state.filters.colors) === JSON.stringify(wanted)) return state.selection
    }
    return null
  }
  const switchOn = await switchState()
  check('the sending step offers to keep the sending to highlighted rows', !!switchOn)
  // The switch ticked with the keyboard: a click at its place could land elsewhere while the step scrolls.
  if (switchOn === 'off') await typeInto(driver, By.xpath(switchPath), Key.SPACE)
  check('the sending step shows the colours to choose', !!(await waitFor(driver, "() => !!document.querySelector('.sp-swatch')", 10_000)))
  if (!(await driver.executeScript("return document.querySelector('.sp-swatch')?.getAttribute('aria-pressed') === 'true'")))
    await clickOn(driver, By.css('.sp-swatch'))
  const byColour = await coloursKept([1])
  check('the sending is kept to the rows of the chosen colour', !!byColour, JSON.stringify(byColour))
  if (byColour?.byColor) {
    const line = t('{n} hors des couleurs choisies').replace('{n}', byColour.byColor)
    check('the set-aside line names the rows outside the chosen colours', !!(await waitFor(driver,
      "(line) => document.querySelector('.sp-retained')?.textContent.includes(line)", 30_000, line)),
      `${line}: ${await driver.executeScript("return document.querySelector('.sp-retained')?.textContent")}`)
  }
  await painted(driver)
  await visit(driver, 'send-colours')
  if ((await switchState()) === 'on') await typeInto(driver, By.xpath(switchPath), Key.SPACE)
  check('the whole list is sent again once the colours are left', !!(await coloursKept([])))

  const sendable = await waitFor(driver, "() => { const b = document.querySelector('.sp-send-row button.btn-primary'); return b && (b.disabled ? 'none' : b.textContent.includes('≈') && 'some') }", 60_000)
  if (sendable === 'some') {
    await clickOn(driver, By.css('.sp-send-row button.btn-primary'))
    const first = await waitFor(driver, "() => { const d = document.querySelector('[role=dialog], [role=alertdialog]'); return d && d.innerText }", 90_000)
    if (first && first.includes(t('Vérifications avant envoi'))) {
      await visit(driver, 'send-checks')
      await clickOn(driver, inDialog(t('Continuer quand même')))
    }
    const confirm = await dialogWith(driver, t('Envoyer la campagne ?'), 90_000)
    check('the sending asks for its confirmation', !!confirm, String(confirm))
    const focus = await driver.executeScript("const e = document.activeElement; return e && e !== document.body && !!e.closest('[role=dialog], [role=alertdialog]') && e.textContent")
    check('the confirmation holds the focus', !!focus, String(focus))
    await visit(driver, 'send-confirm')
    await clickOn(driver, By.css('[role=alertdialog] .btn-primary, [role=dialog] .btn-primary'))
    // The progress window, looked at as soon as it is shown (a sending of a few recipients is soon over).
    if (await waitFor(driver, "() => !!document.querySelector('.send-progress')", 30_000)) await visit(driver, 'send-progress')
    check('the sending ends with its report', !!(await waitFor(driver, "() => !document.querySelector('.send-progress') && !!document.querySelector('.toast')", 90_000)))
    await visit(driver, 'send-report')
    await noDialog(driver, 30_000)
  }
  await visit(driver, 'send-after')

  // The results: the statuses of the sending, then its replies.
  await toStep(steps[4])
  check('the results list the statuses of the sending', !!(await waitFor(driver,
    "() => document.querySelectorAll('.results-card .results-table:not(.results-groups) tbody tr').length > 0", 90_000)))
  await sleep(1_000)
  await visit(driver, 'results-statuses')
  await clickOn(driver, By.xpath(`//*[@role='tab'][contains(normalize-space(.), ${named(t('Réponses'))})]`))
  check('the replies of the sending are listed', !!(await waitFor(driver,
    `() => { const s = document.querySelector('section[aria-label=${named(t('Réponses'))}] table'); return s && s.querySelectorAll('tbody tr').length > 0 }`, 60_000)))
  await visit(driver, 'results-replies')

  // The checks of a message with an unknown field: an error, then the message as it was.
  const info = (await docCall(driver, 'doc_info', {})).ok
  check('the campaign tells its message', !!info?.message, JSON.stringify(info))
  if (info?.message) {
    const broken = await docCall(driver, 'message_set', { message: { ...info.message, text: `${info.message.text ?? ''} {{Inconnu}}` } })
    check('a message with an unknown field is stored', !!broken.ok, JSON.stringify(broken.error))
    await toStep(steps[2])
    check('the checks tell a blocking problem', !!(await waitFor(driver, "() => { const s = document.querySelector('.ck-summary-line'); return s && /[1-9]/.test(s.textContent) }", 90_000)))
    await sleep(1_000)
    await visit(driver, 'checks-errors')
    const back = await docCall(driver, 'message_set', { message: info.message })
    check('the message is stored as it was', !!back.ok, JSON.stringify(back.error))
  }

  // Help's online pages with no browser to open them: the program's sentence, with the address to copy.
  await clickOn(driver, By.css('.ribbon [role=tab][data-tab=help]'))
  await ribbonCommand(t('Aide en ligne'))
  check('opening the online help with no browser says so', !!(await waitFor(driver,
    "(head) => [...document.querySelectorAll('.toast')].some((c) => c.textContent.startsWith(head))", 30_000, t("Impossible d'ouvrir le navigateur : {e}").split('{')[0])))
  await visit(driver, 'help-toast')

  // The sending step with a limit and a condition.
  await toStep(steps[3])
  const limit = await waitFor(driver, "() => document.querySelector('.sp-limit input[type=checkbox]')")
  check('the sending step offers a limit', !!limit)
  if (limit && !(await limit.isSelected())) await limit.click()
  await clickOn(driver, By.xpath(`//button[normalize-space(.)=${named(t('Ajouter une contrainte'))}]`))
  // The condition on the column of the long name.
  const onLong = await waitFor(driver, `(name) => {
    const field = document.querySelector('.rule-line select')
    const option = field && [...field.options].find((o) => o.text === name)
    if (!option) return false
    field.value = option.value
    field.dispatchEvent(new Event('change', { bubbles: true }))
    return true
  }`, 10_000, long)
  check('the condition can be put on the column of the long name', !!onLong)
  await sleep(1_000)
  await visit(driver, 'send-limit-condition')

  // The question on unsaved changes, then answered "Cancel".
  await clickOn(driver, By.css('.ribbon [role=tab][data-tab=home]'))
  await ribbonCommand(t('Nouveau'))
  const question = await dialogWith(driver, t('Enregistrer les modifications ?'))
  check('a new campaign asks about the unsaved changes', !!question, String(question))
  if (question) {
    await visit(driver, 'unsaved-changes')
    await clickOn(driver, inDialog(t('Annuler')))
    check('"Cancel" keeps the campaign open', !!(await noDialog(driver)))
  }

  // Every ribbon tab.
  const tabs = await driver.executeScript("return [...document.querySelectorAll('[role=tab][data-tab]')].filter((t) => t.closest('.ribbon')).map((t) => t.dataset.tab)")
  check('the ribbon shows its tabs', tabs.length > 0, JSON.stringify(tabs))
  for (const tab of tabs) {
    await clickOn(driver, By.css(`.ribbon [role=tab][data-tab=${tab}]`))
    await painted(driver)
    await visit(driver, `ribbon-${tab}`)
  }

  // The options dialog, on each of its tabs.
  await clickOn(driver, By.css('.ribbon [role=tab][data-tab=settings]'))
  await ribbonCommand(t('Options'))
  check('the options dialog opens', !!(await dialogWith(driver, t('Plumet : options'))))
  const optionTabs = await waitFor(driver, "() => { const t = [...document.querySelectorAll('[role=dialog] .options-tabs [role=tab][data-tab]')].map((t) => t.dataset.tab); return t.length && t }")
  check('the options dialog shows its tabs', !!optionTabs)
  for (const tab of optionTabs ?? []) {
    await clickOn(driver, By.css(`[role=dialog] .options-tabs [role=tab][data-tab=${tab}]`))
    await painted(driver)
    await visit(driver, `options-${tab}`)
  }
  await driver.actions().sendKeys(Key.ESCAPE).perform()
  check('Escape closes the options', !!(await noDialog(driver)))

  // The dialogs of the ribbon, each closed with Escape.
  for (const [tab, command, name] of [
    ['home', 'Prévisualiser', 'preview'], ['account', 'Crédit et tarifs', 'credit'], ['account', 'Expéditeurs', 'senders'],
    ['account', 'Planifications', 'scheduled'], ['account', 'Journal des envois', 'history'],
    ['account', 'Désabonnés (STOP)', 'blacklist'], ['account', 'NPAI', 'bouncelist'],
    ['help', 'Support', 'support'], ['help', 'À propos', 'about'],
  ]) {
    await clickOn(driver, By.css(`.ribbon [role=tab][data-tab=${tab}]`))
    await ribbonCommand(t(command))
    check(`"${t(command)}" opens its dialog`, !!(await waitFor(driver, "() => !!document.querySelector('[role=dialog], [role=alertdialog]')")))
    await sleep(1_000)
    await visit(driver, name)
    // Closed by its close button where it has one (Escape in a search field empties the field first).
    const close = await driver.findElements(By.css('[role=dialog] .dialog-close, [role=alertdialog] .dialog-close'))
    if (close.length) await close[0].click()
    else await driver.actions().sendKeys(Key.ESCAPE).perform()
    check(`"${t(command)}" closes`, !!(await noDialog(driver)))
  }

  // The backstage.
  await clickOn(driver, By.css('.ribbon-file'))
  check('the backstage opens', !!(await waitFor(driver, "() => !!document.querySelector('.backstage')")))
  await visit(driver, 'backstage')

  const fileName = (await docCall(driver, 'doc_info', {})).ok?.fileName
  check('the campaign tells its file name', !!fileName, String(fileName))
  // The home screen (the campaign closed, its changes saved), its help links opened with no browser, then the
  // campaign opened again from the screen's recent campaigns.
  // "Accueil" from the backstage, the changes saved when the program asks about them.
  // `saveAs`: where to save a campaign that has no file of its own yet, should leaving it ask for one.
  const toHome = async (saveAs) => {
    await clickOn(driver, By.xpath(`//*[contains(@class, 'backstage')]//button[normalize-space(.)=${named(t('Accueil'))}]`))
    const save = await waitFor(driver, "() => document.querySelector('.home-links') ? 'home' : !!document.querySelector('[role=dialog], [role=alertdialog]') && 'asked'", 30_000)
    if (save === 'asked') {
      const asked = await dialogWith(driver, t('Enregistrer les modifications ?'), 10_000)
      check('leaving a changed campaign asks about its changes', !!asked,
        String(await driver.executeScript("return [...document.querySelectorAll('[role=dialog], [role=alertdialog]')].map((d) => d.innerText).join(' | ')")))
      if (saveAs) await answerDialog(saveAs, () => clickOn(driver, inDialog(t('Enregistrer'))))
      else await clickOn(driver, inDialog(t('Enregistrer')))
    }
    return !!(await waitFor(driver, "() => !!document.querySelector('.home-links') && !!document.querySelector('.home-recent')", 60_000))
  }
  check('the home screen is shown', await toHome())
  await sleep(1_000)
  await visit(driver, 'home')
  await clickOn(driver, By.xpath(`//*[contains(@class, 'home-links')]//button[normalize-space(.)=${named(t('Questions fréquentes'))}]`))
  check('a help link of the home screen with no browser says so', !!(await waitFor(driver,
    "(head) => [...document.querySelectorAll('.toast')].some((c) => c.textContent.startsWith(head))", 30_000, t("Impossible d'ouvrir le navigateur : {e}").split('{')[0])))
  await visit(driver, 'home-toast')

  // An old campaign handed over by a second launch while the home screen is shown: the question, the conversion
  // saved where the test answers, its report and the converted campaign; then the home screen again.
  if (legacy) {
    const folder = join(legacy.work, 'anciennes')
    mkdirSync(folder, { recursive: true })
    const old = join(folder, `Printemps-${++legacyRuns}.sms`)
    copyFileSync(legacy.file, old)
    const launched = spawnSync(legacy.binary, [old], { cwd: legacy.work, timeout: 40_000, encoding: 'utf8' })
    check('a second launch hands an old campaign over', launched.status === 0, `status ${launched.status} ${launched.stderr}`)
    check('an old campaign asks before its conversion', !!(await dialogWith(driver, t("Campagne de l'ancienne version"), 30_000)))
    await visit(driver, 'legacy-question')
    const saved = await answerDialog(old.replace(/\.sms$/, '.plumet'), () => clickOn(driver, inDialog(t('Convertir'))))
    check('the converted campaign is saved where it is asked', saved?.save === true, JSON.stringify(saved))
    check('the conversion report is shown', !!(await waitFor(driver, "() => !!document.querySelector('.legacy-tile')", 60_000)))
    await sleep(500)
    await visit(driver, 'legacy-report')
    await clickOn(driver, inDialog(t('OK')))
    check('"OK" closes the report', !!(await noDialog(driver, 30_000)))
    check('the converted campaign shows its recipients', !!(await waitFor(driver, "() => !!document.querySelector('[role=grid] [data-position=\"0\"][data-id]')", 60_000)))
    // Saved by the conversion (the account's block lists marked in it first), it holds no change of the user.
    const converted = (await docCall(driver, 'doc_info', {})).ok
    check('the converted campaign is saved, with nothing left unsaved', converted?.dirty === false && !!converted.path &&
      !(await driver.getTitle()).startsWith('•'), `${JSON.stringify({ dirty: converted?.dirty, path: converted?.path })} ${await driver.getTitle()}`)
    await painted(driver)
    await visit(driver, 'legacy-converted')
    // Its many columns make the message's fields menu longer than the window is high: the menu scrolls inside
    // the window, and the item that the keys move to is scrolled into view.
    await toStep(steps[1])
    await clickOn(driver, By.xpath(`//button[normalize-space(.)=${named(t('Champs'))}]`))
    check('the menu of the converted campaign\'s fields opens', !!(await waitFor(driver, "() => !!document.querySelector('[role=menu]')", 10_000)))
    await painted(driver)
    await visit(driver, 'legacy-menu-fields')
    // From the first item, Up goes round to the last, which is then shown in the menu and in the window.
    await driver.actions().sendKeys(Key.ARROW_UP).perform()
    const inView = `() => {
      const e = document.activeElement, menu = e?.closest('[role=menu]')
      if (!menu) return 'no item has the focus'
      const m = menu.getBoundingClientRect(), r = e.getBoundingClientRect()
      const top = Math.max(m.top + menu.clientTop, 0), bottom = Math.min(m.top + menu.clientTop + menu.clientHeight, window.innerHeight)
      return r.top >= top - 1 && r.bottom <= bottom + 1 ? 'in view' : e.textContent + ': ' + Math.round(r.top) + '–' + Math.round(r.bottom) + ' in ' + Math.round(top) + '–' + Math.round(bottom)
    }`
    const last = await waitFor(driver, "(name) => document.activeElement?.textContent === name", 10_000, t('Gérer mes fonctions…'))
    const seen = await driver.executeScript(`return (${inView})()`)
    check('Up from the first field goes to the last item, scrolled into view', !!last && seen === 'in view', String(seen))
    await painted(driver)
    await visit(driver, 'legacy-menu-fields-end')
    await driver.actions().sendKeys(Key.ESCAPE).perform()
    await waitFor(driver, "() => !document.querySelector('[role=menu]')", 10_000)
    // The fields menu of a merge function's texts, over the same columns.
    await clickOn(driver, By.xpath(`//button[normalize-space(.)=${named(t('Champs'))}]`))
    await clickOn(driver, By.xpath(`//*[@role='menuitem'][normalize-space(.)=${named(t('Gérer mes fonctions…'))}]`))
    check('the merge functions of the converted campaign open', !!(await waitFor(driver, "() => !!document.querySelector('[role=dialog] .fn-list')", 30_000)))
    if (!(await driver.findElements(By.css('[role=dialog] .merge-insert'))).length)
      await clickOn(driver, By.xpath(`//*[@role='dialog']//button[normalize-space(.)=${named(t('Nouvelle'))}]`))
    await clickOn(driver, By.css('[role=dialog] .merge-insert'))
    check('the fields menu of a function\'s text opens', !!(await waitFor(driver, "() => !!document.querySelector('[role=menu]')", 10_000)))
    await painted(driver)
    await visit(driver, 'legacy-function-fields')
    await driver.actions().sendKeys(Key.ESCAPE).perform()
    await waitFor(driver, "() => !document.querySelector('[role=menu]')", 10_000)
    await clickOn(driver, inDialog(t('Annuler')))
    check('the merge functions close', !!(await noDialog(driver)))
    await clickOn(driver, By.css('.ribbon-file'))
    check('the home screen is shown again', await toHome(old.replace(/\.sms$/, '-enregistree.plumet')))
  }
  await clickOn(driver, By.css(`.home-recent[title$=${named('/' + fileName)}]`))
  check('the campaign opens again from the home screen', !!(await waitFor(driver, "() => !!document.querySelector('[role=grid] [data-position=\"0\"][data-id]')", 60_000)))
}
