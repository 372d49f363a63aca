// The account windows in the real window of the sandbox variant, whose demo account holds a STOP list of
// 50,000 numbers (PLUMET_SANDBOX_STOP_ENTRIES): the list synchronised at start, opened from the ribbon, paged to
// its end and its middle with only the rows in view drawn, one number removed and searched for in vain; the
// credit and rates window with its search on a calling code; the sending log over twelve months exported to a
// workbook through the save dialog, the file read back. Each screen is kept as OUT_DIR/lists-*.png and
// checked with axe-core: no serious or critical violation.
// usage: node blocklists.e2e.mjs DRIVER_URL PLUMET_SANDBOX MAKE_CAMPAIGN OUT_DIR WORK_DIR (through run.sh)
import { By } from 'selenium-webdriver'
import { spawnSync } from 'node:child_process'
import { existsSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { answerDialog, appears, button, buttonNamed, checks, clickOn, hasText, noDialog, screens, sleep, startSession, waitFor, withTimeout } from './driving.mjs'

const [server, binary, makeCampaign, out, work] = process.argv.slice(2)
const STOP_ENTRIES = Number(process.env.PLUMET_SANDBOX_STOP_ENTRIES ?? 0)
const overall = setTimeout(() => { console.error('e2e: timed out'); process.exit(1) }, (Number(process.env.E2E_SECONDS ?? 230) - 10) * 1000)
const { check, counts } = checks()
const screen = screens(check, out, 'lists')

const grouped = (n) => n.toLocaleString('fr-FR').replace(/[\s\u00a0]/g, '\u202f')
const click = async (driver, label) => clickOn(driver, buttonNamed(label))
const ribbonTab = async (driver, label) =>
  clickOn(driver, By.xpath(`//div[@role='tablist']/button[@role='tab'][normalize-space(.)=${JSON.stringify(label)}]`))
const inDialog = async (driver, role, label) =>
  clickOn(driver, By.xpath(`//*[@role='${role}']//button[normalize-space(.)=${JSON.stringify(label)}]`))
const footer = (driver) => driver.executeScript("const f = document.querySelector('.lists-summary'); return f && f.textContent")
const footerStarts = (driver, text, ms = 60_000) =>
  waitFor(driver, "(t) => { const f = document.querySelector('.lists-summary'); return f && f.textContent.startsWith(t) && f.textContent }", ms, text)
const toastHas = (driver, text, ms = 60_000) =>
  waitFor(driver, "(t) => { const c = document.querySelector('.toast'); return c && c.textContent.includes(t) && c.textContent }", ms, text)
// The grid scrolled to `top`, once the row at `position` (from 0) shows its number.
const scrollTo = (driver, top, position) =>
  waitFor(driver, `() => {
    const s = document.querySelector('.lists-scroll')
    const wanted = Math.min(${top}, s.scrollHeight - s.clientHeight)
    if (Math.abs(s.scrollTop - wanted) > 48) { s.scrollTop = wanted; return false }
    const row = [...document.querySelectorAll('.lists-row')].find((r) => r.getAttribute('aria-rowindex') === '${position + 2}')
    return row && row.querySelector('.lists-number') ? row.querySelector('.lists-number').textContent : false
  }`, 60_000)
const drawnRows = (driver) => driver.executeScript("return document.querySelectorAll('.lists-row').length")

let driver = null
try {
  check('the sandbox holds a STOP list of 50,000 numbers', STOP_ENTRIES === 50_000, String(STOP_ENTRIES))
  const file = join(work, 'Listes.plumet')
  const made = spawnSync(makeCampaign, [file, '20'], { encoding: 'utf8', timeout: 60_000 })
  check('a campaign of 20 recipients is written', made.status === 0, `${made.status} ${made.stderr}`)

  driver = await startSession(server, binary, [file])
  const signIn = By.xpath("//button[normalize-space(.)='Se connecter avec mon compte Corvane']")
  await appears(driver, signIn, 30_000)
  await clickOn(driver, signIn)
  check('the launch file opens on its recipients', !!(await waitFor(driver, "() => !!document.querySelector('[role=grid] [data-position=\"0\"][data-id]')", 60_000)))
  const synced = await waitFor(driver, `(t) => { const s = [...document.querySelectorAll('.status-item')].find((e) => e.textContent.startsWith('STOP')); return s && s.textContent.includes(t) && s.textContent }`,
    150_000, `STOP : ${grouped(STOP_ENTRIES)}`)
  check('the lists are synchronised at start: the status bar counts 50,000 STOP numbers', !!synced, String(synced))

  // 1. The STOP list, from the ribbon's account tab.
  await ribbonTab(driver, 'Compte')
  await click(driver, 'Désabonnés (STOP)')
  check('the lists window opens on the STOP list', !!(await footerStarts(driver, `${grouped(50_000)} numéros · à jour`)), String(await footer(driver)))
  const first = await scrollTo(driver, 0, 0)
  check('the newest entry comes first', first === '+33 6 10 04 99 99', String(first))
  await screen(driver, 'stop')
  const last = await scrollTo(driver, 49_999 * 24, 49_999)
  check('the grid pages to the last of the 50,000 entries, the oldest', last === '+33 6 10 00 00 00', String(last))
  const drawn = await drawnRows(driver)
  check('only the rows in view are drawn', drawn > 10 && drawn < 100, String(drawn))
  const middle = await scrollTo(driver, 25_000 * 24, 25_000)
  check('and back to the middle of the list', middle === '+33 6 10 02 49 99', String(middle))

  // 2. One number removed: ticked, confirmed, gone from the list and from the server's count.
  const box = await driver.findElement(By.xpath("//input[@type='checkbox'][@aria-label='Sélectionner +33 6 10 02 49 99']"))
  await box.click()
  check('the footer counts the selection', !!(await footerStarts(driver, `${grouped(50_000)} numéros · 1 sélectionné`)), String(await footer(driver)))
  await click(driver, 'Retirer (1)')
  const question = await waitFor(driver, "() => { const d = document.querySelector('[role=alertdialog]'); return d && d.innerText }")
  check('the removal is asked first, with its warning', !!question && question.includes('Retirer ce numéro des désabonnés ?') &&
    question.includes('La liste est mise à jour sur le serveur.'), String(question))
  await screen(driver, 'remove-question')
  await inDialog(driver, 'alertdialog', 'Retirer')
  check('the removal is told', !!(await toastHas(driver, '1 numéro retiré des désabonnés.')))
  check('the list is read again without it', !!(await footerStarts(driver, `${grouped(49_999)} numéros · à jour`)), String(await footer(driver)))
  const search = await driver.findElement(By.css("input[aria-label='Rechercher un numéro (Ctrl+F)']"))
  await search.sendKeys('33610024999')
  check('a search finds the number no more', !!(await hasText(driver, 'Aucun numéro ne contient « 33610024999 ».')))
  const statusBar = await waitFor(driver, `(t) => { const s = [...document.querySelectorAll('.status-item')].find((e) => e.textContent.startsWith('STOP')); return s && s.textContent.includes(t) && s.textContent }`,
    30_000, `STOP : ${grouped(49_999)}`)
  check('the status bar counts one number less', !!statusBar, String(statusBar))
  await click(driver, 'Fermer')
  check('"Fermer" closes the lists window', !!(await noDialog(driver)))

  // 3. Credit and rates.
  await click(driver, 'Crédit et tarifs')
  const credit = await waitFor(driver, "() => { const d = document.querySelector('.credit-dialog'); return d && d.querySelector('tbody tr td') && d.innerText }")
  check('the credit window shows the credit and its validity', !!credit && credit.includes(`Crédit disponible\n${grouped(1_250)}`) &&
    credit.includes('31 décembre 2027') && credit.includes('Atelier de démonstration'), String(credit))
  const rates = await driver.executeScript("return [...document.querySelectorAll('.credit-dialog tbody tr')].map((r) => r.innerText.replace(/\\s+/g, ' '))")
  check('the rates come by country', JSON.stringify(rates) === JSON.stringify(['Belgique +32 1,8', 'France +33 1', 'Réunion +262 1,5', 'Suisse +41 2']), JSON.stringify(rates))
  await screen(driver, 'credit')
  await (await driver.findElement(By.css("input[aria-label='Pays ou indicatif']"))).sendKeys('0032')
  const found = await waitFor(driver, "() => { const r = [...document.querySelectorAll('.credit-dialog tbody tr')]; return r.length === 1 && r[0].innerText.replace(/\\s+/g, ' ') }")
  check('a search of 0032 finds Belgium', found === 'Belgique +32 1,8', String(found))
  await click(driver, 'Fermer')
  await noDialog(driver)

  // 4. The sending log over twelve months, exported to a workbook.
  await click(driver, 'Journal des envois')
  const log = await waitFor(driver, "() => { const d = document.querySelector('.log-dialog'); return d && d.querySelector('tfoot') && d.innerText }")
  check('the sending log lists the account\'s sendings with their totals', !!log && log.includes('Relance adhérents') &&
    log.includes('Appli web') && log.includes('Total (3 envois)'), String(log))
  await driver.executeScript("const s = document.querySelector('.log-period select'); s.value = '365'; s.dispatchEvent(new Event('change', { bubbles: true }))")
  await waitFor(driver, "() => { const s = document.querySelector('.log-period select'); return s && !s.disabled && document.querySelector('.log-dialog tfoot') }")
  await screen(driver, 'log')
  const workbook = join(work, 'journal.xlsx')
  const asked = await answerDialog(join(work, 'journal'), () => click(driver, 'Exporter le détail…'))
  check('the export asks where to save the detail', asked?.save === true && asked.options?.title === 'Exporter la liste',
    JSON.stringify(asked))
  // One line a number sent: three, two and one.
  const told = await toastHas(driver, 'lignes exportées pour 3 envois.')
  check('the export is told: a line for each of the 6 numbers of the 3 sendings', !!told && told.includes('6 lignes exportées pour 3 envois.'), String(told))
  check('the workbook is written with its extension', existsSync(workbook))
  const read = spawnSync('python3', ['-c', `import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print('\\n'.join(z.read(n).decode('utf-8') for n in z.namelist() if n.endswith('.xml')))`, workbook], { encoding: 'utf8', timeout: 20_000 })
  const sheet = read.stdout ?? ''
  check('the workbook holds every sending, each number\'s status and the reply', read.status === 0 &&
    ['Relance adhérents', 'Portes ouvertes', 'Votre code : 4821', 'Remis', 'Merci, je renouvelle', 'Appli web', 'Logiciel']
      .every((t) => sheet.includes(t)), read.stderr || sheet.slice(0, 400))
  await click(driver, 'Fermer')
  check('"Fermer" closes the sending log', !!(await noDialog(driver)))
} catch (e) {
  counts.failed++
  console.error('ERROR', e)
  if (driver) {
    await withTimeout(driver.takeScreenshot(), 10_000, 'screenshot')
      .then((png) => writeFileSync(join(out, 'lists-stopped.png'), Buffer.from(png, 'base64')))
      .catch(() => {})
  }
} finally {
  if (driver) await withTimeout(driver.quit(), 10_000, 'quit').catch(() => {})
  clearTimeout(overall)
  await sleep(0)
}
console.log(`${counts.passed} passed, ${counts.failed} failed`)
process.exit(counts.failed ? 1 : 0)
