// Recipients coming in, in the real window of the sandbox variant: a CSV file chosen in the file dialog
// and mapped (a column left out), the list linked to it and updated after the file changed (a row
// added, one changed, one gone); a sheet of a workbook; a vCard file; the rows of another campaign; pasted
// text; a contact list of the demo account ("Mes listes"); a MySQL table when scripts/with-services runs a
// MariaDB server (PLUMET_MARIADB_*); a file that cannot be read; then a text replaced in one column, the
// replacement undone, and the columns dialog and the batch update opened. Every screen is kept as
// OUT_DIR/import-*.png and checked with axe-core (no serious or critical violation).
// With PLUMET_E2E_LANGUAGE=en (and the sandbox's demo account in English: PLUMET_SANDBOX_LOCALE) the same
// screens are visited in English, kept as OUT_DIR/import-en-*.png, and each is checked to show no French
// (english.mjs).
// Printed as a figure, never checked: the time from the file's choice to its preview for a CSV of 100,000 rows.
// usage: node import.e2e.mjs DRIVER_URL PLUMET_SANDBOX SEND_CLOSE OUT_DIR WORK_DIR (through run.sh)
import { By, Key } from 'selenium-webdriver'
import { execFileSync } from 'node:child_process'
import { copyFileSync, mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { answerDialog, appears, checks, clickOn, dialogWith, docCall, noDialog, pageText, screens, sleep, startSession, waitFor, withTimeout } from './driving.mjs'
import { en, englishScreens } from './english.mjs'

const [server, binary, , out, work] = process.argv.slice(2)
const english = process.env.PLUMET_E2E_LANGUAGE === 'en'
const overall = setTimeout(() => { console.error('e2e: timed out'); process.exit(1) }, (Number(process.env.E2E_SECONDS ?? 230) - 10) * 1000)
const { check, counts } = checks()
const screen = english ? englishScreens(check, out, 'import-en') : screens(check, out, 'import')
const figure = (what, value) => console.log(`figure ${what}: ${value}`)
const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'import')

// The texts the script clicks, in the interface's language; `t` gives the interface's text of a French text, with
// its placeholders filled.
const t = (fr, values = {}) => Object.entries(values).reduce((s, [k, v]) => s.replace(`{${k}}`, v), english ? en(fr) : fr)
const T = english
  ? {
      newCampaign: 'New campaign', importRecipients: 'Import recipients', next: 'Next', import: 'Import', cancel: 'Cancel',
      close: 'Close', update: 'Update', tools: 'Tools', replace: 'Find / replace…', batch: 'Batch update…', columns: 'Columns',
      toImport: 'to import', csvChooser: 'Import a CSV file', find: 'Search', replaceWith: 'Replace with', inField: 'In the field',
      replaceAll: 'Replace all', found: '1 cell found in 1 row', nameColumn: 'Last name', imported: '2 recipients imported, new columns: Nom, Prénom.',
      columnsAfter: ['Last name', 'First name', 'Nom', 'Prénom'], cellsBefore: 2,
    }
  : {
      newCampaign: 'Nouvelle campagne', importRecipients: 'Importer des destinataires', next: 'Suivant', import: 'Importer',
      cancel: 'Annuler', close: 'Fermer', update: 'Mettre à jour', tools: 'Outils', replace: 'Rechercher / remplacer…',
      batch: 'Mise à jour groupée…', columns: 'Colonnes', toImport: 'à importer', csvChooser: 'Importer un fichier CSV',
      find: 'Rechercher', replaceWith: 'Remplacer par', inField: 'Dans le champ', replaceAll: 'Remplacer tout',
      found: '1 cellule trouvée dans 1 ligne', nameColumn: 'Nom', imported: '2 destinataires importés.', columnsAfter: ['Nom', 'Prénom'],
      cellsBefore: 0,
    }

const WIZARD = "() => { const d = document.querySelector('.import-wizard'); return d && d.textContent }"
const inDialog = (driver, label) =>
  driver.findElement(By.xpath(`//*[@role='dialog']//button[normalize-space(.)=${JSON.stringify(label)}]`))
const clickIn = async (driver, label) => (await inDialog(driver, label)).click()
const toolbar = (driver, label) =>
  driver.findElement(By.xpath(`//div[@role='toolbar']//button[starts-with(normalize-space(.), ${JSON.stringify(label)})]`))
