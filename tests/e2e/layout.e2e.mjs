// The interface at the smallest window the program allows (960×600) and at its default size (1280×800), in the
// real window of the sandbox variant, in the language of PLUMET_E2E_LANGUAGE ("fr" or "en"; the sandbox's profile
// must carry it): the window is sized through the driver, then the screens of the shared walk (walk.mjs) are
// visited. On each, a screen fails on a text cut by its box (a label, a header, a tab or a button whose text is
// wider than the box that clips it or ends it with an ellipsis; a drop-down list narrower than its chosen item),
// on two controls drawn over each other, and on a dialog's or a menu's control outside the window or under the
// scroll bar of its box. The recipients' own values in the grid are left out: a column narrower than a value is
// the user's choice. Each screen is kept as OUT_DIR/layout-LANGUAGE-WIDTHxHEIGHT-*.png.
// usage: node layout.e2e.mjs DRIVER_URL PLUMET_SANDBOX MAKE_CAMPAIGN OUT_DIR WORK_DIR
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { Key } from 'selenium-webdriver'
import { checks, painted, waitFor } from './driving.mjs'
import { openCampaign, walkInterface } from './walk.mjs'

const [server, binary, makeCampaign, out, work] = process.argv.slice(2)
const overall = setTimeout(() => { console.error('e2e: timed out'); process.exit(1) }, (Number(process.env.E2E_SECONDS ?? 400) - 10) * 1000)
const { check, counts } = checks()
// The old campaign that the walk converts, when one is given.
const legacy = process.env.PLUMET_E2E_LEGACY ? { binary, work, file: process.env.PLUMET_E2E_LEGACY } : null
const LANGUAGE = process.env.PLUMET_E2E_LANGUAGE === 'en' ? 'en' : 'fr'
const english = JSON.parse(readFileSync(new URL('../../src/i18n/en.json', import.meta.url), 'utf8'))
const t = LANGUAGE === 'en' ? (fr) => english[fr] ?? fr : (fr) => fr
// The smallest window, a size where the toolbars first hold on one line, and the default size.
const SIZES = [[960, 600], [1024, 700], [1280, 800]]

