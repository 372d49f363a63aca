import { render, screen, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { describe, expect, it, vi } from 'vitest'
import { docInfo } from '../../test/fixtures'
import { bannerPoints, fixLeadsToShowStep } from './bannerPoints'
import { StepBanner } from './StepBanner'
import type { StepPoint, StepsDigest } from './stepBadges'

const point = (fields: Partial<StepPoint>): StepPoint => ({
  step: 'message', id: 'p', status: 'warn', summary: 'Un point', fix: null, show: null, ...fields,
})
const counts = (total: number) => ({ total, ok: total, invalid: 0, duplicate: 0, blacklist: 0, bouncelist: 0, filtered: 0 })
const info = (total: number, text = 'Bonjour') =>
  docInfo({ counts: counts(total), message: { ...docInfo().message, text } })
const digest = (points: StepPoint[], fields: Partial<StepsDigest> = {}): StepsDigest => ({
  total: 3, points, selected: 3, lastSent: null, nextScheduled: null, upcoming: 0, ...fields,
})

describe('the points of a banner', () => {
  const points = [
    point({ id: 'encoding' }),
    point({ id: 'length', status: 'error' }),
    point({ id: 'length', status: 'warn' }),
    point({ id: 'optout' }),
    point({ id: 'dups', step: 'recipients' }),
  ]
  it.each<[string, Parameters<typeof bannerPoints>, string[]]>([
    ['the message page leaves out the encoding and a length error', ['message', info(3), digest(points)], ['length', 'optout']],
    ['the recipients page keeps its own', ['recipients', info(3), digest(points)], ['dups']],
    ['a digest made for another list size shows none', ['recipients', info(4), digest(points)], []],
    ['a blank message shows none on the message page', ['message', info(3, ' '), digest(points)], []],
    ['an empty list shows none on the recipients page', ['recipients', info(0), digest(points, { total: 0 })], []],
    ['a sent campaign with nobody left shows none', ['message', info(3), digest(points, { selected: 0, lastSent: '2026-01-01' })], []],
    ['no digest shows none', ['message', info(3), null], []],
  ])('%s', (_case, args, ids) => {
    expect(bannerPoints(...args).map((p) => p.id)).toEqual(ids)
  })

  it.each([
    ['message', 'text', true],
    ['test', 'testSend', true],
    ['send', 'testSend', true],
    ['senders', 'sender', false],
    ['message', null, false],
  ])('a fix %s with the show %s leads to the same step: %s', (fix, show, same) => {
    expect(fixLeadsToShowStep(fix, show)).toBe(same)
  })
})

describe('the banner', () => {
  it('shows the first point, then all, with only the buttons that lead somewhere else', async () => {
    const onFix = vi.fn()
    render(
      <StepBanner
        points={[
          point({ id: 'a', status: 'error', summary: 'Texte vide', fix: 'message', show: 'text' }),
          point({ id: 'b', summary: 'Expéditeur en attente', fix: 'senders', show: 'sender' }),
          point({ id: 'c', summary: 'Pas de test', fix: 'send' }),
        ]}
        selfFixes={['send', 'test']}
        onFix={onFix}
        onHide={() => {}}
      />,
    )
    const banner = screen.getByRole('status')
    expect(banner.className).toContain('step-banner-error')
    expect(within(banner).queryByText('Expéditeur en attente')).toBeNull()
    expect(within(banner).getAllByRole('button').map((b) => b.textContent)).toEqual(['Montre-moi', '+ 2 autres points', ''])
    await userEvent.click(within(banner).getByRole('button', { name: '+ 2 autres points' }))
    const sender = within(banner).getByText('Expéditeur en attente').parentElement!
    await userEvent.click(within(sender).getByRole('button', { name: 'Gérer mes expéditeurs' }))
    await userEvent.click(within(sender).getByRole('button', { name: 'Montre-moi' }))
    expect(within(within(banner).getByText('Pas de test').parentElement!).queryByRole('button')).toBeNull()
    expect(onFix.mock.calls).toEqual([['senders'], ['show:sender']])
    expect(within(banner).getByRole('button', { name: 'Réduire' })).toBeTruthy()
  })
})