// The latest notification shown.
const TOAST = "() => { const t = [...document.querySelectorAll('.toast')].map((t) => t.textContent); return t.at(-1) || '' }"
const toastWith = (driver, text, ms = 60_000) =>
  waitFor(driver, "(t) => { const shown = [...(window.e2eToasts ?? []), ...[...document.querySelectorAll('.toast')].map((x) => x.textContent)]; return shown.some((x) => x.includes(t)) && shown.join(' | ') }", ms, text)
// Polls a condition of the test's own (the native side asked through the channel) for up to `ms`.
async function until(condition, ms = 30_000) {
  const end = Date.now() + ms
  for (;;) {
    if (await condition()) return true
    if (Date.now() > end) return false
    await sleep(200)
  }
}
const total = async (driver) => (await docCall(driver, 'doc_info', {})).ok?.counts?.total

// The wizard opened on its tiles.
async function openWizard(driver) {
  const empty = await driver.findElements(By.xpath(`//button[normalize-space(.)=${JSON.stringify(T.importRecipients)}]`))
  if (empty.length) await empty[0].click()
  else await (await toolbar(driver, english ? 'Import…' : 'Importer…')).click()
  return waitFor(driver, "() => document.querySelectorAll('.import-tile').length === 13")
}
// The wizard took the chosen file: it reads it, shows it, or tells why it cannot.
const FILE_TAKEN = "() => { const d = document.querySelector('.import-wizard'); return !!d && (!d.querySelector('.import-tile') || !!d.querySelector('.import-busy, .import-table, [role=alert]')) }"
// The file tile clicked and the file chosen in its open dialog (answered by the test), and the wizard taking it.
async function chooseFile(driver, tile, chooserTitle, path) {
  const name = path.split('/').at(-1)
  const asked = await answerDialog(path, () => clickOn(driver, By.css(`.import-tile[data-tile=${tile}]`)))
  check(`the tile asks for its file in the dialog "${chooserTitle}"`, asked?.save === false && asked.options?.title === chooserTitle,
    JSON.stringify(asked))
  return check(`the wizard takes ${name}`, !!(await waitFor(driver, FILE_TAKEN, 60_000)))
}
const previewShown = (driver, ms = 60_000) =>
  waitFor(driver, "(t) => { const d = document.querySelector('.import-wizard'); return d && d.querySelector('.import-table') && !d.querySelector('.import-busy') && d.textContent.includes(t) && d.textContent }", ms, T.toImport)
// A choice made in a drop-down list (the driver does not click the options of a list drawn by the toolkit):
// its value set and its change told, as the list does when the user picks an entry.
const choose = async (driver, select, value) =>
  driver.executeScript("arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('change', { bubbles: true }))",
    await select, value)
// The target of the source column titled `title`.
const target = (driver, title, value) =>
  choose(driver, driver.findElement(By.xpath(`//th[span[normalize-space(.)=${JSON.stringify(title)}]]/select`)), value)
// Every notification shown from now on, kept by the page in a list of the test's own.
const recordToasts = (driver) => driver.executeScript(`window.e2eToasts = []
  new MutationObserver(() => document.querySelectorAll('.toast').forEach((t) => {
    if (window.e2eToasts.at(-1) !== t.textContent) window.e2eToasts.push(t.textContent)
  })).observe(document.querySelector('.toast-region'), { childList: true, subtree: true, characterData: true })`)
async function commit(driver, expected) {
  await recordToasts(driver)
  await clickIn(driver, T.import)
  const told = await toastWith(driver, expected)
  check(`the import ends with "${expected}"`, !!told && !!(await noDialog(driver, 30_000)),
    String(told ?? (await driver.executeScript("return JSON.stringify(window.e2eToasts)"))))
}

