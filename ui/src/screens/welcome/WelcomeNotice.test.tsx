import { fireEvent, render, screen, waitFor } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { expect, it, vi } from 'vitest'
import { installFakeNative } from '../../test/fakeNative'
import { WelcomeNotice } from './WelcomeNotice'

function show(dismiss: unknown = true, withOpen = true) {
  const fake = installFakeNative({ operations: { legacy_notice_dismiss: dismiss as never } })
  const order: string[] = []
  const props = {
    onClose: vi.fn(() => order.push('close')),
    openOld: withOpen ? vi.fn(() => order.push('open')) : undefined,
    onDismissError: vi.fn(),
    openLink: vi.fn(),
  }
  render(<WelcomeNotice {...props} />)
  return { fake, props, order }
}

it.each([
  ['the close button', () => userEvent.click(screen.getByRole('button', { name: 'Fermer' }))],
  ['Escape', async () => fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' })],
  ['"C\'est noté"', () => userEvent.click(screen.getByRole('button', { name: "C'est noté" }))],
])('closes by %s without recording anything while the box is not ticked', async (_how, close) => {
  const { fake, props } = show()
  expect(document.activeElement?.textContent).toBe("C'est noté")
  await close()
  await waitFor(() => expect(props.onClose).toHaveBeenCalledOnce())
  expect(fake.operations).toEqual([])
})

it('records the ticked box first, then closes, then lets the user choose an old campaign', async () => {
  const { fake, order } = show()
  await userEvent.click(screen.getByRole('checkbox', { name: 'Ne plus afficher ce message' }))
  await userEvent.click(screen.getByRole('button', { name: 'Ouvrir une ancienne campagne…' }))
  await waitFor(() => expect(order).toEqual(['close', 'open']))
  expect(fake.operations.map((o) => o.cmd)).toEqual(['legacy_notice_dismiss'])
})

it('closes even when the box cannot be recorded, and says so where it is asked to', async () => {
  const { props } = show(new Error('Écriture impossible.'), false)
  expect(screen.queryByRole('button', { name: 'Ouvrir une ancienne campagne…' })).toBeNull()
  await userEvent.click(screen.getByRole('checkbox'))
  await userEvent.click(screen.getByRole('button', { name: "C'est noté" }))
  await waitFor(() => expect(props.onClose).toHaveBeenCalledOnce())
  expect(props.onDismissError).toHaveBeenCalledWith('Écriture impossible.')
})

it('opens the support telephone and mail links through the opener', async () => {
  const { props } = show()
  await userEvent.click(screen.getByRole('link', { name: '+33 1 00 00 00 00' }))
  await userEvent.click(screen.getByRole('link', { name: 'support@corvane.example' }))
  expect(props.openLink.mock.calls).toEqual([['tel:+33100000000'], ['mailto:support@corvane.example?subject=Plumet%20Desktop']])
})
