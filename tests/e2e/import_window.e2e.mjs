// A large CSV file imported through the wizard of the sandbox's real window, as a user feels it: a new campaign,
// the file chosen in the open dialog (answered by the test) and previewed, then "Importer" clicked; timed from
// that click to the grid showing the imported rows (the row count of the view, the first rows drawn and none
// still loading). Beside it, in the same run, the import_commit operation alone on the same file, timed by the
// native program named as HELPER after each window's round (a new campaign marked with the account's block lists
// that the window synchronised, only the operation's call timed). Each round is a new window on a new campaign;
// the medians are printed with their ratio, and the commands the page sent after the click, each
// with its time and the size of its answer (the page's own timeline of its channel). Figures are printed, never
// checked; the checks are the import's own (every row in the grid).
// usage: node import_window.e2e.mjs DRIVER_URL PLUMET_SANDBOX HELPER OUT_DIR WORK_DIR (through run.sh)
//   PLUMET_E2E_ROWS (100,000 by default) rows, PLUMET_E2E_ROUNDS (3) imports in the window and natively.
import { By } from 'selenium-webdriver'
import { spawnSync } from 'node:child_process'
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs'
import { basename, join } from 'node:path'
import { answerDialog, appears, checks, clickOn, docCall, pageText, startSession, waitFor, withTimeout } from './driving.mjs'

const [server, binary, helper, out, work] = process.argv.slice(2)
const ROWS = Number(process.env.PLUMET_E2E_ROWS ?? 100_000)
const ROUNDS = Number(process.env.PLUMET_E2E_ROUNDS ?? 3)
const overall = setTimeout(() => { console.error('e2e: timed out'); process.exit(1) }, (Number(process.env.E2E_SECONDS ?? 230) - 10) * 1000)
const LONG_MS = 120_000
const { check, counts } = checks()
const figure = (what, value) => console.log(`figure ${what}: ${value}`)
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)]

// Every message the page sends on its channel from now on, kept in window.e2eCalls with its start, its time and
// the length of its answer's text (the channel's own object, its postMessage wrapped).
const RECORD_CALLS = `
  const h = window.webkit.messageHandlers.plumet;
  if (!h.e2eSend) {
    h.e2eSend = h.postMessage.bind(h);
    h.postMessage = (message) => {
      const m = JSON.parse(message);
      const call = { cmd: m.cmd === 'doc_call' ? m.args.cmd : m.cmd, at: performance.now(), sent: message.length };
      (window.e2eCalls ??= []).push(call);
      return h.e2eSend(message).then((answer) => {
        call.ms = performance.now() - call.at;
        call.answered = typeof answer === 'string' ? answer.length : JSON.stringify(answer ?? null).length;
        return answer;
      });
    };
  }
  window.e2eCalls = [];`

// Clicks "Importer" in the wizard and waits, inside the page, for the grid to show every imported row: the
// view's row count, the first row drawn and none still loading, unchanged over two animation frames. Gives the
// time from the click in milliseconds (null past the limit).
const IMPORT_TO_GRID = `
  const [rows, limit, label, done] = arguments;
  const button = [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.trim() === label);
  const start = performance.now();
  let seen = 0;
  const shown = () => {
    const g = document.querySelector('.rp-main [role=grid]');
    return !document.querySelector('.import-wizard') && !!g && g.getAttribute('aria-rowcount') === String(rows + 1) &&
      !!g.querySelector('[data-position="0"][data-id]') && !g.querySelector('.gr-loading');
  };
  const poll = () => {
    const now = performance.now();
    seen = shown() ? seen + 1 : 0;
    if (seen === 2) return done(now - start);
    if (now - start > limit) return done(null);
    requestAnimationFrame(poll);
  };
  button.click();
  requestAnimationFrame(poll);`