let driver = null
try {
  const files = join(work, 'import')
  mkdirSync(files, { recursive: true })
  const csv = join(files, 'contacts.csv')
  copyFileSync(join(fixtures, 'utf8.csv'), csv)
  copyFileSync(join(fixtures, 'workbooks', 'contacts.xlsx'), join(files, 'contacts.xlsx'))
  copyFileSync(join(fixtures, 'cards_30.vcf'), join(files, 'cartes.vcf'))
  copyFileSync(join(fixtures, 'binary.csv'), join(files, 'abime.csv'))
  const big = join(files, 'grand.csv')
  writeFileSync(big, ['Nom;Téléphone;Ville', ...Array.from({ length: 100_000 }, (_, i) => `Nom ${i};06${String(10_000_000 + i).slice(-8)};Ville ${i % 97}`)].join('\n'))

  driver = await startSession(server, binary)
  const signIn = By.xpath("//button[normalize-space(.)='Se connecter avec mon compte Corvane' or normalize-space(.)='Sign in with my Corvane account']")
  await appears(driver, signIn, 60_000)
  await clickOn(driver, signIn)
  const home = By.xpath(`//button[.//strong[normalize-space(.)=${JSON.stringify(T.newCampaign)}]]`)
  await appears(driver, home, 60_000)

  // Another campaign to import from, written through the page's channel while the home screen shows.
  const other = join(files, 'autre.plumet')
  // A new campaign holds the columns of the last and first names.
  const nameColumn = (await docCall(driver, 'doc_info', {})).ok?.columns?.find((c) => c.label === T.nameColumn)?.id
  const inserted = await docCall(driver, 'rows_insert', {
    rows: ['0655000001', '0655000002', '0655000003'].map((phone, i) => ({ phone, values: [[nameColumn, `Autre ${i + 1}`]] })), source: null,
  })
  check('three recipients are written to it', inserted.ok?.ids?.length === 3, JSON.stringify(inserted).slice(0, 300))
  const saved = await docCall(driver, 'doc_save_as', { path: other })
  check('another campaign of three recipients is written', !!saved.ok, JSON.stringify(saved).slice(0, 300))
  // The home screen's campaign, untitled and empty again, as the page saw it.
  await docCall(driver, 'doc_new', { sender: null })
  await clickOn(driver, home)
  check('"Nouvelle campagne" shows the empty list', !!(await waitFor(driver, "(t) => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === t)", 30_000, T.importRecipients)))

  // 1. A CSV file, one column left out, linked to the list.
  check('the wizard opens on its thirteen sources', !!(await openWizard(driver)))
  await screen(driver, 'tiles')
  await chooseFile(driver, 'csv', T.csvChooser, csv)
  let text = await previewShown(driver)
  check('the CSV file is previewed with its columns and rows', !!text && text.includes(english ? '2 rows to import' : '2 lignes à importer') &&
    text.includes('Besançon') && text.includes('Élodie'), String(text))
  await target(driver, 'Ville', 'ignore')
  const linkBox = await driver.findElement(By.xpath("//footer//label[contains(@class,'check')]/input"))
  check('the link to the file is offered, ticked for an empty list', await linkBox.isSelected())
  await screen(driver, 'mapping-csv')
  await commit(driver, T.imported)
  const banner = await waitFor(driver, "() => { const b = document.querySelector('.source-banner'); return b && b.textContent }", 30_000)
  check('the list shows its link to contacts.csv', !!banner && banner.includes('contacts.csv'), String(banner))
  const info = (await docCall(driver, 'doc_info', {})).ok
  check('the list holds two recipients and the two columns mapped', info?.counts?.total === 2 &&
    JSON.stringify(info.columns.map((c) => c.label)) === JSON.stringify(T.columnsAfter), JSON.stringify(info?.columns))
  await screen(driver, 'linked-list')

  // 2. The file changed: one contact gone, one added, one value changed; the update reads it, shows the plan
  // and applies it.
  writeFileSync(csv, 'Nom;Prénom;Téléphone;Ville\nDupont;Élodie-Anne;06 12 34 56 78;Besançon\nDurand;Paul;0655443322;Nantes\n')
  await clickOn(driver, By.xpath(`//div[contains(@class,'source-banner')]//button[normalize-space(.)=${JSON.stringify(T.update)}]`))
  const plan = await waitFor(driver, "() => { const d = document.querySelector('.source-dialog'); return d && d.querySelector('.source-plan') && d.textContent }", 60_000)
  const figures = await driver.executeScript("return [...document.querySelectorAll('.source-plan tr')].map((r) => r.querySelector('td').textContent)")
  check('the plan of the update counts 2 in the source, +1, 1 to take again, 0 unchanged, −1 gone, with the numbers added and gone',
    JSON.stringify(figures) === '["2","+1","1","0","−1"]' && plan.includes('0655443322') && plan.includes('0798765432'), `${JSON.stringify(figures)} ${plan}`)
  await screen(driver, 'source-plan')
  await clickOn(driver, By.xpath(`//*[contains(@class,'source-dialog')]//footer//button[normalize-space(.)=${JSON.stringify(T.update)}]`))
  check('the update is applied and told', !!(await toastWith(driver, english ? 'List updated from contacts.csv: 1 added, 1 changed, 1 removed.' : 'Liste mise à jour depuis contacts.csv : 1 ajouté, 1 modifié, 1 retiré.')))
  const rows = (await docCall(driver, 'view_rows', { offset: 0, limit: 10 })).ok ?? []
  const named = rows.map((r) => r.values.slice(T.cellsBefore))
  check('the list now holds Dupont, changed, and Durand', JSON.stringify(named) === '[["Dupont","Élodie-Anne"],["Durand","Paul"]]',
    JSON.stringify(rows.map((r) => r.values)))

  // 3. A sheet of a workbook, chosen in the options of the preview.
  await openWizard(driver)
  await chooseFile(driver, 'excel', t('Importer un classeur Excel'), join(files, 'contacts.xlsx'))
  await previewShown(driver)
  const sheet = t('Feuille')
  const sheets = await driver.executeScript("const s = [...document.querySelectorAll('.import-option select')].find((s) => s.previousElementSibling.textContent === arguments[0]); return s && [...s.options].map((o) => o.value)", sheet)
  check('the workbook offers its three sheets', JSON.stringify(sheets) === '["Contacts","Décalée","Vide"]', JSON.stringify(sheets))
  await choose(driver, driver.findElement(By.xpath(`//label[span=${JSON.stringify(sheet)}]/select`)), 'Décalée')
  text = await waitFor(driver, "(sheet) => { const s = [...document.querySelectorAll('.import-option select')].find((s) => s.previousElementSibling.textContent === sheet); return s && s.value === 'Décalée' && !document.querySelector('.import-busy') && document.querySelector('.import-wizard').textContent }", 60_000, sheet)
  check('the sheet "Décalée" is read, from its own first cell', !!text && text.includes('Dupont') && !text.includes('Bonjour'), String(text))
  await screen(driver, 'mapping-sheet')
  const phoneMapped = await driver.executeScript("return [...document.querySelectorAll('.import-table th select')].some((s) => s.value === 'phone')")
  if (!phoneMapped) await target(driver, 'Téléphone', 'phone')
  await commit(driver, t('{n} destinataires importés', { n: '' }).trim())

  // 4. A vCard file: one card without a number is left out.
  await openWizard(driver)
  await chooseFile(driver, 'vcard', t('Importer des fiches vCard'), join(files, 'cartes.vcf'))
  text = await previewShown(driver)
  await screen(driver, 'mapping-vcard')
  check('the vCard file is previewed', !!text && text.includes('François'), String(text ?? await driver.executeScript(`return (${WIZARD})()`)))
  await commit(driver, english ? 'imported' : 'importé')

  // 5. The rows of another campaign.
  const before = await total(driver)
  await openWizard(driver)
  await chooseFile(driver, 'campaign', t("Contacts d'une autre campagne"), other)
  text = await previewShown(driver)
  await screen(driver, 'mapping-campaign')
  check('the other campaign is previewed with its column', !!text && text.includes('Autre 1'), String(text ?? await driver.executeScript(`return (${WIZARD})()`)))
  await commit(driver, t('{n} destinataires importés', { n: 3 }))
  check('its three rows are appended', (await total(driver)) === before + 3)

  // 6. Pasted text: only the numbers are kept.
  await openWizard(driver)
  await clickOn(driver, By.css('.import-tile[data-tile=paste]'))
  const area = await driver.findElement(By.css('.paste-area textarea'))
  await area.sendKeys('Appeler Zoé au 06 71 00 00 01', Key.ENTER, 'ou Luc : +33 6 71 00 00 02')
  await screen(driver, 'paste')
  await clickIn(driver, T.next)
  await previewShown(driver)
  await screen(driver, 'mapping-paste')
  check('the pasted text gives its two numbers', !!(await waitFor(driver, "(t) => document.querySelector('.import-wizard')?.textContent.includes(t)", 30_000,
    t('{n} numéros de téléphone trouvés dans le texte collé.', { n: 2 }))),
    String(await driver.executeScript(`return (${WIZARD})()`)))
  await commit(driver, t('{n} destinataires importés', { n: 2 }))

  // 7. A contact list of the account.
  await openWizard(driver)
  await clickOn(driver, By.css('.import-tile[data-tile=lists]'))
  const lists = await waitFor(driver, "() => { const g = document.querySelector('.pick-table'); return g && [...g.querySelectorAll('tbody tr')].map((r) => [...r.cells].map((c) => c.textContent).join(' ')) }", 60_000)
  check('"Mes listes" shows the account\'s two lists with their counts', JSON.stringify(lists) === '["Adhérents 2024 4","Salon d\'automne –"]', JSON.stringify(lists))
  await screen(driver, 'lists')
  await driver.actions().doubleClick(await driver.findElement(By.xpath("//table[contains(@class,'pick-table')]//td[normalize-space(.)='Adhérents 2024']"))).perform()
  text = await previewShown(driver)
  await screen(driver, 'mapping-list')
  check('the list\'s contacts are read', !!text && text.includes('Agnès') && text.includes('Commune'), String(text))
  await commit(driver, t('{n} destinataires importés', { n: 4 }))

  // 8. A MySQL table, when a server runs beside the test.
  const db = process.env.PLUMET_MARIADB_PORT
    ? { host: process.env.PLUMET_MARIADB_HOST, port: process.env.PLUMET_MARIADB_PORT, user: process.env.PLUMET_MARIADB_USER,
        password: process.env.PLUMET_MARIADB_PASSWORD, database: process.env.PLUMET_MARIADB_DATABASE }
    : null
  // A table of this run's own: the English run may import from the same server at the same time.
  const table = english ? 'e2e_adherents_en' : 'e2e_adherents'
  if (!db) console.log('note no MariaDB server beside the test (scripts/with-services runs one): the MySQL source is not tried')
  else {
    execFileSync('mariadb', ['--no-defaults', `-h${db.host}`, `-P${db.port}`, `-u${db.user}`, `-p${db.password}`, db.database, '-e',
      `DROP TABLE IF EXISTS ${table}; CREATE TABLE ${table} (portable VARCHAR(20), nom VARCHAR(40)) CHARACTER SET utf8mb4; ` +
      `INSERT INTO ${table} VALUES ('0688000001', 'Gaëlle'), ('0688000002', 'Hervé');`])
    await openWizard(driver)
    await clickOn(driver, By.css('.import-tile[data-tile=mysql]'))
    const field = async (label, value) => {
      const input = await driver.findElement(By.xpath(`//label[normalize-space(.)=${JSON.stringify(label)}]/following-sibling::input`))
      await input.clear()
      await input.sendKeys(value)
    }
    await field(t('Serveur :'), db.host)
    const port = await driver.findElement(By.css('.connector-port input'))
    await port.clear()
    await port.sendKeys(db.port)
    await field(t('Base de données :'), db.database)
    await field(t('Utilisateur :'), db.user)
    await field(t('Mot de passe :'), db.password)
    await screen(driver, 'mysql-connection')
    await clickIn(driver, english ? en('bouton::Connexion') : 'Connexion')
    const tables = await waitFor(driver, "() => { const g = document.querySelector('.pick-table'); return g && [...g.querySelectorAll('tbody td:first-child')].map((c) => c.textContent) }", 60_000)
    check('the MySQL panel lists the database\'s tables', !!tables && tables.includes(table), String(tables ?? await driver.executeScript(`return (${WIZARD})()`)))
    await screen(driver, 'mysql')
    await driver.actions().doubleClick(await driver.findElement(By.xpath(`//table[contains(@class,'pick-table')]//td[normalize-space(.)='${table}']`))).perform()
    text = await previewShown(driver)
    await screen(driver, 'mapping-mysql')
    check('the table\'s rows are read', !!text && text.includes('Gaëlle'), String(text))
    if (!(await driver.executeScript("return [...document.querySelectorAll('.import-table th select')].some((s) => s.value === 'phone')")))
      await target(driver, 'portable', 'phone')
    await commit(driver, t('{n} destinataires importés', { n: 2 }))
  }

  // 9. A file that cannot be read: its sentence in the wizard, which stays on its sources.
  await openWizard(driver)
  await chooseFile(driver, 'csv', T.csvChooser, join(files, 'abime.csv'))
  const refusal = await waitFor(driver, "() => { const a = document.querySelector('.import-wizard [role=alert]'); return a && a.textContent }", 60_000)
  check('a file that cannot be read is refused with its sentence', !!refusal && refusal.includes('abime.csv'), String(refusal))
  check('the wizard stays on its sources', !!(await waitFor(driver, "() => document.querySelectorAll('.import-tile').length === 13", 30_000)))
  await screen(driver, 'unreadable')

  // 10. A large file: previewed while the page stays usable (printed, not checked).
  await answerDialog(big, () => clickOn(driver, By.css('.import-tile[data-tile=csv]')))
  const t0 = Date.now()
  // The count in either language's grouping of thousands.
  const bigText = await waitFor(driver, "(count) => new RegExp(count).test(document.querySelector('.import-wizard')?.textContent ?? '')", 120_000,
    t('{n} lignes à importer', { n: '100.000' }))
  figure('preview of a CSV of 100,000 rows, from the file chooser to the mapping (ms)', Date.now() - t0)
  check('the large file is previewed with its count', !!bigText, String(await driver.executeScript(`return (${WIZARD})()`)))
  await screen(driver, 'mapping-large')
  await clickIn(driver, T.cancel)
  await noDialog(driver)

  // 11. A text replaced in one column, counted first, then the replacement undone.
  await (await toolbar(driver, T.tools)).click()
  await clickOn(driver, By.xpath(`//*[@role='menuitem'][normalize-space(.)=${JSON.stringify(T.replace)}]`))
  await dialogWith(driver, T.replaceAll)
  const labelled = (label) => driver.findElement(By.xpath(`//*[@role='dialog']//label[normalize-space(.)=${JSON.stringify(label)}]/following-sibling::*[1]`))
  await (await labelled(T.find)).sendKeys('Dupont')
  await (await labelled(T.replaceWith)).sendKeys('Dupond')
  const inField = driver.findElement(By.xpath(`//*[@role='dialog']//label[normalize-space(.)=${JSON.stringify(T.inField)}]/following-sibling::select`))
  await choose(driver, inField, await driver.executeScript("return [...arguments[0].options].find((o) => o.textContent === 'Nom').value", await inField))
  const counted = await waitFor(driver, "(t) => document.querySelector('.tool-status')?.textContent === t", 30_000, T.found)
  check('the search counts the cell it would change', !!counted, String(await driver.executeScript("return document.querySelector('.tool-status')?.textContent")))
  await screen(driver, 'replace')
  await clickIn(driver, T.replaceAll)
  check('"Remplacer tout" tells what it replaced', !!(await toastWith(driver, english ? '1 replacement in 1 row.' : '1 remplacement dans 1 ligne.')))
  const nameOf = async () => (await docCall(driver, 'view_rows', { offset: 0, limit: 1 })).ok?.[0]?.values?.[T.cellsBefore]
  check('the cell holds the new text', (await nameOf()) === 'Dupond', String(await nameOf()))
  await (await driver.findElements(By.xpath(`//*[@role='dialog']//footer//button[normalize-space(.)=${JSON.stringify(T.close)}]`)))[0].click()
  await noDialog(driver)
  await driver.executeScript("document.querySelector('[role=grid]')?.focus()")
  await driver.actions().keyDown(Key.CONTROL).sendKeys('z').keyUp(Key.CONTROL).perform()
  check('Ctrl+Z undoes the replacement', !!(await toastWith(driver, english ? 'Undone:' : 'Annulé : le remplacement.')))
  check('the cell holds its former text again', await until(async () => (await nameOf()) === 'Dupont'), String(await nameOf()))

  // 12. The columns dialog and the batch update.
  await (await toolbar(driver, T.columns)).click()
  const columns = await waitFor(driver, "() => { const l = document.querySelector('.columns-list'); return l && [...l.querySelectorAll('li')].map((o) => o.textContent) }")
  check('the columns dialog lists the phone number and the columns', !!columns && columns.length >= 3, JSON.stringify(columns))
  await screen(driver, 'columns')
  await driver.actions().sendKeys(Key.ESCAPE).perform()
  await noDialog(driver)
  await (await toolbar(driver, T.tools)).click()
  await clickOn(driver, By.xpath(`//*[@role='menuitem'][normalize-space(.)=${JSON.stringify(T.batch)}]`))
  check('the batch update opens on the whole list', !!(await waitFor(driver, "() => document.querySelector('.tool-scope input:checked')")))
  await screen(driver, 'batch')
  await driver.actions().sendKeys(Key.ESCAPE).perform()
  check('Escape closes it', !!(await noDialog(driver)))
} catch (e) {
  counts.failed++
  console.error('ERROR', e)
  if (driver) {
    console.error('page:', await pageText(driver))
    await withTimeout(driver.takeScreenshot(), 10_000, 'screenshot')
      .then((png) => writeFileSync(join(out, `${english ? 'import-en' : 'import'}-stopped.png`), Buffer.from(png, 'base64')))
      .catch(() => {})
  }
} finally {
  if (driver) await withTimeout(driver.quit(), 10_000, 'quit').catch(() => {})
  rmSync(join(work, 'import'), { recursive: true, force: true })
  clearTimeout(overall)
}
await sleep(0)
console.log(`${counts.passed} passed, ${counts.failed} failed`)
process.exit(counts.failed ? 1 : 0)
