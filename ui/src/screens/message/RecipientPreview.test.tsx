import { act, fireEvent, render, screen, waitFor } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { describe, expect, it } from 'vitest'
import type { MessagePreview, SmsAnalysis } from '../../model/message'
import { installFakeNative, type Args } from '../../test/fakeNative'
import { RecipientPreview } from './RecipientPreview'

const analysis = (parts = 1): SmsAnalysis => ({
  encoding: 'gsm', chars: 12, parts, perSms: 160, perPart: 153, substitutions: [], nonGsm: [], recommendAuto: false,
  remaining: 148, lastPart: 12, gsmParts: null,
})

/** Five recipients; the second typed in national form, the third blacklisted with a field no column fills. */
function recipient(index: number): MessagePreview {
  const i = Math.min(Math.max(index, 0), 4)
  return {
    index: i, total: 5, rowId: 100 + i, phone: i === 1 ? '06 12 34 56 78' : `+33 6 12 34 56 7${i}`,
    msisdn: i === 1 ? '33612345678' : `3361234567${i}`, country: 'FR', state: i === 2 ? 'blacklist' : 'ok',
    sender: i === 3 ? '' : 'ATELIER', text: `Bonjour n°${i + 1}`, analysis: analysis(i === 4 ? 9 : 1), unknown: i === 2 ? ['Ville'] : [],
  }
}

function open(start = 0, answer: (a: Args, n: number) => unknown = (a) => recipient(Number(a.index))) {
  const fake = installFakeNative({ operations: { message_preview: answer } })
  let closed = 0
  render(<RecipientPreview on={start} onClose={() => closed++} />)
  return { fake, closed: () => closed }
}

const asked = (fake: ReturnType<typeof installFakeNative>) => fake.operations.map((o) => o.args.index)
const position = () => screen.getByRole('textbox', { name: 'Numéro du destinataire' }) as HTMLInputElement
const body = () => document.querySelector('.dialog-body')!.textContent

describe('the recipient preview', () => {
  it('shows the message of the recipient, its number as typed when it differs, and its sender', async () => {
    open(1)
    await waitFor(() => expect(position().value).toBe('2'))
    expect(body()).toContain('+33 6 12 34 56 78 (saisi : 06 12 34 56 78)')
    expect(body()).toContain('ATELIER')
    expect(document.querySelector('.sms-bubble')!.textContent).toBe('Bonjour n°2')
    expect(document.querySelector('.preview-counter')!.textContent).toBe('12 caractères · 1 SMS · Encodage GSM')
    await userEvent.click(screen.getByRole('button', { name: 'Précédent' }))
    await waitFor(() => expect(position().value).toBe('1'))
    expect(body()).not.toContain('saisi')
  })

  it('says why a recipient will not receive the campaign, the fields left as written, the short number and a too long text', async () => {
    open(2)
    await waitFor(() => expect(body()).toContain('Ce destinataire ne recevra pas la campagne : STOP.'))
    expect(body()).toContain('Champs sans colonne, laissés tels quels : {{Ville}}.')
    await userEvent.click(screen.getByRole('button', { name: 'Suivant' }))
    await waitFor(() => expect(body()).toContain('Numéro court'))
    await userEvent.click(screen.getByRole('button', { name: 'Dernier destinataire' }))
    await waitFor(() => expect(document.querySelector('.preview-counter')!.textContent).toContain('Trop long : 8 SMS au plus.'))
    expect(document.querySelector('.preview-counter')!.classList.contains('preview-over')).toBe(true)
    expect((screen.getByRole('button', { name: 'Suivant' }) as HTMLButtonElement).disabled).toBe(true)
  })

  it.each<[string, string, number]>([
    ['0 loads the first recipient', '0', 0],
    ['a number above the total loads the last one', '99', 4],
    ['only the digits typed count', 'n°3', 2],
  ])('in the position field, %s', async (_case, typed, index) => {
    const { fake } = open(1)
    await waitFor(() => expect(position().value).toBe('2'))
    await userEvent.clear(position())
    await userEvent.type(position(), `${typed}{Enter}`)
    await waitFor(() => expect(asked(fake).at(-1)).toBe(index))
    await waitFor(() => expect(position().value).toBe(String(index + 1)))
  })

  it('moves with the arrow keys outside the position field only', async () => {
    const { fake } = open(1)
    await waitFor(() => expect(position().value).toBe('2'))
    position().focus()
    fireEvent.keyDown(position(), { key: 'ArrowRight' })
    position().blur()
    fireEvent.keyDown(document.body, { key: 'ArrowRight' })
    await waitFor(() => expect(position().value).toBe('3'))
    fireEvent.keyDown(document.body, { key: 'ArrowLeft' })
    await waitFor(() => expect(position().value).toBe('2'))
    expect(asked(fake)).toEqual([1, 2, 1])
  })

  it('shows only the answer to the last position asked, and keeps the recipient shown when one fails', async () => {
    const held: Array<() => void> = []
    open(0, (a, n) => (n === 0 ? recipient(0) : n === 3 ? new Error('Campagne fermée.') : new Promise((r) => held.push(() => r(recipient(Number(a.index)))))))
    await waitFor(() => expect(position().value).toBe('1'))
    await userEvent.click(screen.getByRole('button', { name: 'Suivant' }))
    await userEvent.click(screen.getByRole('button', { name: 'Dernier destinataire' }))
    await act(async () => held[1]())
    await waitFor(() => expect(position().value).toBe('5'))
    await act(async () => held[0]())
    await act(() => new Promise((r) => setTimeout(r, 30)))
    expect(position().value).toBe('5')
    await userEvent.click(screen.getByRole('button', { name: 'Premier destinataire' }))
    expect((await screen.findByRole('alert')).textContent).toBe('Campagne fermée.')
    expect(document.querySelector('.sms-bubble')!.textContent).toBe('Bonjour n°5')
  })

  it('says when the shown list is empty, and closes on Escape', async () => {
    const { closed } = open(0, () => null)
    expect(await screen.findByText('Aucun destinataire dans la liste affichée.')).toBeTruthy()
    await userEvent.keyboard('{Escape}')
    expect(closed()).toBe(1)
  })
})