// The width of the scroll bar that the window draws over the right of a box that scrolls, once the pointer is over it.
const SCROLL_BAR = 12
// The faults of the layout of what the window shows, each as a line naming the element.
const FAULTS = `() => {
  const SCROLL_BAR = ${SCROLL_BAR}
  const W = window.innerWidth, H = window.innerHeight
  const faults = []
  const name = (e) => {
    const text = (e.getAttribute('aria-label') || (e.tagName === 'SELECT' ? e.options[e.selectedIndex]?.text : '') ||
      e.innerText || e.value || e.title || '').replace(/\\s+/g, ' ').trim().slice(0, 60)
    return e.tagName.toLowerCase() + (e.getAttribute('role') ? '[role=' + e.getAttribute('role') + ']' : '') +
      (e.classList.length ? '.' + [...e.classList].join('.') : '') + ' ' + JSON.stringify(text)
  }
  const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden' &&
    !e.closest('[aria-hidden="true"], [inert]')
  const clips = (s) => s.overflowX !== 'visible' || s.overflowY !== 'visible'
  // The part of the element's box that its clipping boxes and the window leave visible.
  const visibleBox = (e) => {
    const r = e.getBoundingClientRect()
    let box = { l: r.left, t: r.top, r: r.right, b: r.bottom }
    let fixed = getComputedStyle(e).position === 'fixed'
    for (let a = e.parentElement; a && !fixed; a = a.parentElement) {
      const s = getComputedStyle(a)
      if (clips(s)) {
        const ar = a.getBoundingClientRect(), l = ar.left + a.clientLeft, t = ar.top + a.clientTop
        box = { l: Math.max(box.l, l), t: Math.max(box.t, t), r: Math.min(box.r, l + a.clientWidth), b: Math.min(box.b, t + a.clientHeight) }
      }
      fixed = s.position === 'fixed'
    }
    return { l: Math.max(box.l, 0), t: Math.max(box.t, 0), r: Math.min(box.r, W), b: Math.min(box.b, H) }
  }
  const inGrid = (e) => !!e.closest('.recipients-grid [role=gridcell]')
  const ownText = (e) => [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())

  // Texts cut by their own box.
  for (const e of document.body.querySelectorAll('*')) {
    if (!ownText(e) || !shown(e) || inGrid(e) || e.closest('[data-source=server]')) continue
    const s = getComputedStyle(e)
    const cutting = s.overflowX === 'hidden' || s.overflowX === 'clip' || s.textOverflow === 'ellipsis'
    const v = visibleBox(e)
    if (cutting && e.scrollWidth > e.clientWidth + 1 && v.r - v.l > 1 && v.b - v.t > 1)
      faults.push('cut text: ' + name(e) + ' (' + e.scrollWidth + ' px of text in ' + e.clientWidth + ')')
  }
  // Drop-down lists narrower than their chosen item: the same list with that item alone, at its own width.
  for (const e of document.querySelectorAll('select')) {
    if (!shown(e) || e.selectedIndex < 0) continue
    const probe = e.cloneNode(false)
    probe.appendChild(e.options[e.selectedIndex].cloneNode(true))
    probe.removeAttribute('id')
    probe.style.cssText = 'position:absolute;visibility:hidden;width:auto;min-width:0;max-width:none;flex:none;left:0;top:0'
    e.parentElement.appendChild(probe)
    const needed = probe.getBoundingClientRect().width
    probe.remove()
    const width = e.getBoundingClientRect().width
    if (needed > width + 1) faults.push('cut choice: ' + name(e) + ' (' + Math.round(needed) + ' px needed, ' + Math.round(width) + ' px drawn)')
  }

  // Controls that a user can reach with the pointer: shown, and found at the middle of their visible box.
  const CONTROLS = 'button, a[href], input:not([type=hidden]), select, textarea, [role=tab], [role=menuitem], [role=checkbox], [role=radio], [role=switch], [role=option], [role=columnheader]'
  const reachable = []
  for (const e of document.querySelectorAll(CONTROLS)) {
    if (!shown(e)) continue
    const v = visibleBox(e)
    if (v.r - v.l < 2 || v.b - v.t < 2) continue
    const at = document.elementFromPoint((v.l + v.r) / 2, (v.t + v.b) / 2)
    if (at && (at === e || e.contains(at) || (at.control === e))) reachable.push([e, v])
  }
  // A menu, a dialog or a tooltip stands over the page by design: controls are compared within their own layer.
  const layer = (e) => e.closest('[role=menu], [role=dialog], [role=alertdialog], [role=tooltip]')
  for (let i = 0; i < reachable.length; i++)
    for (let j = i + 1; j < reachable.length; j++) {
      const [a, va] = reachable[i], [b, vb] = reachable[j]
      if (a.contains(b) || b.contains(a) || layer(a) !== layer(b)) continue
      const w = Math.min(va.r, vb.r) - Math.max(va.l, vb.l), h = Math.min(va.b, vb.b) - Math.max(va.t, vb.t)
      if (w > 1 && h > 1) faults.push('overlap: ' + name(a) + ' and ' + name(b) + ' (' + Math.round(w) + 'x' + Math.round(h) + ' px)')
    }

  // The grid's headers stand over their columns: each header's edges are those of the cells below it.
  const heads = [...document.querySelectorAll('[role=grid] .gr-head > [role=columnheader]')]
  const cells = [...(document.querySelector('[role=grid] [role=row][data-id]')?.querySelectorAll(':scope > [role=gridcell]') ?? [])]
  heads.forEach((h, i) => {
    const a = h.getBoundingClientRect(), b = cells[i]?.getBoundingClientRect()
    if (b && (Math.abs(a.left - b.left) > 1 || Math.abs(a.right - b.right) > 1))
      faults.push('header not over its column: ' + (name(h) || i) + ' (' + Math.round(a.left) + '–' + Math.round(a.right) + ' over ' + Math.round(b.left) + '–' + Math.round(b.right) + ')')
  })

  // Dialogs, their controls and menu items inside the window, and inside the box that holds them: not past its
  // edge, nor under the scroll bar that the window draws over the right of a box that scrolls. A control below
  // the fold of a box that scrolls is reached by scrolling (the options dialog keeps its fixed size, and its
  // longer tabs scroll).
  for (const box of document.querySelectorAll('[role=dialog], [role=alertdialog], [role=menu]')) {
    if (!shown(box)) continue
    const r = box.getBoundingClientRect()
    if (r.left < -1 || r.top < -1 || r.right > W + 1 || r.bottom > H + 1)
      faults.push('outside the window: ' + name(box).slice(0, 80) + ' (' + [r.left, r.top, r.right, r.bottom].map(Math.round).join(', ') + ' in ' + W + 'x' + H + ')')
    for (const e of box.querySelectorAll('button, select, input:not([type=hidden]), textarea, a[href], [role=menuitem], [role=tab]')) {
      if (!shown(e) || e.closest('[role=dialog], [role=alertdialog], [role=menu]') !== box) continue
      const c = e.getBoundingClientRect()
      let scrolls = false
      for (let a = e.parentElement; a && a !== box.parentElement; a = a.parentElement) {
        const s = getComputedStyle(a)
        if (!clips(s)) continue
        if (/auto|scroll/.test(s.overflowY)) scrolls = true
        const ar = a.getBoundingClientRect(), l = ar.left + a.clientLeft
        const overlaid = a.scrollHeight > a.clientHeight + 1 && /auto|scroll/.test(s.overflowY) &&
          a.offsetWidth - a.clientWidth - a.clientLeft - parseFloat(s.borderRightWidth) < 1
        const right = l + a.clientWidth - (overlaid ? SCROLL_BAR : 0)
        if (c.left < l - 1 || c.right > right + 1) {
          faults.push((overlaid ? 'under the scroll bar: ' : 'past the edge of its box: ') + name(e) + ' (' + Math.round(c.right) + ' px, ' + Math.round(right) + ' at most)')
          break
        }
      }
      if (c.left < -1 || c.right > W + 1 || (!scrolls && (c.top < -1 || c.bottom > H + 1)))
        faults.push('outside the window: ' + name(e))
    }
  }
  return [...new Set(faults)]
}`

