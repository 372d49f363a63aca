// The user's paths around the campaign in the real window of the sandbox variant, against the loopback
// services of its demo account: the welcome notice of a replaced old version (on the sign-in screen, then in
// the frame after a restart, where it is dismissed for good); a campaign saved under a name through the native
// file chooser, another one whose file is then deleted, the campaign closed and opened again from the home
// screen's recent list; the backstage's list with the missing file; options changed (a manual proxy without its
// server refused first) and kept over a restart after a crash whose copy is discarded (the last campaign reopened
// at start); the network diagnosis against the sandbox and its report pasted from the clipboard; the about and
// support dialogs; the light palette, then the dark one of a desktop that prefers it. Every screen is kept as a
// screenshot (OUT_DIR/paths-*.png) and checked with axe-core: no serious or critical violation.
// usage: node sandbox_paths.e2e.mjs DRIVER_URL PLUMET_SANDBOX SEND_CLOSE OUT_DIR WORK_DIR
//        (E2E_DRIVER_PID set)
import { By, Key } from 'selenium-webdriver'
import { spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import {
  answerDialog, button, buttonNamed, checks, clickOn, crashProgram, dialogWith, docCall, hasText, noDialog, pageText, screens,
  sizeOf, sleep, startSession, titleIs, waitFor, windowGone, withTimeout,
} from './driving.mjs'

const [server, binary, sendClose, out, work] = process.argv.slice(2)
const overall = setTimeout(() => { console.error('e2e: timed out'); process.exit(1) }, 330_000)
const { check, counts } = checks()
const screen = screens(check, out, 'paths')

const dataDir = join(process.env.XDG_DATA_HOME, 'com.corvane.plumet')
const campaigns = join(work, 'campagnes')
const kept = join(campaigns, 'Relances.plumet')
const deleted = join(campaigns, 'Ancienne.plumet')
const WELCOME = 'Bienvenue dans le nouvel Plumet'

const click = async (driver, label) => clickOn(driver, buttonNamed(label))
const ribbonTab = async (driver, tab) => clickOn(driver, By.css(`[role=tab][data-tab=${tab}]`))
const ribbonCommand = async (driver, label) =>
  clickOn(driver, By.xpath(`//*[@id='ribbon-panel']//button[normalize-space(.)=${JSON.stringify(label)}]`))
const labelled = (driver, text) => driver.findElement(By.xpath(`//label[contains(normalize-space(.), ${JSON.stringify(text)})]`))
const isChecked = async (driver, text) => (await labelled(driver, text)).findElement(By.css('input')).isSelected()
const optionsTab = async (driver, label) =>
  clickOn(driver, By.xpath(`//div[@role='tablist']/button[@role='tab'][normalize-space(.)=${JSON.stringify(label)}]`))
const closeWindow = (title) => spawnSync(sendClose, [title], { timeout: 20_000, encoding: 'utf8' })

const inBackstage = async (driver, label) =>
  clickOn(driver, By.xpath(`//*[contains(@class,'backstage-commands')]//button[normalize-space(.)=${JSON.stringify(label)}]`))
const BACKSTAGE_SHOWN = "() => !!document.querySelector('.backstage')"
const BACKSTAGE_GONE = "() => !document.querySelector('.backstage')"
async function openBackstage(driver) {
  await clickOn(driver, By.css('.ribbon-file'))
  return waitFor(driver, BACKSTAGE_SHOWN)
}

// "Enregistrer sous…" of the backstage: its save dialog answered with the path.
async function saveAs(driver, path) {
  await openBackstage(driver)
  const asked = await answerDialog(path, () => inBackstage(driver, 'Enregistrer sous…'))
  check(`"Enregistrer sous…" asks where to save the campaign (${path})`, asked?.save === true &&
    asked.options?.title === 'Enregistrer la campagne', JSON.stringify(asked))
  const name = path.split('/').at(-1)
  return check(`the campaign is saved as ${name}, and the backstage closed`, !!(await titleIs(driver, `${name} – Plumet`)) &&
    existsSync(path) && !!(await waitFor(driver, BACKSTAGE_GONE)), await driver.getTitle())
}

let driver = null
let closed = false
try {
  // An installer that replaced the old version left its mark; the campaigns folder of this user.
  mkdirSync(dataDir, { recursive: true })
  writeFileSync(join(dataDir, 'legacy-replaced.txt'), '')
  mkdirSync(campaigns, { recursive: true })

  // 1. First start: the sign-in screen greets the user of the old version.
  driver = await startSession(server, binary)
  let notice = await dialogWith(driver, WELCOME, 60_000)
  check('the sign-in screen shows the welcome notice', !!notice && notice.includes('Vos anciennes campagnes') &&
    !notice.includes('Ouvrir une ancienne campagne…'), String(notice))
  await screen(driver, 'welcome-sign-in')
  await click(driver, "C'est noté")
  check('"C\'est noté" closes the notice', !!(await noDialog(driver)))
  const about = await docCall(driver, 'app_info', {})
  check('the program keeps its data where the test left the mark', about.ok?.dataDir === dataDir, JSON.stringify(about))

  await click(driver, 'Se connecter avec mon compte Corvane')
  check('signing in opens the home screen', !!(await hasText(driver, 'Compte : Atelier de démonstration', 60_000)),
    await pageText(driver))
  await sleep(500)
  check('the notice is not shown twice in one run', !(await dialogWith(driver, WELCOME, 1_000)))

  // 2. A campaign saved under a name, another saved and then deleted from the disk.
  await clickOn(driver, By.xpath("//button[.//strong[normalize-space(.)='Nouvelle campagne']]"))
  check('"Nouvelle campagne" shows the untitled campaign', !!(await titleIs(driver, 'Sans titre.plumet – Plumet')))
  await screen(driver, 'recipients')
  // The palette's light roles, as the window draws them.
  const drawn = await driver.executeScript(`const bg = (q) => getComputedStyle(document.querySelector(q)).backgroundColor
    return { page: bg('body') === 'rgba(0, 0, 0, 0)' ? getComputedStyle(document.documentElement).backgroundColor : bg('body'),
      ribbon: bg('.ribbon'), status: bg('.status-bar'), pane: bg('.nav-pane'), file: bg('.ribbon-file'),
      text: getComputedStyle(document.documentElement).color, size: getComputedStyle(document.documentElement).fontSize }`)
  const light = {
    page: 'rgb(238, 241, 245)', ribbon: 'rgb(243, 244, 246)', status: 'rgb(243, 244, 246)', pane: 'rgb(255, 255, 255)',
    file: 'rgb(31, 111, 209)', text: 'rgb(28, 37, 48)', size: '13px',
  }
  check('the window is drawn in the light palette', Object.entries(light).every(([k, v]) => drawn[k] === v), JSON.stringify(drawn))
  await clickOn(driver, By.xpath("//nav//button[span[@class='nav-label' and normalize-space(.)='Message']]"))
  check('the navigation pane shows the message step', !!(await waitFor(driver,
    "() => document.querySelector('main.frame-page') && document.querySelector('main.frame-page').getAttribute('aria-label')")))
  await screen(driver, 'message')
  check('"Fichier" opens the backstage', !!(await openBackstage(driver)))
  await screen(driver, 'backstage')
  await inBackstage(driver, '← Retour')
  check('"← Retour" closes it', !!(await waitFor(driver, BACKSTAGE_GONE)))
  await saveAs(driver, deleted)
  await openBackstage(driver)
  await inBackstage(driver, 'Nouveau')
  check('"Nouveau" starts an untitled campaign', !!(await titleIs(driver, 'Sans titre.plumet – Plumet')))
  await saveAs(driver, kept)
  rmSync(deleted)

  // 3. Closed for the home screen, then opened again from its recent list.
  await openBackstage(driver)
  await inBackstage(driver, 'Accueil')
  const recents = await waitFor(driver, `() => {
    const items = [...document.querySelectorAll('.home-recent')]
    return items.length === 2 && items.map((b) => ({ text: b.innerText.replace(/\\s+/g, ' '), disabled: b.disabled }))
  }`)
  check('the home screen lists both campaigns, the most recent first', !!recents &&
    recents[0].text.startsWith('Relances') && !recents[0].disabled, JSON.stringify(recents))
  check('the deleted one is "Introuvable" and cannot be opened', !!recents && recents[1].text.startsWith('Ancienne') &&
    recents[1].text.includes('Introuvable') && recents[1].text.includes('Fichier déplacé ou supprimé') && recents[1].disabled,
  JSON.stringify(recents))
  await screen(driver, 'home-recents')
  await clickOn(driver, By.xpath("//button[contains(@class,'home-recent')][starts-with(normalize-space(.),'Relances')]"))
  check('a click on the recent campaign opens it again', !!(await titleIs(driver, 'Relances.plumet – Plumet')) &&
    !!(await hasText(driver, 'Aucun destinataire')), await driver.getTitle())

  // 4. The backstage's list: the missing file dimmed, and removed from the list.
  await openBackstage(driver)
  const lines = await waitFor(driver, `() => {
    const items = [...document.querySelectorAll('.backstage-recent')]
    return items.length === 2 && items.map((b) => ({ text: b.innerText.replace(/\\s+/g, ' '), disabled: b.disabled, current: b.getAttribute('aria-current') }))
  }`)
  check('the backstage marks the open campaign and the missing one', !!lines && lines[0].current === 'true' &&
    lines[1].disabled && lines[1].text.includes('Introuvable'), JSON.stringify(lines))
  await screen(driver, 'backstage-recents')
  await (await driver.findElements(By.css('.backstage-recents button[aria-label="Retirer de la liste"]')))[1].click()
  check('"Retirer de la liste" drops the missing campaign', !!(await waitFor(driver, "() => document.querySelectorAll('.backstage-recent').length === 1")))
  const left = await docCall(driver, 'recents_list', {})
  check('and the recent list keeps only the other one', JSON.stringify(left.ok?.map((r) => r.fileName)) === '["Relances.plumet"]',
    JSON.stringify(left))
  await inBackstage(driver, '← Retour')
  await waitFor(driver, BACKSTAGE_GONE)

  // 5. Options: every tab, then a start-up choice and the diagnostic log, confirmed with "OK".
  await ribbonTab(driver, 'settings')
  await ribbonCommand(driver, 'Options')
  check('the options dialog opens', !!(await dialogWith(driver, 'Plumet : options')))
  let size = await sizeOf(driver, '.options-dialog')
  check('the options dialog is 620 by 560 px', size === '620x560', String(size))
  for (const [label, name, text] of [
    ['Général', 'options-general', 'Au démarrage'], ['Envoi', 'options-send', 'Enregistrement'],
    ['Anonymisation', 'options-anonymize', 'Activer l\'anonymisation'], ['Connexion', 'options-connection', 'Lancer le diagnostic'],
    ['Avancé', 'options-advanced', 'Journal de diagnostic'],
  ]) {
    await optionsTab(driver, label)
    check(`the tab "${label}" shows its page`, !!(await dialogWith(driver, text, 10_000)))
    await screen(driver, name)
  }
  // A manual proxy without its server is refused with its sentence; the dialog keeps the edits.
  await optionsTab(driver, 'Connexion')
  await (await labelled(driver, 'Proxy manuel')).click()
  await click(driver, 'OK')
  const refusal = await waitFor(driver, "() => { const a = document.querySelector('[role=dialog] [role=alert]'); return a && a.textContent }", 15_000)
  check('a manual proxy without a server is refused with its sentence, the dialog kept',
    refusal === 'Indiquez le serveur et le port du proxy.' && !!(await dialogWith(driver, 'Plumet : options', 1_000)), String(refusal))
  await (await labelled(driver, 'Utiliser les réglages du système (recommandé)')).click()
  await optionsTab(driver, 'Avancé')
  await (await labelled(driver, 'Activer le journal de diagnostic')).click()
  await optionsTab(driver, 'Général')
  await (await labelled(driver, 'Rouvrir la dernière campagne')).click()
  await click(driver, 'OK')
  check('"OK" stores the options and closes the dialog', !!(await noDialog(driver)))

  // 6. The network diagnosis against the sandbox, and its report through the clipboard.
  await ribbonCommand(driver, 'Réseau')
  check('"Réseau" opens the options on the connection tab', !!(await dialogWith(driver, 'Lancer le diagnostic')))
  await click(driver, 'Lancer le diagnostic')
  const rows = await waitFor(driver, `() => {
    const rows = [...document.querySelectorAll('.diagnosis-rows li')]
    return rows.length === 4 && rows.map((r) => ({ ok: r.classList.contains('ok'), name: r.querySelector('strong').textContent,
      url: r.querySelector('.diagnosis-url').textContent, text: r.innerText.replace(/\\s+/g, ' ') }))
  }`, 60_000)
  check('the diagnosis answers one row per server, and one for the sign-in\'s callback port', !!rows && JSON.stringify(rows.map((r) => [r.name, r.url])) === JSON.stringify([
    ['Compte Corvane (connexion)', 'http://127.0.0.1:47830/.well-known/jwks.json'],
    ['API Plumet', 'http://127.0.0.1:47831/doc/'],
    ['Mises à jour', 'https://127.0.0.1:47832/desktop/plumet/latest.json'],
    ['Retour de la connexion (port local)', '127.0.0.1:47822'],
  ]), JSON.stringify(rows))
  check('the account service and the web API are reachable, each with its time', !!rows && rows[0].ok && rows[1].ok &&
    / · \d+ ms/.test(rows[0].text) && / · \d+ ms/.test(rows[1].text), JSON.stringify(rows))
  check('the sign-in\'s callback port is free', !!rows && rows[3].ok, JSON.stringify(rows))
  check('the update host, which nothing serves here, is not, and the advice follows', !!rows && !rows[2].ok &&
    !!(await hasText(driver, 'En entreprise, transmettez le rapport à votre service informatique', 1_000)), JSON.stringify(rows))
  await screen(driver, 'diagnosis')
  await click(driver, 'Copier le rapport')
  check('"Copier le rapport" then reads "Rapport copié"', !!(await waitFor(driver,
    "() => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Rapport copié')", 10_000)),
  await pageText(driver))
  // Pasted, as a user pastes it into a message, in a field of the test's own beside the dialog.
  await driver.executeScript(`const t = document.createElement('textarea'); t.id = 'e2e-paste'; t.setAttribute('aria-label', 'paste');
    document.querySelector('[role=dialog]').append(t); t.focus()`)
  await driver.actions().keyDown(Key.CONTROL).sendKeys('v').keyUp(Key.CONTROL).perform()
  const pasted = await waitFor(driver, "() => document.getElementById('e2e-paste').value", 10_000)
  const reportLines = String(pasted).split('\n')
  check('the report pasted from the clipboard names the version, the proxy and each row', !!pasted &&
    /^Plumet Desktop 8\.0\.1 \(\d{14}\)$/.test(reportLines[0]) && reportLines[2] === 'Proxy : réglages du système' &&
    reportLines[3].startsWith('Diagnostic du ') && reportLines[4] === '' &&
    /^✓ Compte Corvane \(connexion\) : http:\/\/127\.0\.0\.1:47830\/\.well-known\/jwks\.json \(\d+ ms\) : /.test(reportLines[5]) &&
    /^✓ API Plumet : http:\/\/127\.0\.0\.1:47831\/doc\/ \(\d+ ms\) : /.test(reportLines[6]) &&
    reportLines[7]?.startsWith('✗ Mises à jour : https://127.0.0.1:47832/desktop/plumet/latest.json : ') &&
    reportLines[8]?.startsWith('✓ Retour de la connexion (port local) : 127.0.0.1:47822 : ') && reportLines.length === 9, String(pasted))
  await driver.executeScript("document.getElementById('e2e-paste').remove()")
  await click(driver, 'Annuler')
  await noDialog(driver)

  // 7. The help tab's dialogs.
  await ribbonTab(driver, 'help')
  await ribbonCommand(driver, 'À propos')
  const aboutText = await dialogWith(driver, 'Copier les informations')
  check('"À propos" tells the version and the account', !!aboutText && aboutText.includes('Version 8.0.1') &&
    aboutText.includes('demo@example.org'), String(aboutText))
  await waitFor(driver, "() => { const b = [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.includes('Copier les informations')); return b && !b.disabled }", 10_000)
  size = await sizeOf(driver, '.about-dialog')
  check('the about dialog is 660 px wide', String(size).startsWith('660x'), String(size))
  await screen(driver, 'about')
  await driver.actions().sendKeys(Key.ESCAPE).perform()
  check('Escape closes "À propos"', !!(await noDialog(driver)))
  // This build has no update key: asked by hand, the check says so.
  await ribbonCommand(driver, 'À propos')
  await dialogWith(driver, 'Rechercher une mise à jour')
  // Every toast shown from now on is kept, so that a later one replacing it on screen does not hide it.
  await driver.executeScript(`window.e2eToasts = []
    new MutationObserver(() => document.querySelectorAll('.toast').forEach((t) => {
      if (window.e2eToasts.at(-1) !== t.textContent) window.e2eToasts.push(t.textContent)
    })).observe(document.querySelector('.toast-region'), { childList: true, subtree: true, characterData: true })`)
  // The dialog settled (its information read) before the click; a click that the opening dialog let go by is
  // made again.
  await waitFor(driver, "() => { const b = [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.includes('Copier les informations')); return b && !b.disabled }", 10_000)
  for (let attempt = 0; attempt < 3; attempt++) {
    const stillOpen = await driver.executeScript("return [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.trim() === 'Rechercher une mise à jour') || null")
    if (!stillOpen) break
    if (attempt > 0) console.log('note the about dialog stayed open after the click; clicked again')
    await stillOpen.click().catch(() => {})
    await noDialog(driver, 3_000)
  }
  const failedCheck = await waitFor(driver, "() => [...window.e2eToasts, ...[...document.querySelectorAll('.toast')].map((t) => t.textContent)].find((t) => t.includes('mises à jour'))")
  check('"Rechercher une mise à jour" closes the dialog and tells why no update can come', !!(await noDialog(driver, 1_000)) &&
    failedCheck === 'Les mises à jour automatiques ne sont pas encore en place pour cette version.', String(failedCheck))
  await ribbonCommand(driver, 'Support')
  const support = await dialogWith(driver, 'Besoin d\'aide ?')
  check('"Support" offers the four ways to reach us', !!support && ['Consulter la FAQ', 'Nous écrire', 'Nous appeler', 'Page du support']
    .every((t) => support.includes(t)) && support.includes('aide.corvane.example'), String(support))
  size = await sizeOf(driver, '.support-dialog')
  check('the support dialog is 520 px wide', String(size).startsWith('520x'), String(size))
  await screen(driver, 'support')
  await click(driver, 'Fermer')
  await noDialog(driver)

  // 8. Two recipients added behind the page's back, and the program ended before they are saved: at the next
  // start the copy is offered, and discarded.
  const added = await docCall(driver, 'rows_insert', { rows: [{ phone: '0612345678' }, { phone: '0698765432' }] })
  check('two recipients are added, unsaved', !!added.ok, JSON.stringify(added).slice(0, 300))
  check('the program is ended without closing its campaign', crashProgram())
  await withTimeout(driver.quit(), 10_000, 'quit').catch(() => {})
  driver = null

  driver = await startSession(server, binary)
  const offer = await dialogWith(driver, 'Récupérer une campagne ?', 60_000)
  check('the copy left behind is offered', !!offer && offer.includes('« Relances.plumet » était ouverte (2 destinataires'), String(offer))
  size = await sizeOf(driver, '[role=alertdialog]')
  check('the question is 520 px wide', String(size).startsWith('520x'), String(size))
  await click(driver, 'Supprimer cette copie')
  notice = await dialogWith(driver, WELCOME, 60_000)
  check('after the restart the notice, never ticked off, is shown again in the frame, with its open button', !!notice &&
    notice.includes('Ouvrir une ancienne campagne…'), String(notice))
  check('the session is restored and the last campaign reopened, as the options now say',
    !!(await titleIs(driver, 'Relances.plumet – Plumet')), await driver.getTitle())
  check('the saved campaign is opened without the discarded recipients', !!(await hasText(driver, 'Aucun destinataire')))
  const orphans = await docCall(driver, 'work_orphans', {})
  check('and the discarded copy is gone', Array.isArray(orphans.ok) && orphans.ok.length === 0, JSON.stringify(orphans))
  await screen(driver, 'welcome-frame')
  await (await labelled(driver, 'Ne plus afficher ce message')).click()
  await driver.actions().sendKeys(Key.ESCAPE).perform()
  check('Escape closes the notice', !!(await noDialog(driver)))
  const legacy = await docCall(driver, 'legacy_status', {})
  check('ticked off, the notice is not offered any more', legacy.ok?.notice === false, JSON.stringify(legacy))

  await ribbonTab(driver, 'settings')
  await ribbonCommand(driver, 'Options')
  await dialogWith(driver, 'Au démarrage')
  check('the start-up choice was kept', await isChecked(driver, 'Rouvrir la dernière campagne'))
  await optionsTab(driver, 'Avancé')
  await dialogWith(driver, 'Journal de diagnostic', 10_000)
  check('the diagnostic log was kept on', await isChecked(driver, 'Activer le journal de diagnostic'))
  await click(driver, 'Annuler')
  await noDialog(driver)

  let sent = closeWindow('Relances.plumet – Plumet')
  check('the close request is sent to the window', sent.status === 0, sent.stderr)
  closed = await windowGone(driver, 30_000)
  check('the window closes again', closed)
  await withTimeout(driver.quit(), 10_000, 'quit').catch(() => {})
  driver = null
  closed = false

  // 9. A desktop that prefers the dark theme: the dark palette, and the notice ticked off stays away.
  const dark = join(work, 'plumet-dark')
  writeFileSync(dark, `#!/bin/sh\nGTK_THEME=Adwaita:dark exec ${JSON.stringify(binary)} "$@"\n`, { mode: 0o755 })
  driver = await startSession(server, dark)
  check('in the dark, the last campaign is reopened', !!(await titleIs(driver, 'Relances.plumet – Plumet', 60_000)),
    await driver.getTitle())
  await sleep(1_000)
  check('the notice ticked off is not shown again', !(await dialogWith(driver, WELCOME, 1_000)))
  const drawnDark = await driver.executeScript(`const bg = (q) => getComputedStyle(document.querySelector(q)).backgroundColor
    return { page: getComputedStyle(document.documentElement).backgroundColor, ribbon: bg('.ribbon'), status: bg('.status-bar'),
      pane: bg('.nav-pane'), file: bg('.ribbon-file'), text: getComputedStyle(document.documentElement).color }`)
  const darkRoles = {
    page: 'rgb(21, 25, 31)', ribbon: 'rgb(35, 42, 51)', status: 'rgb(35, 42, 51)', pane: 'rgb(28, 33, 40)',
    file: 'rgb(74, 144, 226)', text: 'rgb(227, 232, 238)',
  }
  check('the window is drawn in the dark palette', Object.entries(darkRoles).every(([k, v]) => drawnDark[k] === v), JSON.stringify(drawnDark))
  await screen(driver, 'dark-frame')
  await openBackstage(driver)
  await screen(driver, 'dark-backstage')
  await inBackstage(driver, 'Accueil')
  check('"Accueil" closes the campaign for the home screen', !!(await hasText(driver, 'Reprendre où vous en étiez')))
  await screen(driver, 'dark-home')
  await ribbonTab(driver, 'settings')
  await ribbonCommand(driver, 'Réseau')
  await click(driver, 'Lancer le diagnostic')
  await waitFor(driver, "() => document.querySelectorAll('.diagnosis-rows li').length === 4", 60_000)
  await screen(driver, 'dark-diagnosis')
  await click(driver, 'Annuler')
  await noDialog(driver)
  sent = closeWindow('Sans titre.plumet – Plumet')
  check('the dark window closes', sent.status === 0 && (closed = await windowGone(driver, 30_000)), sent.stderr)
} catch (e) {
  counts.failed++
  console.error('ERROR', e)
  if (driver) {
    console.error('page:', await pageText(driver))
    await driver.takeScreenshot().then((png) => writeFileSync(join(out, 'paths-error.png'), Buffer.from(png, 'base64')), () => {})
  }
} finally {
  if (driver && !closed) await withTimeout(driver.quit(), 10_000, 'quit').catch(() => {})
  clearTimeout(overall)
}
console.log(`${counts.passed} passed, ${counts.failed} failed`)
process.exit(counts.failed ? 1 : 0)
