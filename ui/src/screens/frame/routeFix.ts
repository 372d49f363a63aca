// Where the fix and show actions of checklist points, banners and notifications lead: a step page, an element
// of a step (found and highlighted once drawn), the invalid rows of the list, a dialog or the credit page.
import { accountPageUrl, callOperation, errorText, openExternal } from '../../bridge'
import { defaultViewSpec, emptyFinder, type ResultsFilter } from '../../model/view'
import { applyInfo, snapshot, switchDocumentSnapshot } from '../../state/document'
import { notifyError } from '../../state/notifications'
import { PAGES, type FrameView, type PageId } from './frameView'

/** The step that holds each element a point can show. */
export const SHOW_PAGES: Record<string, PageId> = {
  sender: 'message', strategy: 'message', text: 'message', functions: 'message', shorten: 'message',
  encoding: 'message', vocalization: 'message', filters: 'send', batches: 'send', testSend: 'send',
  import: 'recipients', clean: 'recipients',
}

export const SHOW_TRIES = 40
export const SHOW_EVERY_MS = 50
export const SHOW_MARK_MS = 3_000

/** Brings the element of a show name into view, marks it for a moment and gives the focus to its field. It
 * waits for the element to be drawn (every 50 ms, 40 times at most), then gives up silently. */
export function showElement(name: string, tries = SHOW_TRIES): void {
  const element = document.querySelector<HTMLElement>(`[data-show="${CSS.escape(name)}"]`)
  if (!element) {
    if (tries > 1) setTimeout(() => showElement(name, tries - 1), SHOW_EVERY_MS)
    return
  }
  element.scrollIntoView?.({ block: 'center', behavior: 'smooth' })
  element.classList.remove('show-mark')
  void element.offsetWidth
  element.classList.add('show-mark')
  setTimeout(() => element.classList.remove('show-mark'), SHOW_MARK_MS)
  const field = element.matches('input, select, textarea')
    ? element
    : element.querySelector<HTMLElement>('input, select, textarea')
  field?.focus({ preventScroll: true })
}

/** The recipient list shown on a result of a sending: the search cleared but for that result, the sort kept,
 * the step pages drawn anew, then the Recipients step. */
export function showResultsInList(view: FrameView, results: ResultsFilter): Promise<void> {
  const view0 = snapshot.value?.view ?? defaultViewSpec
  return callOperation('view_set', {
    spec: { ...defaultViewSpec, sortBy: view0.sortBy, sortAsc: view0.sortAsc, finder: { ...emptyFinder, results } },
  }).then(
    (info) => {
      switchDocumentSnapshot(info)
      view.home.value = false
      view.backstage.value = false
      view.page.value = 'recipients'
    },
    (e) => notifyError(errorText(e)),
  )
}

export function createRouteFix(view: FrameView): (fix: string) => void {
  const go = (page: PageId) => {
    view.home.value = false
    view.backstage.value = false
    view.page.value = page
  }
  return (fix: string) => {
    if (fix.startsWith('page:')) {
      const page = fix.slice(5) as PageId
      if (PAGES.includes(page)) go(page)
      return
    }
    if (fix.startsWith('show:')) {
      const name = fix.slice(5)
      const page = SHOW_PAGES[name]
      if (!page) return
      go(page)
      showElement(name)
      return
    }
    switch (fix) {
      case 'message':
        return go('message')
      case 'send':
      case 'test':
        return go('send')
      case 'recipients':
        return go('recipients')
      case 'invalid': {
        const view0 = snapshot.value?.view ?? defaultViewSpec
        callOperation('view_set', {
          spec: { ...defaultViewSpec, sortBy: view0.sortBy, sortAsc: view0.sortAsc, state: 'invalid' },
        })
          .then(applyInfo, (e) => notifyError(errorText(e)))
          .then(() => go('recipients'))
        return
      }
      case 'senders':
        view.open('senders', true)
        return
      case 'credits':
        openExternal(accountPageUrl('credits')).catch((e) => notifyError(errorText(e)))
        return
    }
  }
}
