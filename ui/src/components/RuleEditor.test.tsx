import { fireEvent, render, screen } from '@testing-library/preact'
import { useState } from 'preact/hooks'
import { describe, expect, it } from 'vitest'
import type { Rule } from '../model/view'
import { RuleEditor } from './RuleEditor'

const columns = [{ id: 7, label: 'Nom' }, { id: 9, label: 'Ville' }]

/** The editor over rules kept by its owner, as the search pane and the dialogs keep them. */
function show(start: Rule[], any = false) {
  const seen: Array<{ rules: Rule[]; any: boolean }> = []
  function Owner() {
    const [state, setState] = useState({ rules: start, any })
    return (
      <RuleEditor
        columns={columns}
        rules={state.rules}
        any={state.any}
        onChange={(rules, any) => {
          seen.push({ rules, any })
          setState({ rules, any })
        }}
      />
    )
  }
  render(<Owner />)
  return { last: () => seen.at(-1)! }
}

const fields = () => screen.getAllByRole('combobox', { name: 'Champ' }) as HTMLSelectElement[]

describe('the rule editor', () => {
  it('keeps a rule on a deleted column selected as such, and lets it change to another field', () => {
    const { last } = show([{ field: 'c4', op: 'equals', value: 'x' }])
    const [select] = fields()
    expect(select.value).toBe('c4')
    expect(select.selectedOptions[0].textContent).toBe('(colonne supprimée)')
    expect([...select.options].map((o) => o.textContent)).toEqual(['Téléphone', 'Pays (code ISO)', 'Nom', 'Ville', '(colonne supprimée)'])
    fireEvent.change(select, { target: { value: 'c9' } })
    expect(last().rules).toEqual([{ field: 'c9', op: 'equals', value: 'x' }])
    expect(screen.queryByText('(colonne supprimée)')).toBeNull()
  })

  it('offers and/or only from two rules, keeping the flag, and appends and removes rules', () => {
    const { last } = show([{ field: 'phone', op: 'contains', value: '06' }], true)
    expect(screen.queryByRole('combobox', { name: 'Combinaison des contraintes' })).toBeNull()
    fireEvent.click(screen.getByRole('button', { name: 'Ajouter une contrainte' }))
    expect(last()).toEqual({ rules: [{ field: 'phone', op: 'contains', value: '06' }, { field: 'phone', op: 'contains', value: '' }], any: true })
    const combination = screen.getByRole('combobox', { name: 'Combinaison des contraintes' }) as HTMLSelectElement
    expect(combination.selectedOptions[0].textContent).toBe('Au moins une contrainte (Ou)')
    fireEvent.click(screen.getAllByRole('button', { name: 'Retirer la contrainte' })[0])
    expect(last().rules).toEqual([{ field: 'phone', op: 'contains', value: '' }])
  })

  it('hides the value of "est vide" but keeps it in the rule', () => {
    const { last } = show([{ field: 'c7', op: 'contains', value: 'Martin' }])
    fireEvent.change(screen.getByRole('combobox', { name: 'Opérateur' }), { target: { value: 'empty' } })
    expect(screen.queryByRole('textbox', { name: 'Valeur' })).toBeNull()
    expect(last().rules).toEqual([{ field: 'c7', op: 'empty', value: 'Martin' }])
    fireEvent.change(screen.getByRole('combobox', { name: 'Opérateur' }), { target: { value: 'starts' } })
    expect((screen.getByRole('textbox', { name: 'Valeur' }) as HTMLInputElement).value).toBe('Martin')
  })
})
