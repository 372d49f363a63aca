// The real window, driven by WebKitWebDriver: the page from the application scheme under its policy, the
// command channel, refusals, a second launch's hand-over, the close request.
// usage: node window.e2e.mjs DRIVER_URL PLUMET SEND_CLOSE OUT_DIR WORK_DIR
import { spawnSync } from 'node:child_process'
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { checks, command, startSession, windowGone, withTimeout } from './driving.mjs'

const [server, binary, sendClose, out, work] = process.argv.slice(2)
const overall = setTimeout(() => { console.error('e2e: timed out'); process.exit(1) }, 150_000)
const { check, counts } = checks()

const driver = await startSession(server, binary)
let closed = false
try {
  await driver.wait(async () => driver.executeScript(
    "return !!(document.getElementById('app') && document.getElementById('app').firstElementChild)"), 30_000)
  const origin = await driver.executeScript('return location.origin')
  check('the page loads from the application scheme', origin === 'plumet://localhost', origin)

  // The policy: any fetch is refused, and the violation reports the policy that the page was served with.
  const blocked = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const seen = [];
    document.addEventListener('securitypolicyviolation', e => seen.push({uri: e.blockedURI, policy: e.originalPolicy, directive: e.violatedDirective}));
    const tryFetch = u => fetch(u).then(() => 'loaded', () => 'refused');
    Promise.all([tryFetch('https://api.corvane.example/user'), tryFetch('http://127.0.0.1:9/'), tryFetch('/index.html')])
      .then(r => setTimeout(() => done({results: r, seen}), 300));`)
  check('fetch to other addresses is refused', blocked.results.every((r) => r === 'refused'), JSON.stringify(blocked.results))
  const policy = blocked.seen[0]?.policy ?? ''
  check('the page came with the policy header', policy.startsWith("default-src 'self'") && policy.includes('connect-src ipc: http://ipc.localhost'), policy)
  check('the refusal names connect-src', blocked.seen.length >= 2 && blocked.seen.every((s) => s.directive.startsWith('connect-src')), JSON.stringify(blocked.seen))

  // Commands through the real channel.
  let r = await command(driver, 'launch_take')
  check('launch_take answers through the bridge', Array.isArray(r.ok) && r.ok.length === 0, JSON.stringify(r))
  r = await command(driver, 'dev_log', { message: 'e2e hello\u001b[31m' })
  check('dev_log answers null', 'ok' in r && r.ok === null, JSON.stringify(r))
  r = await command(driver, 'dev_log', {})
  check('a missing argument is refused before the body runs', r.error === 'Arguments invalides pour la commande dev_log : missing field `message`', JSON.stringify(r))
  r = await command(driver, 'plugin:window|close', { label: 'main' })
  check('a refused framework command gives its text', r.error === 'Command plugin:window|close not allowed by ACL', JSON.stringify(r))
  r = await command(driver, 'plugin:opener|open_url', { url: 'file:///etc/passwd' })
  check('the opener refuses other schemes', r.error === 'Not allowed to open url file:///etc/passwd', JSON.stringify(r))
  r = await command(driver, 'plugin:opener|reveal_item_in_dir', { paths: [] })
  check('revealing no file says so in the user\'s language', r.error === 'Aucun fichier à montrer.', JSON.stringify(r))
  r = await command(driver, 'rollback_start')
  check('a task command answers from its worker', r.error === "Le retour à l'ancienne version n'existe que sous Windows.", JSON.stringify(r))
  r = await command(driver, 'doc_call', { cmd: 'app_info', args: {} })
  check('doc_call reaches the gateway and answers app_info', r.ok && r.ok.version === '8.0.1', JSON.stringify(r))
  r = await command(driver, 'doc_call', { cmd: 'doc_new' })
  check('doc_call without args is refused before the operation', r.error === 'Arguments invalides pour la commande doc_call : missing field `args`', JSON.stringify(r))
  // A message nested 100 000 deep: refused while it is parsed, before the main thread copies any of it.
  r = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const deep = '['.repeat(100000) + ']'.repeat(100000);
    window.webkit.messageHandlers.plumet.postMessage('{"cmd":"doc_call","args":{"cmd":"setting_set","args":{"key":"campaignName","value":' + deep + '}}}')
      .then(a => done({ok: a}), e => done({error: e.message}));`)
  check('a message nested 100 000 deep is refused with the invalid-parameters sentence',
    typeof r.error === 'string' && r.error.startsWith('Paramètres invalides : recursion limit exceeded at line 1 column '), JSON.stringify(r).slice(0, 300))
  r = await command(driver, 'doc_call', { cmd: 'app_info', args: {} })
  check('the window goes on answering after it', r.ok && r.ok.version === '8.0.1', JSON.stringify(r))
  r = await command(driver, 'update_check')
  check('update_check without the maker\'s update key says updates are not in place',
    r.error === 'Les mises à jour automatiques ne sont pas encore en place pour cette version.', JSON.stringify(r))
  r = await command(driver, 'auth_restore', { config: { issuerUrl: 'https://127.0.0.1:9', clientId: 'plumet-desktop', redirectPort: 47822 } })
  check('auth_restore answers null when no session is stored', 'ok' in r && r.ok === null, JSON.stringify(r))
  r = await command(driver, 'plugin:window|set_title', { label: 'main', value: 'Plumet' })
  check('the page may set the window title', 'ok' in r, JSON.stringify(r))

  // A second launch hands its campaign over and ends.
  const campaign = join(work, 'Reçue.PLUMET')
  writeFileSync(campaign, 'x')
  const t0 = Date.now()
  const second = spawnSync(binary, [campaign, join(work, 'missing.plumet')], { cwd: work, timeout: 40_000, encoding: 'utf8' })
  check('the second launch ends with status 0', second.status === 0, `status ${second.status} ${second.stderr}`)
  console.log(`     (second launch: ${Date.now() - t0} ms)`)
  // Nobody is signed in: the files wait for the frame's start-up to take them.
  for (let i = 0; i < 100; i++) {
    r = await command(driver, 'launch_take')
    if (!Array.isArray(r.ok) || r.ok.length > 0) break
    await new Promise((ok) => setTimeout(ok, 100))
  }
  check('launch_take hands the second launch\'s file over once', JSON.stringify(r.ok) === JSON.stringify([campaign]), JSON.stringify(r))
  r = await command(driver, 'launch_take')
  check('launch_take answered it once', Array.isArray(r.ok) && r.ok.length === 0, JSON.stringify(r))
  const signIn = await driver.executeScript("return [...document.querySelectorAll('button')].map(b => b.textContent)")
  check('the sign-in screen is shown when no session is stored', signIn.some((t) => t.includes('Se connecter avec mon compte Corvane')), JSON.stringify(signIn))

  writeFileSync(join(out, 'plumet-window.png'), Buffer.from(await driver.takeScreenshot(), 'base64'))

  // The close request reaches a page that listens to it (a listener of the test, through the real channel,
  // reports it through dev_log), and that page closes the window itself.
  await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const post = (cmd, args) => window.webkit.messageHandlers.plumet.postMessage(JSON.stringify({cmd, args}));
    post('plugin:event|listen', {event: 'close-requested', target: {kind: 'Any'}}).then((id) => {
      window.addEventListener('plumet-event', e => {
        if (e.detail && e.detail.id === JSON.parse(id))
          post('dev_log', {message: 'close-request seen'}).then(() => post('plugin:window|destroy', {label: 'main'}));
      });
      done();
    });`)
  const sent = spawnSync(sendClose, ['Plumet'], { timeout: 10_000, encoding: 'utf8' })
  check('the close request was sent to the window', sent.status === 0, sent.stderr)
  const gone = await windowGone(driver)
  closed = gone
  check('the page closed the window', gone)
  const log = readFileSync(process.env.E2E_DRIVER_LOG, 'utf8')
  check('the close request reached the page', log.includes('[webview] close-request seen'), '')
  check('dev_log wrote its line without control characters', log.includes('[webview] e2e hello[31m\n'), '')
} catch (e) {
  counts.failed++
  console.error('ERROR', e)
} finally {
  if (!closed) await withTimeout(driver.quit(), 10_000, 'quit').catch(() => {})
  clearTimeout(overall)
}
console.log(`${counts.passed} passed, ${counts.failed} failed`)
process.exit(counts.failed ? 1 : 0)
