import { render, screen, waitFor } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { expect, it } from 'vitest'
import { Menu } from './Menu'

it('moves with the arrow keys, skips disabled items, runs with Enter and closes with Escape', async () => {
  const ran: string[] = []
  const item = (id: string, disabled = false) => ({ id, label: id, disabled, onSelect: () => ran.push(id) })
  render(<Menu label="Compte" button="…" items={[item('Profil'), item('Crédit', true), item('Quitter')]} />)
  const trigger = screen.getByRole('button', { name: 'Compte' })
  await userEvent.click(trigger)
  await waitFor(() => expect(document.activeElement?.textContent).toBe('Profil'))
  await userEvent.keyboard('{ArrowDown}')
  expect(document.activeElement?.textContent).toBe('Quitter')
  await userEvent.keyboard('{ArrowDown}')
  expect(document.activeElement?.textContent).toBe('Profil')
  await userEvent.keyboard('{ArrowUp}{Enter}')
  expect(ran).toEqual(['Quitter'])
  expect(screen.queryByRole('menu')).toBeNull()
  expect(document.activeElement).toBe(trigger)

  await userEvent.keyboard('{ArrowDown}')
  await screen.findByRole('menu')
  await userEvent.keyboard('{Escape}')
  expect(screen.queryByRole('menu')).toBeNull()
  expect(document.activeElement).toBe(trigger)
  expect(ran).toEqual(['Quitter'])
})
