import { fireEvent, render, screen, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { beforeEach, describe, expect, it } from 'vitest'
import { applyInfo, resetDocumentState } from '../../state/document'
import { attachNotes, notes, notify, notifyError, setCampaignSource, unreadCount } from '../../state/notifications'
import { docInfo } from '../../test/fixtures'
import { NotificationsPanel } from './NotificationsPanel'

const bell = () => screen.getByRole('button', { name: 'Notifications' })

beforeEach(() => {
  localStorage.clear()
  resetDocumentState()
  attachNotes('T1')
})

describe('the bell', () => {
  it.each([
    [1, '1'],
    [99, '99'],
    [100, '99+'],
  ])('shows %i unread as %s, and drops to nothing once the panel is opened', async (n, shown) => {
    for (let i = 0; i < n; i++) notifyError(`e${i}`)
    render(<NotificationsPanel onFix={() => {}} />)
    expect(bell().textContent).toBe(shown)
    await userEvent.click(bell())
    expect(bell().textContent).toBe('')
    expect(unreadCount.value).toBe(0)
  })

  it('does not count a short information message', () => {
    notify('Copié.')
    render(<NotificationsPanel onFix={() => {}} />)
    expect(bell().textContent).toBe('')
  })
})

describe('the panel', () => {
  it('says so when empty, and "Tout effacer" empties the list', async () => {
    render(<NotificationsPanel onFix={() => {}} />)
    await userEvent.click(bell())
    expect(screen.getByText(/^Aucune notification pour l'instant/)).toBeTruthy()
    expect(screen.queryByRole('button', { name: 'Tout effacer' })).toBeNull()
    notify('Un')
    notifyError('Deux')
    expect(await screen.findByText('Deux')).toBeTruthy()
    await userEvent.click(screen.getByRole('button', { name: 'Tout effacer' }))
    expect(notes.value).toEqual([])
    expect(localStorage.getItem('plumet.notes.T1')).toBe('[]')
  })

  it('shows the campaign of each notification, and its action only while that campaign is open', async () => {
    setCampaignSource(() => 'A.plumet')
    notify('Import de A', true, { action: { label: 'Voir les 2 numéros invalides', fix: 'invalid' } })
    setCampaignSource(() => null)
    notify('Sans campagne', true, { action: { label: 'Ouvrir', fix: 'open' } })
    const fixes: string[] = []
    const stop = () => setCampaignSource(() => null)
    applyInfo(docInfo({ fileName: 'B.plumet' }))
    const { rerender } = render(<NotificationsPanel onFix={(f) => fixes.push(f)} />)
    await userEvent.click(bell())
    const region = screen.getByRole('region', { name: 'Notifications' })
    expect(within(region).getByText(/ · A\.plumet$/)).toBeTruthy()
    expect(within(region).queryByRole('button', { name: 'Voir les 2 numéros invalides' })).toBeNull()
    expect(within(region).getByRole('button', { name: 'Ouvrir' })).toBeTruthy()

    applyInfo(docInfo({ fileName: 'A.plumet' }))
    rerender(<NotificationsPanel onFix={(f) => fixes.push(f)} />)
    await userEvent.click(await screen.findByRole('button', { name: 'Voir les 2 numéros invalides' }))
    expect(fixes).toEqual(['invalid'])
    expect(screen.queryByRole('region')).toBeNull()
    stop()
  })

  it('closes with Escape and with a click outside it', async () => {
    render(
      <div>
        <p>dehors</p>
        <NotificationsPanel onFix={() => {}} />
      </div>,
    )
    await userEvent.click(bell())
    await userEvent.click(screen.getByRole('button', { name: 'Fermer' }))
    expect(screen.queryByRole('region')).toBeNull()
    // Escape right after the click, the focus still on the bell, and from inside the panel.
    await userEvent.click(bell())
    await userEvent.keyboard('{Escape}')
    expect(screen.queryByRole('region')).toBeNull()
    await userEvent.click(bell())
    fireEvent.keyDown(screen.getByRole('button', { name: 'Fermer' }), { key: 'Escape' })
    expect(screen.queryByRole('region')).toBeNull()
    await userEvent.click(bell())
    await userEvent.click(screen.getByText('dehors'))
    expect(screen.queryByRole('region')).toBeNull()
  })
})
