// The frame's background work: the account (at show, every 5 minutes, at each window focus, and the series
// after a sending), the block lists (at show and every 15 minutes) and the steps digest (600 ms after each new
// snapshot, a newer one cancelling the pending call and dropping a late answer). stop() removes every timer and
// listener.
import { effect, signal, type Signal } from '@preact/signals'
import { callOperation, errorText } from '../../bridge'
import type { AccountUser } from '../../model/account'
import type { BlocklistStatus } from '../../model/blockLists'
import { applyInfo, snapshotVersion } from '../../state/document'

export const ACCOUNT_EVERY_MS = 300_000
export const BLOCK_LISTS_EVERY_MS = 900_000
export const STEPS_DELAY_MS = 600
export const AFTER_SEND_MS = [0, 5_000, 15_000, 45_000]

export interface FrameTimers {
  account: ReturnType<typeof signal<AccountUser | null>>
  accountError: ReturnType<typeof signal<string | null>>
  blockLists: Signal<BlocklistStatus[] | null>
  steps: ReturnType<typeof signal<unknown>>
  refreshAccount(): Promise<void>
  refreshAccountAfterSend(): void
  syncBlockLists(force: boolean): Promise<void>
  applyBlockLists(): Promise<void>
  /** Forgets the digest (a campaign switch). */
  clearSteps(): void
  stop(): void
}

export function startFrameTimers(accountKey: string): FrameTimers {
  const account = signal<AccountUser | null>(null)
  const accountError = signal<string | null>(null)
  const blockLists = signal<BlocklistStatus[] | null>(null)
  const steps = signal<unknown>(null)
  const timers = new Set<ReturnType<typeof setTimeout>>()
  let stopped = false
  let afterSend: Array<ReturnType<typeof setTimeout>> = []

  const later = (ms: number, run: () => void) => {
    const t = setTimeout(() => {
      timers.delete(t)
      if (!stopped) run()
    }, ms)
    timers.add(t)
    return t
  }

  async function refreshAccount(): Promise<void> {
    try {
      const user = await callOperation('api_user')
      if (stopped) return
      account.value = user
      accountError.value = null
    } catch (e) {
      if (!stopped) accountError.value = errorText(e)
    }
  }

  function refreshAccountAfterSend(): void {
    for (const t of afterSend) {
      clearTimeout(t)
      timers.delete(t)
    }
    const startCredits = account.value?.Credits
    afterSend = AFTER_SEND_MS.map((ms, i) =>
      later(ms, () => {
        if (i > 0 && account.value?.Credits !== startCredits) return
        refreshAccount()
      }),
    )
  }

  async function applyBlockLists(): Promise<void> {
    try {
      const answer = (await callOperation('blocks_refresh', { account: accountKey })) as { changed?: boolean; info?: never }
      if (!stopped && answer?.changed && answer.info) applyInfo(answer.info)
    } catch {
      // background work: ignored
    }
  }

  async function syncBlockLists(force: boolean): Promise<void> {
    try {
      const answer = await callOperation('lists_sync', { account: accountKey, force })
      if (!stopped && answer?.status) blockLists.value = answer.status
    } catch (e) {
      const text = errorText(e)
      if (!stopped && blockLists.value) blockLists.value = blockLists.value.map((s) => ({ ...s, error: text }))
    }
    if (!stopped) await applyBlockLists()
  }

  let stepsTimer: ReturnType<typeof setTimeout> | undefined
  let stepsAsked = 0
  // Each request drops the answers of the earlier ones.
  const askSteps = () => {
    clearTimeout(stepsTimer)
    const ask = ++stepsAsked
    stepsTimer = later(STEPS_DELAY_MS, () => {
      callOperation('steps').then(
        (d) => ask === stepsAsked && !stopped && (steps.value = d),
        () => ask === stepsAsked && !stopped && (steps.value = null),
      )
    })
  }
  // A campaign switch forgets the digest of the campaign left, and asks again for the new one.
  const clearSteps = () => {
    steps.value = null
    askSteps()
  }
  const stopDigest = effect(() => {
    if (snapshotVersion.value === 0) return
    askSteps()
  })

  const onFocus = () => refreshAccount()
  window.addEventListener('focus', onFocus)
  const accountEvery = setInterval(refreshAccount, ACCOUNT_EVERY_MS)
  const listsEvery = setInterval(() => syncBlockLists(false), BLOCK_LISTS_EVERY_MS)
  refreshAccount()
  callOperation('lists_status', { account: accountKey }).then(
    (s) => !stopped && Array.isArray(s) && (blockLists.value = s),
    () => {},
  ).finally(() => syncBlockLists(false))

  return {
    account, accountError, blockLists, steps, refreshAccount, refreshAccountAfterSend, syncBlockLists,
    applyBlockLists, clearSteps,
    stop() {
      stopped = true
      stopDigest()
      clearTimeout(stepsTimer)
      for (const t of timers) clearTimeout(t)
      timers.clear()
      clearInterval(accountEvery)
      clearInterval(listsEvery)
      window.removeEventListener('focus', onFocus)
    },
  }
}
