// The Results step in the real window of the sandbox variant, over a small campaign written by the benchmarks'
// seeded generator (two sendings of the past that the sandbox's web API does not know: their refusal is told,
// sending by sending) and sent for real to the sandbox's web API through the page's own channel: the results
// read back on arrival (groups, delivery bar and its shares as text, statuses filtered by state), refreshed
// again, the replies read, the recipients who replied shown in the list and exported to CSV, then the whole
// list exported to an Excel workbook; both files read back (the CSV's text, the workbook's sheet). The export
// dialog opens on the choices of the export before. Each screen is kept as OUT_DIR/results-*.png and checked
// with axe-core: no serious or critical violation.
// usage: node results.e2e.mjs DRIVER_URL PLUMET_SANDBOX MAKE_CAMPAIGN OUT_DIR WORK_DIR
import { By } from 'selenium-webdriver'
import { spawnSync } from 'node:child_process'
import { existsSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { answerDialog, appears, button, buttonNamed, checks, clickOn, dialogWith, docCall, hasText, noDialog, pageText, screens, startSession, waitFor, withTimeout } from './driving.mjs'

const [server, binary, makeCampaign, out, work] = process.argv.slice(2)
const overall = setTimeout(() => { console.error('e2e: timed out'); process.exit(1) }, (Number(process.env.E2E_SECONDS ?? 230) - 10) * 1000)
const { check, counts } = checks()
const screen = screens(check, out, 'results')

const nav = (driver, label) => driver.findElement(By.xpath(`//nav//button[span[@class='nav-label' and normalize-space(.)=${JSON.stringify(label)}]]`))
const inDialog = async (driver, label) =>
  clickOn(driver, By.xpath(`//*[@role='dialog']//button[normalize-space(.)=${JSON.stringify(label)}]`))
const radioInDialog = async (driver, label) =>
  clickOn(driver, By.xpath(`//*[@role='dialog']//label[normalize-space(.)=${JSON.stringify(label)}]//input`))
const toastHas = (driver, text) =>
  waitFor(driver, "(t) => { const c = document.querySelector('.toast'); return c && c.textContent.includes(t) }", 30_000, text)
// The cells of the body rows of the table in the region named `region`, as texts.
const tableRows = (driver, region) => driver.executeScript(`
  const r = [...document.querySelectorAll('section')].find((s) => s.getAttribute('aria-label') === arguments[0] ||
    (s.getAttribute('aria-labelledby') && document.getElementById(s.getAttribute('aria-labelledby'))?.textContent === arguments[0]));
  const t = r && r.querySelector('table');
  return t ? [...t.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)) : null`, region)
const lastDigits = (text) => text.replace(/\D/g, '').slice(-9)

// The export dialog from the Recipients toolbar, its file given in the save dialog.
async function exportList(driver, scopeLabel, formatLabel, path) {
  await clickOn(driver, buttonNamed('Exporter…'))
  await dialogWith(driver, 'Exporter les destinataires')
  await radioInDialog(driver, scopeLabel)
  await radioInDialog(driver, formatLabel)
  const asked = await answerDialog(path, () => inDialog(driver, 'Exporter…'))
  check(`the export asks where to save ${path.split('/').at(-1)}`, asked?.save === true && asked.options?.title === 'Exporter la liste',
    JSON.stringify(asked))
}

let driver = null
try {
  const file = join(work, 'Relance.plumet')
  const made = spawnSync(makeCampaign, [file, '12'], { encoding: 'utf8', timeout: 60_000 })
  check('a campaign of 12 recipients is written', made.status === 0, `${made.status} ${made.stderr}`)

  driver = await startSession(server, binary, [file])
  const signIn = By.xpath("//button[normalize-space(.)='Se connecter avec mon compte Corvane']")
  await appears(driver, signIn, 30_000)
  await clickOn(driver, signIn)
  check('the launch file opens on its recipients', !!(await waitFor(driver, "() => !!document.querySelector('[role=grid] [data-position=\"0\"][data-id]')", 60_000)))

  // The generator's campaign holds two sendings of the past that the sandbox's web API does not know.
  await nav(driver, 'Résultats et réponses').click()
  const refused = "L'API a refusé la demande /status (HTTP 404) : unknown sending"
  check('a refresh that reads no sending says why', !!(await hasText(driver, `Lecture des résultats impossible : ${refused}`)), await pageText(driver))
  const old = await waitFor(driver, "() => { const r = document.querySelectorAll('.results-groups tbody tr'); return r.length === 2 && [...r].map((tr) => tr.querySelector('.delivery-bar').textContent) }")
  check('the groups of nothing sent show an empty bar at 0 per cent', JSON.stringify(old) === JSON.stringify(Array(2).fill(`0\u00a0%Remis 0\u00a0%, En attente 0\u00a0%, Échec 0\u00a0%, Inconnu 0\u00a0%`)) &&
    (await driver.executeScript("return document.querySelectorAll('.delivery-bar [data-state]').length")) === 0, JSON.stringify(old))
  await screen(driver, 'unknown-sendings')

  // A real sending through the page's channel, to the sandbox's web API.
  const info = await docCall(driver, 'doc_info', {})
  const message = { ...info.ok.message, text: 'Bonjour {{Prénom}}, la réunion est jeudi à 18 h.', sender: null, allowReply: true, strategy: 'notification' }
  const set = await docCall(driver, 'message_set', { message })
  check('the message is set', !!set.ok, JSON.stringify(set.error))
  const sent = await docCall(driver, 'send_campaign', { mode: 'real', scheduledAt: null })
  const accepted = sent.ok?.result?.ok ?? sent.ok?.result?.accepted ?? null
  check('the sending is accepted by the web API', !!sent.ok, JSON.stringify(sent.error ?? sent.ok?.result))
  const groups = await docCall(driver, 'results_groups', {})
  const total = groups.ok?.[0]?.counts?.sent ?? 0
  check('the sending is the newest of the three send groups', groups.ok?.length === 3 && total > 0, JSON.stringify(groups))
  console.log(`     (${total} numbers accepted; the sending's result ${JSON.stringify(accepted)})`)

  // Arrival: the groups read, then refreshed at once from the web API.
  await nav(driver, 'Destinataires du message').click()
  await nav(driver, 'Résultats et réponses').click()
  check('the refresh on arrival tells of the two new replies', !!(await toastHas(driver, '2 nouvelles réponses.')), await pageText(driver))
  const expected = { delivered: 0, failed: 0, pending: 0 }
  for (let i = 0; i < total; i++) expected[['delivered', 'delivered', 'failed', 'pending'][i % 4]]++
  const groupRow = await waitFor(driver, `() => { const r = [...document.querySelectorAll('.results-groups tbody tr td')].map((td) => td.textContent);
    return r.length && r[2] !== '0' && r }`)
  check('the group shows what the web API answered', !!groupRow && groupRow[1] === String(total) && groupRow[2] === String(expected.delivered) &&
    groupRow[3] === String(expected.pending) && groupRow[4] === String(expected.failed) && groupRow[5] === '0' && groupRow[6] === '2 (2 pers.)',
    JSON.stringify(groupRow))
  const spoken = await driver.executeScript("const s = document.querySelector('.delivery-bar .visually-hidden'); return s && s.textContent")
  const pct = (n) => new Intl.NumberFormat('fr-FR', { style: 'percent', maximumFractionDigits: 1 }).format(n / total)
  check('the delivery bar gives its shares as text', spoken === `Remis ${pct(expected.delivered)}, En attente ${pct(expected.pending)}, Échec ${pct(expected.failed)}, Inconnu ${pct(0)}`, String(spoken))
  const segments = await driver.executeScript("return [...document.querySelectorAll('.delivery-bar [data-state]')].map((s) => s.dataset.state)")
  check('and draws a segment for each state it has', JSON.stringify(segments) === JSON.stringify(['delivered', 'pending', 'failed']), JSON.stringify(segments))
  check('the last refresh is told', !!(await hasText(driver, 'Dernière actualisation : ')))
  const warned = () => driver.executeScript("const w = document.querySelector('.results-warning'); return w && [...w.querySelectorAll('p')].map((p) => p.textContent)")
  const twoRefused = JSON.stringify([`Résultats du lot api-2 non lus : ${refused}`, `Résultats du lot api-3 non lus : ${refused}`])
  check('the sendings the web API refused are told one by one, beside the results of the one it gave', JSON.stringify(await warned()) === twoRefused,
    JSON.stringify(await warned()))

  const statuses = await waitFor(driver, `() => { const t = document.querySelector('.results-card .results-table:not(.results-groups)');
    return t && t.querySelectorAll('tbody tr').length === ${total} }`)
  check('the statuses list every number of the group', !!statuses)
  const rows = await tableRows(driver, "Statuts de l'envoi")
  const states = (rows ?? []).map((r) => r[2])
  check('a delivered number shows its state once, a failed one the server\'s wording after it',
    states.includes('Remis') && states.includes('Échec · Numéro inexistant') && states.includes("En attente · En cours d'acheminement") &&
    !states.some((s) => s.startsWith('Remis ·')), JSON.stringify(states))
  await screen(driver, 'groups')

  await clickOn(driver, By.xpath("//*[@role='group']//button[starts-with(normalize-space(.), 'Échec')]"))
  const failedOnly = await waitFor(driver, `() => { const t = document.querySelector('.results-card .results-table:not(.results-groups)');
    const r = t && [...t.querySelectorAll('tbody tr td:nth-child(3)')].map((td) => td.textContent);
    return r && r.length === ${expected.failed} && r.every((s) => s.startsWith('Échec')) }`)
  check('the chip "Échec" keeps the failed numbers', !!failedOnly)
  await screen(driver, 'failed')

  // A refresh again: nothing new.
  await clickOn(driver, buttonNamed('Actualiser les résultats'))
  const again = await waitFor(driver, "() => { const b = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Actualiser les résultats'); return b && !b.disabled }")
  const rowAgain = await driver.executeScript("return [...document.querySelector('.results-groups tbody tr').querySelectorAll('td')].map((td) => td.textContent)")
  check('a second refresh finds the same results and the same refusals', !!again && JSON.stringify(rowAgain) === JSON.stringify(groupRow.slice(0, 9)) &&
    JSON.stringify(await warned()) === twoRefused, JSON.stringify([rowAgain, await warned()]))

  // The replies.
  await clickOn(driver, By.xpath("//*[@role='tab'][contains(normalize-space(.), 'Réponses')]"))
  const replies = await waitFor(driver, "() => { const s = document.querySelector('section[aria-label=\"Réponses\"] table'); return s && [...s.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)) }")
  check('the replies are listed, newest first, with their message', !!replies && replies.length === 2 &&
    replies[0][2] === 'Je serai là\nà 18 h' && replies[1][2] === 'Oui, merci !', JSON.stringify(replies))
  await screen(driver, 'replies')
  const repliers = new Set((replies ?? []).map((r) => lastDigits(r[0])))

  // The recipients who replied, shown in the list and exported to CSV.
  await clickOn(driver, By.xpath("//*[@role='tab'][contains(normalize-space(.), \"Statuts de l'envoi\")]"))
  await clickOn(driver, By.xpath("//div[@class='results-show']//button[normalize-space(.)='Ont répondu']"))
  check('"Ont répondu" shows the two repliers in the list', !!(await waitFor(driver, "() => document.querySelectorAll('[role=grid] [data-id]').length === 2", 30_000)))
  const csv = join(work, 'repondants.csv')
  await exportList(driver, 'Lignes affichées par la recherche ou le filtre (2)', 'Fichier CSV : lisible par tous les tableurs et la plupart des logiciels', csv)
  check('the export tells how many recipients it wrote', !!(await toastHas(driver, '2 destinataires exportés dans « repondants.csv ».')), await pageText(driver))
  const text = existsSync(csv) ? readFileSync(csv, 'utf8') : ''
  const lines = text.replace(/^\uFEFF/, '').split(/\r?\n/).filter((l) => l !== '')
  check('the CSV starts with a byte-order mark and holds the header and the two repliers', text.startsWith('\uFEFF') && lines.length === 3 &&
    lines[0] === 'Téléphone;Nom;Prénom;Ville;Code postal;E-mail;Adhésion', JSON.stringify(lines))
  const exported = new Set(lines.slice(1).map((l) => lastDigits(l.split(';')[0])))
  check('its rows are the numbers that replied', exported.size === 2 && [...exported].every((n) => repliers.has(n)), JSON.stringify([...exported, ...repliers]))

  // The whole list to a workbook; the dialog opens on the CSV choices of the export before.
  await clickOn(driver, buttonNamed('Exporter…'))
  await dialogWith(driver, 'Exporter les destinataires')
  const opened = await driver.executeScript(`const d = document.querySelector('[role=dialog]');
    return [...d.querySelectorAll('input[type=radio]')].filter((r) => r.checked).map((r) => r.closest('label').textContent)`)
  check('the export dialog opens on the last format', opened.includes('Fichier CSV : lisible par tous les tableurs et la plupart des logiciels'), JSON.stringify(opened))
  await screen(driver, 'export-dialog')
  await inDialog(driver, 'Annuler')
  await noDialog(driver)
  const whole = await docCall(driver, 'doc_info', {})
  const listTotal = whole.ok.counts.total
  const xlsx = join(work, 'liste.xlsx')
  await exportList(driver, `Toute la liste (${listTotal})`, 'Classeur Excel (.xlsx) : Excel, LibreOffice, Numbers', xlsx)
  check('the workbook export tells how many recipients it wrote', !!(await toastHas(driver, `${listTotal} destinataires exportés dans « liste.xlsx ».`)), await pageText(driver))
  const sheet = spawnSync('unzip', ['-p', xlsx, 'xl/worksheets/sheet1.xml'], { encoding: 'utf8', timeout: 20_000 })
  const sheetRows = (sheet.stdout.match(/<row /g) ?? []).length
  check('the workbook opens on a sheet of the header and every recipient', sheet.status === 0 && sheetRows === listTotal + 1 &&
    sheet.stdout.includes('>Téléphone</t>') && sheet.stdout.includes('>Prénom</t>'), `${sheet.status} ${sheetRows} ${sheet.stderr}`)
  const stored = await driver.executeScript("return localStorage.getItem('plumet.export')")
  check('the choices of the last export are kept', JSON.parse(stored ?? '{}').format === 'xlsx', String(stored))
} catch (e) {
  counts.failed++
  console.error('ERROR', e)
  if (driver) {
    await withTimeout(driver.takeScreenshot(), 10_000, 'screenshot')
      .then((png) => writeFileSync(join(out, 'results-stopped.png'), Buffer.from(png, 'base64')))
      .catch(() => {})
  }
} finally {
  if (driver) await withTimeout(driver.quit(), 10_000, 'quit').catch(() => {})
  clearTimeout(overall)
}
console.log(`${counts.passed} passed, ${counts.failed} failed`)
process.exit(counts.failed ? 1 : 0)
