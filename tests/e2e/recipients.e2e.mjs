// The Recipients step in the real window of the sandbox variant, over a large campaign (a million recipients
// unless PLUMET_E2E_RECIPIENTS says otherwise) written by the benchmarks' seeded generator: the grid drawn, a
// scroll to the end, a sort by state and by a column, a search, a cell edited and the edit undone. Each screen
// is kept as OUT_DIR/recipients-*.png and checked with axe-core. Printed as figures, never checked (they depend
// on the machine and on the build): the frame times of a fast and of a slow scroll (from the page's animation
// frames), beside two bare baselines of the same window (the frames of the idle page, and the web view's own
// cost of building the drawn rows anew); the time a sort by state takes from the click to its answer and to
// the last of its rows drawn.
// usage: node recipients.e2e.mjs DRIVER_URL PLUMET_SANDBOX MAKE_CAMPAIGN OUT_DIR WORK_DIR
import { By, Key } from 'selenium-webdriver'
import { spawnSync } from 'node:child_process'
import { copyFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { appears, checks, clickOn, hasText, screens, startSession, waitFor, withTimeout } from './driving.mjs'

const [server, binary, makeCampaign, out, work] = process.argv.slice(2)
// The size of the campaign; PLUMET_E2E_CAMPAIGN names a file already written with that many recipients.
const RECIPIENTS = Number(process.env.PLUMET_E2E_RECIPIENTS ?? 1_000_000)
// Ends a little before the run's own time (E2E_SECONDS of run.sh), so that the window is closed in order.
const overall = setTimeout(() => { console.error('e2e: timed out'); process.exit(1) }, (Number(process.env.E2E_SECONDS ?? 230) - 10) * 1000)
// Deadlines for the work over the whole list (opening it, sorting, searching): generous, since a wait that is
// met returns at once.
const OPENING_MS = 300_000
const LIST_MS = 120_000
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
const spread = (list) =>
  `${percentile(list, 50).toFixed(1)} / ${percentile(list, 95).toFixed(1)} / ${Math.max(...list).toFixed(1)} over ${list.length}`

// The times between the animation frames of `frames` frames, the grid scrolled down from the top by `rows`
// rows in each (0: the idle page); the rows at the top are given a second to load first. A list longer than
// its body is scrolled by the share of the scroll that these rows take.
// A measuring script's list of numbers, handed over as JSON text; the driver at times fails to read back a
// script's answer while the page is busy, so a measure is taken again when that happens (twice at most).
async function measured(driver, script, ...args) {
  for (let attempt = 1; ; attempt++) {
    try {
      return JSON.parse(await driver.executeAsyncScript(script, ...args))
    } catch (error) {
      if (attempt === 3 || !/parse script result/.test(String(error && error.message))) throw error
      console.log(`note the driver could not read a measure back (${error.message}); measured again`)
    }
  }
}

const frameTimes = (driver, rows, frames) => measured(driver, `
  const [rows, frames, done] = arguments;
  const grid = document.querySelector('[role=grid]');
  const seen = grid.clientHeight;
  const list = (Number(grid.getAttribute('aria-rowcount')) - 1) * 24 + 26;
  const move = rows * 24 * (grid.scrollHeight - seen) / (list - seen);
  const deltas = [];
  let last = null, n = 0;
  const step = (time) => {
    if (last !== null) deltas.push(time - last);
    last = time;
    if (n++ < frames) {
      grid.scrollTop += move;
      requestAnimationFrame(step);
    } else done(JSON.stringify(deltas));
  };
  grid.scrollTop = 0;
  setTimeout(() => requestAnimationFrame(step), 1000);`, rows, frames)

// The share of dark pixels (texts, icons) in the grid's rows on a screenshot of the window: rows that are in
// the page but not painted show none.
async function inkInRows(driver) {
  const png = await driver.takeScreenshot()
  return driver.executeAsyncScript(`
    const [png, done] = arguments;
    const place = document.querySelector('[role=grid]').getBoundingClientRect();
    const image = new Image();
    image.onerror = () => done(-1);
    image.onload = () => {
      const ratio = image.width / window.innerWidth;
      const canvas = document.createElement('canvas');
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      const x = Math.round(place.left * ratio), y = Math.round((place.top + 26) * ratio);
      const w = Math.round(place.width * ratio), h = Math.round((place.height - 26) * ratio);
      const data = context.getImageData(x, y, w, h).data;
      let dark = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] * 0.3 + data[i + 1] * 0.59 + data[i + 2] * 0.11 < 110) dark++;
      done(dark / (w * h));
    };
    image.src = 'data:image/png;base64,' + png;`, png)
}

// The same frames on a bare baseline with no page code: a box of the grid's place and size holding 200 plain
// rows of 12 texts each (a flag among them), scrolled by `rows` rows a frame (wrapping within its rows).
const bareFrameTimes = (driver, rows, frames) => measured(driver, `
  const [rows, frames, done] = arguments;
  const place = document.querySelector('[role=grid]').getBoundingClientRect();
  const box = document.createElement('div');
  box.style.cssText = 'position: fixed; overflow: auto; z-index: 50; background: white; font-size: 13px; left: ' + place.left +
    'px; top: ' + place.top + 'px; width: ' + place.width + 'px; height: ' + place.height + 'px';
  const body = document.createElement('div');
  body.style.cssText = 'position: relative; height: ' + 200 * 24 + 'px';
  for (let r = 0; r < 200; r++) {
    const row = document.createElement('div');
    row.style.cssText = 'position: absolute; left: 0; display: flex; height: 24px; top: ' + r * 24 + 'px';
    for (let c = 0; c < 12; c++) {
      const cell = document.createElement('div');
      cell.style.cssText = 'flex: none; overflow: hidden; white-space: pre; padding: 0 6px; width: ' + (c < 5 ? 40 : 150) + 'px';
      cell.textContent = c === 0 ? String(r + 1) : c === 4 ? '\u{1F1EB}\u{1F1F7}' : 'Texte ' + r + ' ' + c;
      row.appendChild(cell);
    }
    body.appendChild(row);
  }
  box.appendChild(body);
  document.body.appendChild(box);
  const range = 200 * 24 - place.height;
  const deltas = [];
  let last = null, n = 0, top = 0;
  const step = (time) => {
    if (last !== null) deltas.push(time - last);
    last = time;
    if (n++ < frames) {
      top = (top + rows * 24) % range;
      box.scrollTop = top;
      requestAnimationFrame(step);
    } else {
      box.remove();
      done(JSON.stringify(deltas));
    }
  };
  setTimeout(() => requestAnimationFrame(step), 1000);`, rows, frames)

let driver = null
try {
  const file = join(work, 'Liste.plumet')
  let t = Date.now()
  if (process.env.PLUMET_E2E_CAMPAIGN) copyFileSync(process.env.PLUMET_E2E_CAMPAIGN, file)
  else {
    const made = spawnSync(makeCampaign, [file, String(RECIPIENTS)], { encoding: 'utf8', timeout: OPENING_MS })
    check(`a campaign of ${RECIPIENTS} recipients is written`, made.status === 0, `${made.status} ${made.stderr}`)
    figure('campaign written (ms)', Date.now() - t)
  }

  driver = await startSession(server, binary, [file])
  await driver.manage().setTimeouts({ script: LIST_MS + 30_000 })
  check('the sign-in screen is shown', !!(await hasText(driver, 'Se connecter avec mon compte Corvane', 30_000)))
  const signIn = By.xpath("//button[normalize-space(.)='Se connecter avec mon compte Corvane']")
  await appears(driver, signIn, 20_000)
  await clickOn(driver, signIn)
  t = Date.now()
  const first = await waitFor(driver, ROW_TEXT, OPENING_MS, 0)
  figure('campaign opened and first rows drawn after sign-in (ms)', Date.now() - t)
  check('the launch file opens on the grid of its recipients', !!first && first.startsWith('1'), String(first))
  const rowCount = await driver.executeScript("return document.querySelector('[role=grid]').getAttribute('aria-rowcount')")
  check('the grid holds every row of the view', rowCount === String(RECIPIENTS + 1), String(rowCount))
  const inDom = await driver.executeScript("return document.querySelectorAll('[role=grid] .grid-body [role=row]').length")
  check('only the rows on screen and a few around them are in the page', inDom > 0 && inDom < 120, String(inDom))
  const rowsPainted = async (where) => {
    const ink = await inkInRows(driver)
    check(`the rows are painted ${where}`, ink > 0.01, `dark share ${ink}`)
  }
  await rowsPainted('at the top of the list')
  await screen(driver, 'grid')

  // The page idle, a fast scroll (200 rows an animation frame, 18,000 rows in all) and a slow one (3 rows a
  // frame, a wheel's pace), each beside its bare baseline; then the list scrolled to its end.
  const idle = await frameTimes(driver, 0, 60)
  const fast = await frameTimes(driver, 200, 90)
  const bareFast = await bareFrameTimes(driver, 100, 90)
  const slow = await frameTimes(driver, 3, 150)
  const bareSlow = await bareFrameTimes(driver, 3, 150)
  const ratio = (a, b) => `median ${(percentile(a, 50) / percentile(b, 50)).toFixed(2)}x the bare baseline's`
  figure('frames of the idle page (ms): median / p95 / max', spread(idle))
  figure('frames while scrolling 200 rows a frame (ms): median / p95 / max', `${spread(fast)}; ${ratio(fast, bareFast)}`)
  figure('  bare baseline, a box of plain rows jumping 100 rows a frame (ms)', spread(bareFast))
  figure('frames while scrolling 3 rows a frame (ms): median / p95 / max', `${spread(slow)}; ${ratio(slow, bareSlow)}`)
  figure('  bare baseline, a box of plain rows scrolled 3 rows a frame (ms)', spread(bareSlow))
  await driver.executeScript("const g = document.querySelector('[role=grid]'); g.scrollTop = g.scrollHeight")
  const lastRow = await waitFor(driver, ROW_TEXT, LIST_MS, RECIPIENTS - 1)
  check('the end of the list shows the last row', !!lastRow && lastRow.startsWith(String(RECIPIENTS)), String(lastRow))
  await rowsPainted('at the end of the list')
  const number = await driver.executeScript(`const c = document.querySelector('[role=grid] [data-position="${RECIPIENTS - 1}"] .gc-num'); return c && [c.scrollWidth, c.clientWidth]`)
  check('the number of the last row fits its cell', !!number && number[0] <= number[1], JSON.stringify(number))

  // A sort by state, timed from the click to its answer (the header shows the sort) and to the last change of
  // the rows drawn (the previous rows stay on screen until the sorted ones arrive): the rows are taken as drawn
  // once nothing has changed in them for a second and none is still loading.
  const sortTimes = await driver.executeAsyncScript(`
    const [limit, done] = arguments;
    const grid = document.querySelector('[role=grid]');
    const header = () => grid.querySelector('[data-sort="state"]');
    const start = performance.now();
    let answered = null, changed = start;
    const watch = new MutationObserver(() => { changed = performance.now() });
    watch.observe(grid.querySelector('.grid-body'), { childList: true, subtree: true, attributes: true, characterData: true });
    header().click();
    const poll = () => {
      const now = performance.now();
      if (answered === null && header().closest('[role=columnheader]').getAttribute('aria-sort') === 'ascending') answered = now - start;
      const settled = answered !== null && now - changed > 1000 && !grid.querySelector('.gr-loading');
      if (settled || now - start > limit) {
        watch.disconnect();
        return done([answered, settled ? Math.max(answered, changed - start) : null]);
      }
      requestAnimationFrame(poll);
    };
    requestAnimationFrame(poll);`, LIST_MS)
  figure('sort by state: answered / rows drawn (ms)', `${sortTimes[0]?.toFixed(0)} / ${sortTimes[1]?.toFixed(0)}`)
  check('the sort by state answers and the rows are drawn again', sortTimes[1] !== null, JSON.stringify(sortTimes))
  await rowsPainted('at the end of the list sorted by state')
  await screen(driver, 'sorted-by-state')

  // A sort by a user column, ascending: the list starts with the first town.
  const town = driver.findElement(By.css('[role=grid] button[aria-label="Ville"]'))
  await town.click()
  check('a click on a column header sorts by it', !!(await waitFor(driver, "() => document.querySelector('[role=grid] button[aria-label=\"Ville\"]').closest('[role=columnheader]').getAttribute('aria-sort') === 'ascending'", LIST_MS)))
  await driver.executeScript("document.querySelector('[role=grid]').scrollTop = 0")
  const firstTown = await waitFor(driver, ROW_TEXT, LIST_MS, 0)
  check('the first row of the column sort is of the first town', !!firstTown && firstTown.includes('Besançon'), String(firstTown))

  // A search from the pane.
  await clickOn(driver, By.xpath("//div[@role='toolbar']//button[normalize-space(.)='Rechercher']"))
  const field = await driver.findElement(By.css('input[type=search]'))
  await field.sendKeys('Brest')
  const searched = await waitFor(driver, "(total) => { const c = document.querySelector('[role=grid]'); return c && Number(c.getAttribute('aria-rowcount')) < total && document.body.innerText.includes('Recherche en cours') && c.getAttribute('aria-rowcount') }", LIST_MS, RECIPIENTS + 1)
  check('a search narrows the view and says so in the filter bar', !!searched, await driver.executeScript(`return (${PAGE_TEXT})().slice(0, 400)`))
  figure('rows found for "Brest"', Number(searched) - 1)
  await waitFor(driver, ALL_LOADED, LIST_MS)
  await screen(driver, 'search')
  await clickOn(driver, By.css('button[aria-label="Fermer la recherche"]'))
  await waitFor(driver, ALL_LOADED, LIST_MS)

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
  // The editor opens on the cell's value, holding the focus with the caret at its end.
  const initial = await editor.getAttribute('value')
  check('the editor opens on the value the cell showed', initial === old, `${JSON.stringify(initial)} / ${JSON.stringify(old)}`)
  const caret = await driver.executeScript("const e = document.activeElement; return e && e.getAttribute('aria-label') === 'Modifier la cellule' && [e.selectionStart, e.selectionEnd, e.value.length]")
  check('the editor holds the focus with the caret after the value', !!caret && caret[0] === caret[2] && caret[1] === caret[2], JSON.stringify(caret))
  await editor.sendKeys(' Zébulon', Key.ENTER)
  check('an edited cell shows its new value', !!(await waitFor(driver, `() => (${CELL})() === ${JSON.stringify(`${old} Zébulon`)}`, LIST_MS)), String(await driver.executeScript(`return (${CELL})()`)))
  check('the edit can be undone', !!(await waitFor(driver, "() => { const b = document.querySelector('.rp-toolbar button[aria-label=Annuler]'); return b && !b.disabled }", LIST_MS)))
  await screen(driver, 'edited')
  await driver.executeScript("document.querySelector('[role=grid]').focus()")
  await driver.actions().keyDown(Key.CONTROL).sendKeys('z').keyUp(Key.CONTROL).perform()
  check('Ctrl+Z undoes the edit and says so', !!(await hasText(driver, 'Annulé :', LIST_MS)))
  const back = await waitFor(driver, `() => (${CELL})() === ${JSON.stringify(old)}`, LIST_MS)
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
