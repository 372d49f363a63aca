import { act, fireEvent, render, screen, waitFor } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { describe, expect, it } from 'vitest'
import { ask, askText, confirmCount, confirmDanger, promptText } from '../state/questions'
import { QuestionHost } from './QuestionHost'

const question = (title: string) => ({
  title,
  text: `Texte de ${title}`,
  buttons: [
    { id: 'yes', label: 'Oui', primary: true },
    { id: 'no', label: 'Non' },
  ],
})

describe('ask', () => {
  it('answers "cancel" at once without a host', async () => {
    expect(await ask(question('Seule'))).toBe('cancel')
    expect(await promptText('T', 'Nom', 'x')).toBeNull()
    expect(await confirmCount({ title: 'T', text: '', label: 'n', count: 3, action: 'Go' })).toBe(false)
  })

  it('shows two questions one after the other, in call order', async () => {
    render(<QuestionHost />)
    const first = ask(question('Première'))
    const second = ask(question('Seconde'))
    await screen.findByRole('alertdialog', { name: 'Première' })
    expect(screen.queryByText('Seconde')).toBeNull()
    await userEvent.click(screen.getByRole('button', { name: 'Non' }))
    expect(await first).toBe('no')
    await screen.findByRole('alertdialog', { name: 'Seconde' })
    await userEvent.keyboard('{Escape}')
    expect(await second).toBe('cancel')
    expect(screen.queryByRole('alertdialog')).toBeNull()
  })

  it.each([
    ['the named button', { focus: 'b' }, [{ id: 'a', label: 'A', primary: true }, { id: 'b', label: 'B' }], 'B'],
    ['the last button when one is dangerous', {}, [{ id: 'a', label: 'A', danger: true }, { id: 'b', label: 'B' }, { id: 'c', label: 'C' }], 'C'],
    ['the primary button', {}, [{ id: 'a', label: 'A' }, { id: 'b', label: 'B', primary: true }], 'B'],
    ['the first button', {}, [{ id: 'a', label: 'A' }, { id: 'b', label: 'B' }], 'A'],
  ])('puts the focus first on %s', async (_what, extra, buttons, focused) => {
    render(<QuestionHost />)
    const answer = ask({ title: 'Q', text: 't', buttons, ...extra })
    await screen.findByRole('alertdialog')
    await waitFor(() => expect(document.activeElement?.textContent).toBe(focused))
    await userEvent.keyboard('{Enter}')
    expect(await answer).toBe(buttons.find((b) => b.label === focused)!.id)
  })

  it('keeps its text line breaks and notice, and a backdrop click leaves it open', async () => {
    render(<QuestionHost />)
    const answer = ask({ ...question('Q'), text: 'ligne 1\nligne 2', notice: 'Attention' })
    const dialog = await screen.findByRole('alertdialog')
    expect(dialog.querySelector('.question-text')!.textContent).toBe('ligne 1\nligne 2')
    expect(screen.getByText('Attention')).toBeTruthy()
    fireEvent.mouseDown(dialog.parentElement!)
    expect(screen.getByRole('alertdialog')).toBeTruthy()
    await userEvent.click(screen.getByRole('button', { name: 'Oui' }))
    expect(await answer).toBe('yes')
  })

  it('keeps Tab inside the dialog and gives the focus back where it was', async () => {
    render(
      <>
        <button type="button">Avant</button>
        <QuestionHost />
      </>,
    )
    const before = screen.getByRole('button', { name: 'Avant' })
    before.focus()
    const answer = ask(question('Q'))
    await screen.findByRole('alertdialog')
    await userEvent.tab()
    await userEvent.tab()
    await userEvent.tab()
    expect(screen.getByRole('alertdialog').contains(document.activeElement)).toBe(true)
    await userEvent.keyboard('{Escape}')
    expect(await answer).toBe('cancel')
    await waitFor(() => expect(document.activeElement).toBe(before))
  })

  it('in a dangerous confirmation, Enter right away answers no', async () => {
    render(<QuestionHost />)
    const answer = confirmDanger('Supprimer ?', 'Définitivement.', 'Supprimer')
    await screen.findByRole('alertdialog', { name: 'Supprimer ?' })
    await waitFor(() => expect(document.activeElement?.textContent).toBe('Annuler'))
    await userEvent.keyboard('{Enter}')
    expect(await answer).toBe(false)
  })

  it('Escape answers the question only: a listener of the page does not see it', async () => {
    let seen = 0
    const count = (e: KeyboardEvent) => e.key === 'Escape' && seen++
    window.addEventListener('keydown', count)
    render(<QuestionHost />)
    const answer = ask(question('Q'))
    await screen.findByRole('alertdialog')
    await userEvent.keyboard('{Escape}')
    expect(await answer).toBe('cancel')
    window.removeEventListener('keydown', count)
    expect(seen).toBe(0)
  })
})