const found = new Map()
const visitAt = (size) => async (driver, name) => {
  await painted(driver)
  writeFileSync(join(out, `layout-${LANGUAGE}-${size}-${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'))
  const faults = (await driver.executeScript(`return (${FAULTS})()`)) ?? []
  for (const f of faults) if (!found.has(f)) found.set(f, `${size} ${name}`)
  check(`${size}: the screen "${name}" has no cut text, no overlap and nothing outside the window`, faults.length === 0,
    '\n       ' + faults.join('\n       '))
}

let driver = null
try {
  // One session, the window sized again before each walk: a walk run again finds what the first one added.
  driver = await openCampaign({ server, binary, makeCampaign, work, check })
  for (const [width, height] of SIZES) {
    const size = `${width}x${height}`
    try {
      await driver.manage().window().setRect({ width, height })
      await painted(driver)
      const rect = await driver.manage().window().getRect()
      const inner = await driver.executeScript('return [window.innerWidth, window.innerHeight]')
      check(`the window takes the size ${size}`, rect.width === width && rect.height === height &&
        inner[0] <= width && inner[1] <= height && inner[0] >= width - 40 && inner[1] >= height - 80,
        `${rect.width}x${rect.height}, page ${inner.join('x')}`)
      // From the recipients, with no dialog, menu or backstage left open by the walk before.
      await driver.actions().sendKeys(Key.ESCAPE).perform()
      await walkInterface(driver, { t, visit: visitAt(size), check, legacy })
      await driver.actions().sendKeys(Key.ESCAPE).perform()
      check('the backstage closes', !!(await waitFor(driver, "() => !document.querySelector('.backstage')", 10_000)))
    } catch (e) {
      check(`${size}: the walk runs to its end`, false, e.stack)
    }
  }
} catch (e) {
  check('the window opens the campaign', false, e.stack)
} finally {
  if (driver) await driver.quit().catch(() => {})
  if (found.size) console.log(`Layout faults found (${LANGUAGE}):\n  ${[...found].map(([f, s]) => `${s}: ${f}`).join('\n  ')}`)
  clearTimeout(overall)
  console.log(`${counts.passed} passed, ${counts.failed} failed`)
  process.exit(counts.failed ? 1 : 0)
}
