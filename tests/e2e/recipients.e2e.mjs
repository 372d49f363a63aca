// The Recipients step in the real window of the sandbox variant, over a campaign of a million recipients
// written by the benchmarks' seeded generator: the grid drawn, a scroll to the end, a sort by state and by a
// column, a search, a cell edited and the edit undone. Each screen is kept as OUT_DIR/recipients-*.png and
// checked with axe-core. The frame times of the scroll (from the page's animation frames) and the time a sort
// takes to answer are printed as figures, never checked: they depend on the machine and on the build.
// usage: node recipients.e2e.mjs DRIVER_URL PLUMET_SANDBOX MAKE_CAMPAIGN OUT_DIR WORK_DIR
import { By, Key } from 'selenium-webdriver'
import { spawnSync } from 'node:child_process'
import { copyFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { checks, hasText, screens, startSession, waitFor, withTimeout } from './driving.mjs'

const [server, binary, makeCampaign, out, work] = process.argv.slice(2)
// The size of the campaign; PLUMET_E2E_CAMPAIGN names a file already written with that many recipients.
const RECIPIENTS = Number(process.env.PLUMET_E2E_RECIPIENTS ?? 1_000_000)
const overall = setTimeout(() => { console.error('e2e: timed out'); process.exit(1) }, 220_000)
const { check, counts } = checks()
const figure = (what, value) => console.log(`figure ${what}: ${value}`)
const PAGE_TEXT = '() => document.body.innerText'
// The text of the drawn row at a view position, once it is loaded.
const ROW_TEXT = "(p) => { const r = document.querySelector(`[role=grid] [data-position=\"${p}\"][data-id]`); return r && r.innerText }"
const ALL_LOADED = "() => { const g = document.querySelector('[role=grid]'); return g && g.querySelectorAll('.gr-loading').length === 0 && g.querySelectorAll('[data-id]').length > 0 }"

const screen = screens(check, out, 'recipients')

const percentile = (list, p) => {
  const sorted = [...list].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))]
}

