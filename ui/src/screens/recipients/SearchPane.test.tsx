import { act, fireEvent, render, screen, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Column } from '../../model/document'
import { emptyFinder, type Finder } from '../../model/view'
import { installFakeNative } from '../../test/fakeNative'
import { SearchPane, type SearchPaneProps } from './SearchPane'

const columns: Column[] = [{ id: 7, label: 'Nom', mergeKey: 'nom', position: 0, width: null }]

beforeEach(() => vi.useFakeTimers({ shouldAdvanceTime: true }))
afterEach(() => vi.useRealTimers())

function show(props: Partial<SearchPaneProps> = {}, countries: Array<[string, number]> = [['FR', 3], ['', 1]]) {
  const fake = installFakeNative({ operations: { countries_list: countries } })
  const onChange = vi.fn()
  const all: SearchPaneProps = {
    columns, finder: null, results: 4, total: 10, highlightName: (c) => `Couleur ${c}`, onChange, onSelectAll: vi.fn(),
    onClose: vi.fn(), focusNonce: 0, version: 1, ...props,
  }
  const view = render(<SearchPane {...all} />)
  const rerender = (change: Partial<SearchPaneProps>) => {
    Object.assign(all, change)
    view.rerender(<SearchPane {...all} />)
  }
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime })
  return { fake, onChange, props: all, rerender, user }
}

const field = () => screen.getByPlaceholderText('texte, numéro, nom…') as HTMLInputElement
const later = (ms: number) => act(async () => {
  await vi.advanceTimersByTimeAsync(ms)
})

describe('the search pane', () => {
  it('sends one change 250 ms after the last key, and its echo leaves the field as typed', async () => {
    const { onChange, rerender, user } = show()
    expect(document.activeElement).toBe(field())
    await user.type(field(), 'dup')
    await later(200)
    expect(onChange).not.toHaveBeenCalled()
    await later(60)
    expect(onChange).toHaveBeenCalledTimes(1)
    expect(onChange.mock.calls[0][0]).toEqual({ ...emptyFinder, text: 'dup' })
    await user.type(field(), 'o')
    rerender({ finder: { ...emptyFinder, text: 'dup' } })
    expect(field().value).toBe('dupo')
    await later(260)
    expect(onChange).toHaveBeenLastCalledWith({ ...emptyFinder, text: 'dupo' })
  })

  it('takes a finder set elsewhere without sending it back, and clears to no criteria', async () => {
    const group: Finder = { ...emptyFinder, results: { segment: 'failed', sending: 4 } }
    const { onChange, rerender, user } = show({ finder: { ...emptyFinder, text: 'a' } })
    rerender({ finder: group })
    expect(screen.getByText('Échec (un envoi)')).toBeTruthy()
    expect(field().value).toBe('')
    await later(300)
    expect(onChange).not.toHaveBeenCalled()
    await user.click(screen.getByRole('button', { name: 'Effacer' }))
    await later(260)
    expect(onChange).toHaveBeenCalledWith(emptyFinder)
    // The page sends null for an inactive finder; it comes back as no finder and is not taken for a change.
    rerender({ finder: null })
    expect(screen.getByRole('status').textContent).toBe('Aucun critère')
    expect((screen.getByRole('button', { name: 'Effacer' }) as HTMLButtonElement).disabled).toBe(true)
  })

  it('edits every kind of criterion into the finder', async () => {
    const { onChange, user } = show()
    await user.type(field(), 'Lyon')
    await user.selectOptions(screen.getByRole('combobox', { name: 'Dans le champ :' }), 'c7')
    await user.click(screen.getByRole('radio', { name: 'Au début du champ' }))
    await user.click(screen.getByRole('button', { name: 'Couleur 3' }))
    await user.click(screen.getByRole('checkbox', { name: 'Non surlignées' }))
    await user.click(screen.getByRole('button', { name: 'Doublon' }))
    await user.selectOptions(screen.getByRole('combobox', { name: 'Envoyés ou non' }), 'no')
    const countries = screen.getByRole('region', { name: 'Pays et type de ligne' })
    await user.click(await within(countries).findByRole('button', { name: /FR$/ }))
    await user.click(within(countries).getByRole('button', { name: 'Inconnu' }))
    await user.selectOptions(screen.getByRole('combobox', { name: 'Mobiles et fixes' }), 'yes')
    await user.click(screen.getByRole('button', { name: 'Remis' }))
    await user.selectOptions(screen.getByRole('combobox', { name: 'A répondu ou non' }), 'yes')
    await user.click(screen.getByRole('button', { name: 'Ajouter une contrainte' }))
    await user.click(screen.getByRole('button', { name: 'Ajouter une contrainte' }))
    const [first, second] = screen.getAllByRole('combobox', { name: 'Opérateur' })
    await user.selectOptions(first, 'not_empty')
    await user.selectOptions(second, 'ends')
    await user.type(screen.getByRole('textbox', { name: 'Valeur' }), '69')
    await user.selectOptions(screen.getByRole('combobox', { name: 'Combinaison des contraintes' }), 'any')
    await later(260)
    expect(onChange).toHaveBeenLastCalledWith({
      text: 'Lyon', field: 'c7', mode: 'starts', highlights: [3], highlightNone: true,
      rules: [{ field: 'phone', op: 'not_empty', value: '' }, { field: 'phone', op: 'ends', value: '69' }], any: true,
      states: ['duplicate'], sent: false, countries: ['FR', ''], mobile: true, statuses: ['delivered'], replied: true, results: null,
    })
    // A second press on a chip takes its value out again.
    await user.click(screen.getByRole('button', { name: 'Doublon' }))
    await later(260)
    expect(onChange.mock.lastCall![0].states).toEqual([])
  })

  it('counts the rows found, selects them only when there are some, and counts a rule without a value as a criterion', async () => {
    const { rerender, props, user } = show({ finder: { ...emptyFinder, rules: [{ field: 'c7', op: 'equals', value: '' }] }, results: 0 })
    expect(screen.getByRole('status').textContent).toBe('0 ligne sur 10')
    const select = screen.getByRole('button', { name: 'Sélectionner' }) as HTMLButtonElement
    expect(select.disabled).toBe(true)
    rerender({ results: 2 })
    await user.click(select)
    expect(props.onSelectAll).toHaveBeenCalled()
    expect(screen.getByRole('status').textContent).toBe('2 lignes sur 10')
  })

  it('shows the first 12 countries, asks them again for each version, and focuses its field on request', async () => {
    const list = Array.from({ length: 15 }, (_, i): [string, number] => [`A${String.fromCharCode(65 + i)}`, 15 - i])
    const { fake, rerender } = show({}, list)
    const section = screen.getByRole('region', { name: 'Pays et type de ligne' })
    await vi.waitFor(() => expect(within(section).getAllByRole('button')).toHaveLength(12))
    expect(within(section).getAllByRole('button')[0].title).toBe('15 numéros')
    rerender({ version: 2 })
    expect(fake.operations.filter((o) => o.cmd === 'countries_list')).toHaveLength(2)
    fireEvent.focus(document.body)
    ;(document.activeElement as HTMLElement).blur()
    rerender({ focusNonce: 1 })
    expect(document.activeElement).toBe(field())
  })
})
