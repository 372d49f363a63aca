import { render, screen, waitFor } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { useState } from 'preact/hooks'
import { describe, expect, it } from 'vitest'
import { insertField, MergeTextBox } from './MergeTextBox'

function Owner({ start }: { start: string }) {
  const [text, setText] = useState(start)
  return <MergeTextBox value={text} fields={['Nom', 'Ville']} onChange={setText} placeholder="Texte si vrai" />
}

describe('the merge-text box', () => {
  it.each<[string, number | null, number | null, string, number]>([
    ['replaces a selection', 8, 11, 'Bonjour {{Nom}} !', 15],
    ['inserts at the caret', 8, 8, 'Bonjour {{Nom}}abc !', 15],
    ['appends without a position', null, null, 'Bonjour abc !{{Nom}}', 20],
  ])('%s', (_case, start, end, text, caret) => {
    expect(insertField('Bonjour abc !', 'Nom', start, end)).toEqual({ text, caret })
  })

  it('inserts the chosen field over the selection, keeping the focus in the text and the caret after the field', async () => {
    render(<Owner start="Bonjour abc !" />)
    const area = screen.getByRole('textbox', { name: 'Texte si vrai' }) as HTMLTextAreaElement
    area.focus()
    area.setSelectionRange(8, 11)
    await userEvent.click(screen.getByRole('button', { name: 'Insérer un champ de personnalisation' }))
    expect(document.activeElement).not.toBe(screen.getByRole('button', { name: 'Insérer un champ de personnalisation' }))
    await userEvent.click(screen.getByRole('menuitem', { name: 'Ville' }))
    expect(area.value).toBe('Bonjour {{Ville}} !')
    await waitFor(() => expect(document.activeElement).toBe(area))
    expect([area.selectionStart, area.selectionEnd]).toEqual([17, 17])
  })
})
