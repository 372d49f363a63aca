// What one window run has to itself, so that several can run at once: the sandbox's fixed loopback ports (the
// services answer on them even while another program holds them outside the run), the sign-in's callback port,
// an X display other than the one the run was started on, and a HOME, caches and runtime folder of the run's
// own. Run by side_by_side.sh, twice at once.
import { existsSync } from 'node:fs'
import { createServer } from 'node:net'
import { checks } from './driving.mjs'

const [, , , , work] = process.argv.slice(2)
const { check, counts } = checks()

const issuer = await fetch('http://127.0.0.1:47830/.well-known/jwks.json').then((r) => r.json()).catch((e) => ({ error: e.message }))
check('the run\'s account service answers on its fixed port', Array.isArray(issuer.keys) && issuer.keys.length > 0, JSON.stringify(issuer))
const api = await fetch('http://127.0.0.1:47831/doc/').then((r) => r.text()).catch((e) => `error ${e.message}`)
check('the run\'s web API answers on its fixed port', !api.startsWith('error') && !api.includes('held outside'), api.slice(0, 200))

const callback = await new Promise((done) => {
  const s = createServer().once('error', (e) => done(e.code)).listen(47822, '127.0.0.1', () => s.close(() => done('free')))
})
check('the sign-in\'s callback port is free in the run', callback === 'free', callback)

const display = process.env.DISPLAY ?? ''
const number = display.match(/^:(\d+)$/)?.[1]
check('the run has an X display of its own', !!number && display !== process.env.E2E_OUTER_DISPLAY &&
  existsSync(`/tmp/.X11-unix/X${number}`), `${display} (outside: ${process.env.E2E_OUTER_DISPLAY})`)

for (const name of ['HOME', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR', 'PLUMET_SANDBOX_FILE_ANSWER'])
  check(`${name} lies in the run's own folder`, !!work && (process.env[name] ?? '').startsWith(work + '/'), process.env[name] ?? '(not set)')

console.log(`${counts.passed} passed, ${counts.failed} failed`)
process.exit(counts.failed ? 1 : 0)