let driver = null
try {
  const file = join(work, 'Liste.plumet')
  let t = Date.now()
  if (process.env.PLUMET_E2E_CAMPAIGN) copyFileSync(process.env.PLUMET_E2E_CAMPAIGN, file)
  else {
    const made = spawnSync(makeCampaign, [file, String(RECIPIENTS)], { encoding: 'utf8', timeout: 120_000 })
    check(`a campaign of ${RECIPIENTS} recipients is written`, made.status === 0, `${made.status} ${made.stderr}`)
    figure('campaign written (ms)', Date.now() - t)
  }

  driver = await startSession(server, binary, [file])
  await driver.manage().setTimeouts({ script: 60_000 })
  check('the sign-in screen is shown', !!(await hasText(driver, 'Se connecter avec mon compte Corvane', 30_000)))
  const signIn = By.xpath("//button[normalize-space(.)='Se connecter avec mon compte Corvane']")
  await driver.wait(async () => (await driver.findElements(signIn)).length > 0, 20_000)
  await driver.findElement(signIn).click()
  t = Date.now()
  const first = await waitFor(driver, ROW_TEXT, 90_000, 0)
  figure('campaign opened and first rows drawn after sign-in (ms)', Date.now() - t)
  check('the launch file opens on the grid of its recipients', !!first && first.startsWith('1'), String(first))
  const rowCount = await driver.executeScript("return document.querySelector('[role=grid]').getAttribute('aria-rowcount')")
  check('the grid holds every row of the view', rowCount === String(RECIPIENTS + 1), String(rowCount))
  const inDom = await driver.executeScript("return document.querySelectorAll('[role=grid] .grid-body [role=row]').length")
  check('only the rows on screen and a few around them are in the page', inDom > 0 && inDom < 120, String(inDom))
  await screen(driver, 'grid')

  // A fast scroll, 200 rows an animation frame, then to the end; the time between frames is the figure.
  const deltas = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const grid = document.querySelector('[role=grid]');
    const deltas = [];
    let last = null, n = 0;
    const step = (time) => {
      if (last !== null) deltas.push(time - last);
      last = time;
      if (n++ < 150) {
        grid.scrollTop += 4800;
        requestAnimationFrame(step);
      } else {
        grid.scrollTop = grid.scrollHeight;
        done(deltas);
      }
    };
    requestAnimationFrame(step);`)
  figure('frames while scrolling (ms): median / p95 / max', `${percentile(deltas, 50).toFixed(1)} / ${percentile(deltas, 95).toFixed(1)} / ${Math.max(...deltas).toFixed(1)} over ${deltas.length} frames`)
  const lastRow = await waitFor(driver, ROW_TEXT, 30_000, RECIPIENTS - 1)
  check('the end of the list shows the last row', !!lastRow && lastRow.startsWith(String(RECIPIENTS)), String(lastRow))

  // A sort by state, timed from the click to the sorted header and to the rows drawn.
  const sortTimes = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const header = () => document.querySelector('[role=grid] [data-sort="state"]');
    const start = performance.now();
    header().click();
    let answered = null;
    const poll = () => {
      const now = performance.now();
      if (answered === null && header().closest('[role=columnheader]').getAttribute('aria-sort') === 'ascending') answered = now - start;
      if (answered !== null && document.querySelectorAll('[role=grid] .gr-loading').length === 0) return done([answered, now - start]);
      if (now - start > 50000) return done([answered, null]);
      requestAnimationFrame(poll);
    };
    requestAnimationFrame(poll);`)
  figure('sort by state: answered / rows drawn (ms)', `${sortTimes[0]?.toFixed(0)} / ${sortTimes[1]?.toFixed(0)}`)
  check('the sort by state answers and the rows are drawn again', sortTimes[1] !== null, JSON.stringify(sortTimes))
  await screen(driver, 'sorted-by-state')

  // A sort by a user column: the header's second click turns it to descending.
  const town = driver.findElement(By.css('[role=grid] button[aria-label="Ville"]'))
  await town.click()
  check('a click on a column header sorts by it', !!(await waitFor(driver, "() => document.querySelector('[role=grid] button[aria-label=\"Ville\"]').closest('[role=columnheader]').getAttribute('aria-sort') === 'ascending'", 60_000)))
  await driver.executeScript("document.querySelector('[role=grid]').scrollTop = 0")
  const firstTown = await waitFor(driver, ROW_TEXT, 30_000, 0)
  check('the first row of the column sort is of the first town', !!firstTown && firstTown.includes('Besançon'), String(firstTown))

  // A search from the pane.
  await driver.findElement(By.xpath("//div[@role='toolbar']//button[normalize-space(.)='Rechercher']")).click()
  const field = await driver.findElement(By.css('input[type=search]'))
  await field.sendKeys('Brest')
  const searched = await waitFor(driver, "(total) => { const c = document.querySelector('[role=grid]'); return c && Number(c.getAttribute('aria-rowcount')) < total && document.body.innerText.includes('Recherche en cours') && c.getAttribute('aria-rowcount') }", 60_000, RECIPIENTS + 1)
  check('a search narrows the view and says so in the filter bar', !!searched, await driver.executeScript(`return (${PAGE_TEXT})().slice(0, 400)`))
  figure('rows found for "Brest"', Number(searched) - 1)
  await waitFor(driver, ALL_LOADED, 30_000)
  await screen(driver, 'search')
  await driver.findElement(By.css('button[aria-label="Fermer la recherche"]')).click()
  await waitFor(driver, ALL_LOADED, 30_000)

  // A cell edited in place, then the edit undone with Ctrl+Z.
  const cell = driver.findElement(By.css('[role=grid] [data-position="0"][data-id] [role=gridcell]:nth-child(7)'))
  const CELL = "() => { const c = document.querySelector('[role=grid] [data-position=\"0\"][data-id] [role=gridcell]:nth-child(7)'); return c && c.innerText }"
  const old = await driver.executeScript(`return (${CELL})()`)
  const editing = By.css('input[aria-label="Modifier la cellule"]')
  // Under a heavy load the window can take the two clicks too far apart for a double-click: tried again then.
  let opened = false
  for (let attempt = 0; attempt < 3 && !opened; attempt++) {
    await driver.actions().doubleClick(cell).perform()
    opened = !!(await waitFor(driver, "() => !!document.querySelector('input[aria-label=\"Modifier la cellule\"]')", 10_000))
    if (!opened) console.log('note the double-click opened no editor; tried again')
  }
  check('a double-click on a cell opens its editor', opened)
  const editor = await driver.findElement(editing)
  // The editor opens on the cell's value with the caret at its end.
  const initial = await editor.getAttribute('value')
  check('the editor opens on the value the cell showed', initial === old, `${JSON.stringify(initial)} / ${JSON.stringify(old)}`)
  await editor.sendKeys(' Zébulon', Key.ENTER)
  check('an edited cell shows its new value', !!(await waitFor(driver, `() => (${CELL})() === ${JSON.stringify(`${old} Zébulon`)}`, 30_000)), String(await driver.executeScript(`return (${CELL})()`)))
  check('the edit can be undone', !!(await waitFor(driver, "() => { const b = document.querySelector('.rp-toolbar button[aria-label=Annuler]'); return b && !b.disabled }", 30_000)))
  await screen(driver, 'edited')
  await driver.executeScript("document.querySelector('[role=grid]').focus()")
  await driver.actions().keyDown(Key.CONTROL).sendKeys('z').keyUp(Key.CONTROL).perform()
  check('Ctrl+Z undoes the edit and says so', !!(await hasText(driver, 'Annulé :', 30_000)))
  const back = await waitFor(driver, `() => (${CELL})() === ${JSON.stringify(old)}`, 30_000)
  check('the cell shows its former value again', !!back, `${old} / ${await driver.executeScript(`return (${CELL})()`)} / ${await driver.executeScript(`return (${PAGE_TEXT})().slice(0, 300)`)}`)
} catch (e) {
  counts.failed++
  console.error('ERROR', e)
  // The window as it was when the run stopped.
  if (driver) {
    await withTimeout(driver.takeScreenshot(), 10_000, 'screenshot')
      .then((png) => writeFileSync(join(out, 'recipients-stopped.png'), Buffer.from(png, 'base64')))
      .catch(() => {})
  }
} finally {
  if (driver) await withTimeout(driver.quit(), 10_000, 'quit').catch(() => {})
  clearTimeout(overall)
}
console.log(`${counts.passed} passed, ${counts.failed} failed`)
process.exit(counts.failed ? 1 : 0)
