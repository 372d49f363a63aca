import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { applyInfo, resetDocumentState } from '../../state/document'
import { installFakeNative } from '../../test/fakeNative'
import { docInfo } from '../../test/fixtures'
import { startFrameTimers, type FrameTimers } from './frameTimers'

let timers: FrameTimers | null = null
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve()
}

beforeEach(() => {
  vi.useFakeTimers()
  resetDocumentState()
})
afterEach(() => {
  timers?.stop()
  timers = null
  vi.useRealTimers()
})

function start(operations: Record<string, unknown>) {
  const fake = installFakeNative({
    operations: { lists_status: [], lists_sync: { status: [] }, blocks_refresh: { changed: false }, ...operations } as never,
  })
  timers = startFrameTimers('T1@api')
  return fake
}

const count = (fake: { operations: { cmd: string }[] }, name: string) => fake.operations.filter((o) => o.cmd === name).length

describe('the account refreshes', () => {
  it('after a sending: a credit change seen at the first refresh skips those at 5, 15 and 45 s', async () => {
    const fake = start({ api_user: (_a: unknown, n: number) => ({ Credits: n === 0 ? 100 : 90, Rates: [] }) })
    await flush()
    expect(count(fake, 'api_user')).toBe(1)
    timers!.refreshAccountAfterSend()
    await vi.advanceTimersByTimeAsync(0)
    expect(timers!.account.value?.Credits).toBe(90)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(count(fake, 'api_user')).toBe(2)
  })

  it('after a sending with an unchanged credit: all four, then every 5 minutes; a failure keeps the last account', async () => {
    const fake = start({
      api_user: (_a: unknown, n: number) => (n === 6 ? new Error('Session expirée.') : { Credits: 100, Rates: [] }),
    })
    await flush()
    timers!.refreshAccountAfterSend()
    await vi.advanceTimersByTimeAsync(45_000)
    expect(count(fake, 'api_user')).toBe(5)
    await vi.advanceTimersByTimeAsync(300_000 - 45_000)
    expect(count(fake, 'api_user')).toBe(6)
    window.dispatchEvent(new Event('focus'))
    await flush()
    expect(timers!.accountError.value).toBe('Session expirée.')
    expect(timers!.account.value?.Credits).toBe(100)
  })
})

describe('the steps digest', () => {
  it('is asked 600 ms after the newest snapshot only, and forgotten on failure', async () => {
    const fake = start({ api_user: { Credits: 1, Rates: [] }, steps: (_a: unknown, n: number) => (n === 0 ? { n: 0 } : new Error('x')) })
    applyInfo(docInfo())
    await vi.advanceTimersByTimeAsync(500)
    applyInfo(docInfo({ dirty: true }))
    await vi.advanceTimersByTimeAsync(500)
    expect(count(fake, 'steps')).toBe(0)
    await vi.advanceTimersByTimeAsync(100)
    expect(count(fake, 'steps')).toBe(1)
    expect(timers!.steps.value).toEqual({ n: 0 })
    applyInfo(docInfo())
    await vi.advanceTimersByTimeAsync(600)
    expect(timers!.steps.value).toBeNull()
  })

  it('after a campaign switch: the old digest goes at once, a late answer for it is dropped, the new one comes', async () => {
    let answerOld: (v: unknown) => void = () => {}
    const fake = start({
      api_user: { Credits: 1, Rates: [] },
      steps: (_a: unknown, n: number) => (n === 0 ? { n: 'A' } : n === 1 ? new Promise((r) => (answerOld = r)) : { n: 'B' }),
    })
    applyInfo(docInfo())
    await vi.advanceTimersByTimeAsync(600)
    expect(timers!.steps.value).toEqual({ n: 'A' })
    applyInfo(docInfo({ dirty: true }))
    await vi.advanceTimersByTimeAsync(600)
    // The switch: a new snapshot, then the digest cleared.
    applyInfo(docInfo({ fileName: 'Autre.plumet' }))
    timers!.clearSteps()
    expect(timers!.steps.value).toBeNull()
    answerOld({ n: 'old' })
    await flush()
    expect(timers!.steps.value).toBeNull()
    await vi.advanceTimersByTimeAsync(600)
    expect(count(fake, 'steps')).toBe(3)
    expect(timers!.steps.value).toEqual({ n: 'B' })
  })
})

describe('the block lists', () => {
  it('mark every entry with the error of a failed sync, and apply the lists after it', async () => {
    const fake = start({
      api_user: { Credits: 1, Rates: [] },
      lists_status: [{ kind: 'blacklist', error: null }, { kind: 'bouncelist', error: null }],
      lists_sync: new Error('Web API injoignable.'),
    })
    await vi.advanceTimersByTimeAsync(0)
    expect(timers!.blockLists.value).toEqual([
      { kind: 'blacklist', error: 'Web API injoignable.' },
      { kind: 'bouncelist', error: 'Web API injoignable.' },
    ])
    expect(count(fake, 'blocks_refresh')).toBe(1)
    await vi.advanceTimersByTimeAsync(900_000)
    expect(fake.operations.filter((o) => o.cmd === 'lists_sync').map((o) => o.args)).toEqual([
      { account: 'T1@api', force: false },
      { account: 'T1@api', force: false },
    ])
  })
})
