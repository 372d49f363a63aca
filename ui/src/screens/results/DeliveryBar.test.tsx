import { render } from '@testing-library/preact'
import { describe, expect, it } from 'vitest'
import { setLanguage } from '../../i18n'
import type { ResultsSummary } from '../../model/results'
import { DeliveryBar } from './DeliveryBar'

const counts = (sent: number, delivered: number, pending: number, failed: number, unknown: number): ResultsSummary => ({
  sent, delivered, pending, failed, unknown, replies: 0, repliers: 0, cost: 0,
})
/** A French share: a no-break space before the sign. */
const p = (n: string) => `${n}\u00a0%`

function drawn(c: ResultsSummary) {
  const { container } = render(<DeliveryBar counts={c} />)
  const bar = container.querySelector('.delivery-bar') as HTMLElement
  return {
    segments: [...bar.querySelectorAll<HTMLElement>('[data-state]')].map((s) => [s.dataset.state, s.style.width]),
    bold: bar.querySelector('strong')!.textContent,
    spoken: bar.querySelector('.visually-hidden')!.textContent,
    tooltip: bar.title,
    hidden: [...bar.children].filter((e) => e.getAttribute('aria-hidden') === 'true').length,
  }
}

describe('the delivery bar', () => {
  it.each([
    {
      name: 'a segment a state, as wide as its share',
      counts: counts(4, 2, 1, 1, 0),
      segments: [['delivered', '50%'], ['pending', '25%'], ['failed', '25%']],
      bold: p('50'),
      spoken: `Remis ${p('50')}, En attente ${p('25')}, Échec ${p('25')}, Inconnu ${p('0')}`,
      tooltip: `Remis ${p('50')}, échecs ${p('25')}`,
    },
    {
      name: 'nothing sent: an empty bar and shares of 0',
      counts: counts(0, 0, 0, 0, 0),
      segments: [],
      bold: p('0'),
      spoken: `Remis ${p('0')}, En attente ${p('0')}, Échec ${p('0')}, Inconnu ${p('0')}`,
      tooltip: `Remis ${p('0')}, échecs ${p('0')}`,
    },
    {
      name: 'shares with one decimal at most, numbers without a status drawing nothing',
      counts: counts(3, 2, 0, 0, 0),
      segments: [['delivered', `${(2 / 3) * 100}%`]],
      bold: p('66,7'),
      spoken: `Remis ${p('66,7')}, En attente ${p('0')}, Échec ${p('0')}, Inconnu ${p('0')}`,
      tooltip: `Remis ${p('66,7')}, échecs ${p('0')}`,
    },
    {
      name: 'counts without numbers sent still drawn against one',
      counts: counts(0, 0, 0, 0, 1),
      segments: [['unknown', '100%']],
      bold: p('0'),
      spoken: `Remis ${p('0')}, En attente ${p('0')}, Échec ${p('0')}, Inconnu ${p('0')}`,
      tooltip: `Remis ${p('0')}, échecs ${p('0')}`,
    },
  ])('$name', ({ counts: c, segments, bold, spoken, tooltip }) => {
    const bar = drawn(c)
    expect(bar).toEqual({ segments, bold, spoken, tooltip, hidden: 2 })
  })

  it('speaks its shares in the interface language', () => {
    setLanguage('en')
    try {
      expect(drawn(counts(4, 1, 0, 3, 0)).spoken).toBe('Delivered 25%, Pending 0%, Failed 75%, Unknown 0%')
    } finally {
      setLanguage('fr')
    }
  })
})