describe('promptText', () => {
  it('disables "Valider" and Enter while blank, answers the trimmed text, and null on Escape', async () => {
    render(<QuestionHost />)
    const answer = promptText('Renommer', 'Nom', '  ')
    const field = await screen.findByLabelText('Nom')
    const ok = screen.getByRole('button', { name: 'Valider' }) as HTMLButtonElement
    expect(ok.disabled).toBe(true)
    await userEvent.type(field, '{Enter}')
    expect(screen.getByRole('dialog')).toBeTruthy()
    await userEvent.type(field, ' Liste A {Enter}')
    expect(await answer).toBe('Liste A')

    const cancelled = promptText('Renommer', 'Nom', 'B')
    await screen.findByLabelText('Nom')
    await userEvent.keyboard('{Escape}')
    expect(await cancelled).toBeNull()
  })

  it('shows a failed submission under the field, keeps the dialog, and clears it at the next keystroke', async () => {
    render(<QuestionHost />)
    const tried: string[] = []
    const answer = askText({
      title: 'Nouvelle colonne',
      label: 'Nom',
      initial: 'Ville',
      action: 'Ajouter',
      submit: async (t) => (tried.push(t), tried.length === 1 ? 'La colonne « Ville » existe déjà.' : null),
    })
    await userEvent.click(await screen.findByRole('button', { name: 'Ajouter' }))
    expect((await screen.findByRole('alert')).textContent).toBe('La colonne « Ville » existe déjà.')
    await userEvent.type(screen.getByLabelText('Nom'), '2')
    expect(screen.queryByRole('alert')).toBeNull()
    await userEvent.keyboard('{Enter}')
    expect(await answer).toBe('Ville2')
    expect(tried).toEqual(['Ville', 'Ville2'])
  })
})

describe('confirmCount', () => {
  it.each([
    ['12 345', true],
    ['12\u00a0345', true],
    ['12\u202f345', true],
    ['12.345', true],
    ['12,345', true],
    ["12'345", true],
    ['12’345', true],
    ['12345', true],
    ['12345a', false],
    ['12346', false],
    ['', false],
  ])('typing %j enables the action: %s', async (typed, enabled) => {
    render(<QuestionHost />)
    const answer = confirmCount({ title: 'Tout effacer ?', text: 't', label: 'Nombre', count: 12345, action: 'Effacer' })
    const field = await screen.findByLabelText('Nombre')
    await waitFor(() => expect(document.activeElement).toBe(field))
    if (typed) fireEvent.input(field, { target: { value: typed } })
    const action = screen.getByRole('button', { name: 'Effacer' }) as HTMLButtonElement
    expect(action.disabled).toBe(!enabled)
    await userEvent.type(field, '{Enter}')
    if (enabled) expect(await answer).toBe(true)
    else {
      expect(screen.getByRole('alertdialog')).toBeTruthy()
      await userEvent.click(screen.getByRole('button', { name: 'Annuler' }))
      expect(await answer).toBe(false)
    }
  })
})

it('a host that goes away answers the questions still waiting', async () => {
  const { unmount } = render(<QuestionHost />)
  const a = ask(question('A'))
  const b = promptText('B', 'Nom')
  await screen.findByRole('alertdialog')
  act(() => unmount())
  expect(await a).toBe('cancel')
  expect(await b).toBeNull()
})
