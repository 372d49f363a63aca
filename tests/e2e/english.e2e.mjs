// The whole interface in English, in the real window of the sandbox variant signed in with its English profile,
// over the screens of the shared walk (walk.mjs), each checked by english.mjs (no French text of the program's
// English table, no French space before a sign) and kept as OUT_DIR/english-*.png.
// usage: node english.e2e.mjs DRIVER_URL PLUMET_SANDBOX MAKE_CAMPAIGN OUT_DIR WORK_DIR
import { checks } from './driving.mjs'
import { en, englishScreens } from './english.mjs'
import { openCampaign, walkInterface } from './walk.mjs'

const [server, binary, makeCampaign, out, work] = process.argv.slice(2)
const overall = setTimeout(() => { console.error('e2e: timed out'); process.exit(1) }, (Number(process.env.E2E_SECONDS ?? 230) - 10) * 1000)
const { check, counts } = checks()
// The old campaign that the walk converts, when one is given.
const legacy = process.env.PLUMET_E2E_LEGACY ? { binary, work, file: process.env.PLUMET_E2E_LEGACY } : null
const visit = englishScreens(check, out, 'english')

let driver = null
try {
  driver = await openCampaign({ server, binary, makeCampaign, work, check })
  await walkInterface(driver, { t: en, visit, check, legacy })
} catch (e) {
  check('the walk runs to its end', false, e.stack)
} finally {
  const report = visit.report()
  if (report) console.log(report)
  if (driver) await driver.quit().catch(() => {})
  clearTimeout(overall)
  console.log(`${counts.passed} passed, ${counts.failed} failed`)
  process.exit(counts.failed ? 1 : 0)
}