let driver = null
try {
  const files = join(work, 'import')
  mkdirSync(files, { recursive: true })
  const csv = join(files, 'grand.csv')
  writeFileSync(csv, ['Nom;Téléphone;Ville', ...Array.from({ length: ROWS }, (_, i) => `Nom ${i};06${String(10_000_000 + i).slice(-8)};Ville ${i % 97}`)].join('\n'))

  // The operation alone, natively, after each window's round, so that both see the same load of the machine:
  // a new campaign, marked with the account's block lists that the window synchronised (its lists folder), as
  // the window's import marks them.
  const nativeMs = []
  const listsFile = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name)
      if (entry.isDirectory()) {
        const found = listsFile(path)
        if (found) return found
      } else if (basename(folder) === 'lists' && !/-(wal|shm|journal)$/.test(entry.name)) return path
    }
    return null
  }
  const operationAlone = (round) => {
    const lists = listsFile(join(work, 'home'))
    check(`round ${round}: the window keeps the account's block lists`, !!lists)
    const alone = spawnSync(helper, [csv, '1', ...(lists ? [lists] : [])], { encoding: 'utf8', timeout: LONG_MS })
    const native = /^import_commit ms: (\d+)$/m.exec(alone.stdout ?? '')
    check(`round ${round}: the import_commit operation alone imports the file`, alone.status === 0 && !!native, `${alone.status} ${alone.stdout} ${alone.stderr}`)
    if (native) nativeMs.push(Number(native[1]))
  }

  // The campaign closed, so that the next window finds no working copy left to recover, and the window quit.
  const closeWindow = async () => {
    if (!driver) return
    await withTimeout(docCall(driver, 'doc_close', {}), 30_000, 'close').catch(() => {})
    await withTimeout(driver.quit(), 10_000, 'quit').catch(() => {})
    driver = null
  }

  // Each round in a window of its own, signed in, on a new campaign.
  const windowMs = [], chosenMs = [], commitMs = []
  let calls = []
  for (let round = 1; round <= ROUNDS; round++) {
    if (round > 1) {
      await closeWindow()
      operationAlone(round - 1)
    }
    driver = await startSession(server, binary)
    await driver.manage().setTimeouts({ script: LONG_MS + 30_000 })
    // Signed in on the first window; the next ones find the session kept.
    const signIn = By.xpath("//button[normalize-space(.)='Se connecter avec mon compte Corvane']")
    const shown = await waitFor(driver, "() => { const t = document.body.innerText; return t.includes('Vos destinataires, puis votre SMS') ? 'home' : t.includes('Se connecter avec mon compte Corvane') && 'sign-in' }", 60_000)
    if (shown === 'sign-in') await clickOn(driver, signIn).catch(() => {})
    const home = By.xpath("//button[.//strong[normalize-space(.)='Nouvelle campagne']]")
    await appears(driver, home, 60_000)
    await clickOn(driver, home)
    const empty = By.xpath("//button[normalize-space(.)='Importer des destinataires']")
    await appears(driver, empty, 60_000)
    await clickOn(driver, empty)
    check(`round ${round}: the wizard opens on its sources`, !!(await waitFor(driver, "() => document.querySelectorAll('.import-tile').length === 13")))
    const chosen = Date.now()
    const asked = await answerDialog(csv, () => clickOn(driver, By.css('.import-tile[data-tile=csv]')))
    check(`round ${round}: the CSV tile asks for its file`, asked?.save === false, JSON.stringify(asked))
    const previewed = await waitFor(driver, "(n) => { const d = document.querySelector('.import-wizard'); return !!d && !d.querySelector('.import-busy') && d.textContent.replace(/\\s/g, '').includes(n + 'lignesàimporter') }", LONG_MS, ROWS.toLocaleString('fr-FR').replace(/\s/g, ''))
    check(`round ${round}: the file is previewed with its ${ROWS} rows`, !!previewed, await pageText(driver))
    const previewMs = Date.now() - chosen
    await driver.executeScript(RECORD_CALLS)
    const ms = await driver.executeAsyncScript(IMPORT_TO_GRID, ROWS, LONG_MS, 'Importer')
    check(`round ${round}: the grid shows the ${ROWS} imported rows`, ms !== null, await pageText(driver))
    const total = (await docCall(driver, 'doc_info', {})).ok?.counts?.total
    check(`round ${round}: the campaign holds every row`, total === ROWS, String(total))
    if (ms === null) break
    windowMs.push(ms)
    chosenMs.push(previewMs + ms)
    calls = await driver.executeScript('return window.e2eCalls.filter((c) => c.at !== undefined)')
    const commit = calls.find((c) => c.cmd === 'import_commit')
    if (commit?.ms !== undefined) commitMs.push(commit.ms)
    figure(`round ${round}: click on "Importer" to the grid (ms)`, `${ms.toFixed(0)} (import_commit answered the page in ${commit?.ms?.toFixed(0)})`)
  }

  await closeWindow()
  if (windowMs.length === ROUNDS) operationAlone(ROUNDS)

  // The page's commands after the last round's click, in order (those sent after the grid showed included).
  const start = calls[0]?.at ?? 0
  for (const c of calls)
    figure(`  sent after the click: ${c.cmd}`, `at ${(c.at - start).toFixed(0)} ms, took ${c.ms?.toFixed(0) ?? '?'} ms, answer ${c.answered ?? '?'} chars`)
  if (windowMs.length && nativeMs.length) {
    figure(`import of ${ROWS} rows, file chosen to the grid (ms, median)`, median(chosenMs).toFixed(0))
    figure(`import of ${ROWS} rows, click on "Importer" to the grid (ms): median of ${windowMs.map((m) => m.toFixed(0)).join(' / ')}`, median(windowMs).toFixed(0))
    figure(`  import_commit operation alone on the same file (ms): median of ${nativeMs.join(' / ')}`, median(nativeMs))
    if (commitMs.length)
      figure('  import_commit as the page waited for it in the window (ms, median), and its share of the click-to-grid time',
        `${median(commitMs).toFixed(0)}, ${((100 * median(commitMs)) / median(windowMs)).toFixed(0)} %`)
    console.log(`ratio click-to-grid / import_commit alone = ${(median(windowMs) / median(nativeMs)).toFixed(2)}`)
  }
} catch (e) {
  counts.failed++
  console.error('ERROR', e)
  if (driver) {
    console.error('page:', await pageText(driver))
    await withTimeout(driver.takeScreenshot(), 10_000, 'screenshot')
      .then((png) => writeFileSync(join(out, 'import-window-stopped.png'), Buffer.from(png, 'base64')))
      .catch(() => {})
  }
} finally {
  if (driver) await withTimeout(driver.quit(), 10_000, 'quit').catch(() => {})
  clearTimeout(overall)
}
console.log(`${counts.passed} passed, ${counts.failed} failed`)
process.exit(counts.failed ? 1 : 0)
