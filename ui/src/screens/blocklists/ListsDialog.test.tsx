import { signal } from '@preact/signals'
import { fireEvent, render, screen, waitFor, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { describe, expect, it, vi } from 'vitest'
import { QuestionHost } from '../../components/QuestionHost'
import type { BlocklistEntry, BlocklistStatus } from '../../model/blockLists'
import { toast } from '../../state/notifications'
import { installFakeNative, type Args, type FakeTable } from '../../test/fakeNative'
import { ListsDialog } from './ListsDialog'

const ACCOUNT = 'acc-1'
const status = (fields: Partial<BlocklistStatus> = {}): BlocklistStatus[] => [
  { kind: 'blacklist', count: 50_000, syncedAt: new Date().toISOString(), error: null, ...fields },
  { kind: 'bouncelist', count: 12, syncedAt: new Date().toISOString(), error: null },
]

const msisdnAt = (i: number) => `3361${String(i).padStart(7, '0')}`
const entryAt = (i: number): BlocklistEntry => ({
  msisdn: msisdnAt(i),
  display: `+33 6 1${String(i).padStart(7, '0')}`,
  country: 'FR',
  addedAt: i % 2 ? null : '2024-03-05T09:30:00Z',
  source: i % 2 ? null : 'sms',
})

/** A list of `total` entries, searched by digits. */
function listOf(total: number) {
  const all = (search: string) => {
    const out: number[] = []
    for (let i = 0; i < total; i++) if (!search || msisdnAt(i).includes(search)) out.push(i)
    return out
  }
  return {
    lists_page: (a: Args) => {
      const found = all(String(a.search ?? ''))
      const offset = Number(a.offset)
      return { total: found.length, entries: found.slice(offset, offset + Number(a.limit)).map(entryAt) }
    },
    lists_numbers: (a: Args) => all(String(a.search ?? '')).map(msisdnAt),
  }
}

function open(operations: FakeTable['operations'], statuses: BlocklistStatus[] | null = status(), commands?: FakeTable['commands']) {
  const fake = installFakeNative({ operations: { lists_progress: null, ...operations }, commands })
  const frame = { accountKey: ACCOUNT, blockLists: signal(statuses), applyBlockLists: vi.fn(async () => {}), refreshAccount: () => {} }
  const onClose = vi.fn()
  render(
    <>
      <ListsDialog on="blacklist" onClose={onClose} frame={frame} />
      <QuestionHost />
    </>,
  )
  const calls = (cmd: string) => fake.operations.filter((o) => o.cmd === cmd).map((o) => o.args)
  return { fake, frame, onClose, calls }
}

const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement
const footer = () => document.querySelector('.lists-summary')!.textContent
const shownNumbers = () => screen.queryAllByRole('checkbox').map((c) => c.getAttribute('aria-label'))

describe('the list shown', () => {
  it.each([
    ['a list never synchronised', null, 'Liste pas encore synchronisée.'],
    ['a synchronised empty list', '2024-03-05T09:30:00Z', 'Liste vide.'],
  ])('%s', async (_, syncedAt, text) => {
    const { calls } = open(listOf(0), status({ count: 0, syncedAt }))
    await screen.findByText(text)
    expect(calls('lists_page')).toEqual([{ account: ACCOUNT, kind: 'blacklist', search: '', offset: 0, limit: 200 }])
    expect(button('Exporter…').disabled).toBe(true)
    expect(button('Retirer').disabled).toBe(true)
    expect(footer()).toContain('0 numéro · ')
  })

  it('pages through 50,000 entries, drawing only the rows in view and asking each page once', async () => {
    const { calls } = open(listOf(50_000))
    await screen.findByRole('checkbox', { name: 'Sélectionner +33 6 10000000' })
    expect(footer()).toMatch(/^50\u202f000 numéros · à jour$/)
    expect(screen.getByRole('tab', { name: 'Désabonnés (STOP) (50\u202f000)' }).getAttribute('aria-selected')).toBe('true')
    expect(shownNumbers()).toHaveLength(27)
    const row = screen.getAllByRole('row')[1]
    expect(within(row).getAllByRole('gridcell').map((c) => c.textContent)).toEqual([
      '1', '', '🇫🇷', '+33 6 10000000', '05/03/2024', 'Réponse à un SMS (STOP ou lien)',
    ])
    expect(within(screen.getAllByRole('row')[2]).getByText('Ajout ancien').parentElement!.title).toBe(
      "Entrée ajoutée avant l'enregistrement de la date et de l'origine.",
    )

    const scroller = document.querySelector('.lists-scroll') as HTMLElement
    scroller.scrollTop = 24_000
    fireEvent.scroll(scroller)
    await screen.findByRole('checkbox', { name: 'Sélectionner +33 6 10001000' })
    expect(shownNumbers()).toHaveLength(37)
    expect(calls('lists_page').map((a) => a.offset)).toEqual([0, 800, 1000])
    scroller.scrollTop = 24_100
    fireEvent.scroll(scroller)
    scroller.scrollTop = 0
    fireEvent.scroll(scroller)
    await screen.findByRole('checkbox', { name: 'Sélectionner +33 6 10000000' })
    expect(calls('lists_page').map((a) => a.offset)).toEqual([0, 800, 1000])
  })

  it('leaves the rows of a page that failed loading, without asking for it again', async () => {
    const list = listOf(50_000)
    const { calls } = open({ lists_page: (a: Args) => (Number(a.offset) === 1000 ? new Error('Base illisible.') : list.lists_page(a)) })
    await screen.findByRole('checkbox', { name: 'Sélectionner +33 6 10000000' })
    const scroller = document.querySelector('.lists-scroll') as HTMLElement
    for (const top of [24_000, 24_100]) {
      scroller.scrollTop = top
      fireEvent.scroll(scroller)
      await waitFor(() => expect(calls('lists_page').map((a) => a.offset)).toEqual([0, 800, 1000]))
    }
    await screen.findByRole('checkbox', { name: 'Sélectionner +33 6 10000999' })
    const row = screen.getAllByRole('row').find((r) => r.getAttribute('aria-rowindex') === '1002')!
    expect(row.textContent).toBe('1\u202f001Chargement…')
  })

  it('searches, telling what it found and when nothing matches', async () => {
    const { calls } = open(listOf(300))
    await screen.findByRole('checkbox', { name: 'Sélectionner +33 6 10000000' })
    const search = screen.getByRole('searchbox', { name: 'Rechercher un numéro (Ctrl+F)' })
    await userEvent.type(search, '0001')
    await waitFor(() => expect(footer()).toMatch(/^111 numéros trouvés · à jour$/))
    // Typing restarts the delay: one reading for the whole search.
    expect(calls('lists_page').map((a) => a.search)).toEqual(['', '0001'])
    await userEvent.clear(search)
    await userEvent.type(search, '2999')
    await screen.findByText('Aucun numéro ne contient « 2999 ».')
    expect(footer()).toMatch(/^0 numéro trouvé/)
  })

  it('shows the last failed synchronisation in the footer', async () => {
    open(listOf(3), status({ count: 3, error: 'Serveur injoignable.' }))
    await screen.findByText('dernière synchronisation en erreur : Serveur injoignable.')
  })
})

describe('adding numbers', () => {
  it('counts what is typed, adds it, and says which pieces were unreadable', async () => {
    const added = status({ count: 50_001 })
    const { calls, frame } = open({ ...listOf(5), lists_add: { status: added, count: 1, rejected: ['06 12'], backup: null } })
    await screen.findByRole('checkbox', { name: 'Sélectionner +33 6 10000000' })
    await userEvent.keyboard('{F2}')
    const window = screen.getByRole('dialog', { name: 'Ajouter des numéros' })
    const text = within(window).getByRole('textbox')
    expect(document.activeElement).toBe(text)
    const add = within(window).getByRole('button', { name: 'Ajouter' }) as HTMLButtonElement
    await userEvent.type(text, '06 12')
    expect(within(window).getByRole('status').textContent).toBe('Aucun numéro reconnu.')
    expect(add.disabled).toBe(true)
    await userEvent.type(text, ';0698765432')
    expect(within(window).getByRole('status').textContent).toBe('1 numéro reconnu.')
    await userEvent.click(add)
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Ajouter des numéros' })).toBeNull())
    expect(calls('lists_add')).toEqual([{ account: ACCOUNT, kind: 'blacklist', text: '06 12;0698765432' }])
    expect(toast.value).toMatchObject({ text: '1 numéro ajouté aux désabonnés. 1 numéro illisible, ignoré : 06 12.', long: true })
    expect(frame.blockLists.value).toEqual(added)
    expect(frame.applyBlockLists).toHaveBeenCalledTimes(1)
    await waitFor(() => expect(calls('lists_page')).toHaveLength(2))
  })

  it('keeps the window and the text when the native side finds no valid number', async () => {
    const { frame } = open({ ...listOf(5), lists_add: new Error('Aucun numéro valide (1 illisible).') })
    await screen.findByRole('checkbox', { name: 'Sélectionner +33 6 10000000' })
    await userEvent.click(button('Ajouter…'))
    const window = screen.getByRole('dialog', { name: 'Ajouter des numéros' })
    await userEvent.type(within(window).getByRole('textbox'), '00000000')
    await userEvent.click(within(window).getByRole('button', { name: 'Ajouter' }))
    await waitFor(() => expect(toast.value).toMatchObject({ text: 'Aucun numéro valide (1 illisible).', long: true }))
    expect((within(window).getByRole('textbox') as HTMLTextAreaElement).value).toBe('00000000')
    expect(frame.applyBlockLists).not.toHaveBeenCalled()
  })

  it('submits a chosen file at once', async () => {
    const { calls } = open(
      { ...listOf(5), lists_add: { status: status(), count: 2, rejected: [], backup: null } },
      status(),
      { 'plugin:dialog|open': '/home/marie/stop.csv' },
    )
    await screen.findByRole('checkbox', { name: 'Sélectionner +33 6 10000000' })
    await userEvent.click(button('Ajouter…'))
    await userEvent.click(button('Depuis un fichier…'))
    await waitFor(() => expect(calls('lists_add')).toEqual([{ account: ACCOUNT, kind: 'blacklist', file: '/home/marie/stop.csv' }]))
    expect(toast.value).toMatchObject({ text: '2 numéros ajoutés aux désabonnés.', long: false })
  })
})

describe('removing numbers', () => {
  it('asks before removing the chosen row, then reloads and tells the frame', async () => {
    const after = status({ count: 49_999 })
    const { calls, frame } = open({ ...listOf(50_000), lists_remove: { status: after, count: 1, rejected: [], backup: null } })
    const box = await screen.findByRole('checkbox', { name: 'Sélectionner +33 6 10000002' })
    await userEvent.click(box.closest('[role=row]')!.querySelector('.lists-number')!)
    expect(footer()).toContain(' · 1 sélectionné · ')
    await userEvent.click(button('Retirer (1)'))
    const question = await screen.findByRole('alertdialog', { name: 'Retirer ce numéro des désabonnés ?' })
    expect(question.textContent).toContain('La liste est mise à jour sur le serveur.')
    expect(question.textContent).toContain('Ne retirez un numéro des désabonnés que si la personne')
    await userEvent.click(within(question).getByRole('button', { name: 'Retirer' }))
    await waitFor(() => expect(toast.value?.text).toBe('1 numéro retiré des désabonnés.'))
    expect(calls('lists_remove')).toEqual([{ account: ACCOUNT, kind: 'blacklist', entries: [msisdnAt(2)] }])
    expect(frame.blockLists.value).toEqual(after)
    expect(frame.applyBlockLists).toHaveBeenCalledTimes(1)
    await waitFor(() => expect(calls('lists_page')).toHaveLength(2))
    expect(footer()).not.toContain('sélectionné')
  })

  it('keeps the selection when the removal fails', async () => {
    open({ ...listOf(30), lists_remove: new Error('Le serveur a refusé le retrait.') })
    const box = await screen.findByRole('checkbox', { name: 'Sélectionner +33 6 10000001' })
    await userEvent.click(box)
    await userEvent.keyboard('{Delete}')
    await userEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Retirer' }))
    await waitFor(() => expect(toast.value).toMatchObject({ text: 'Le serveur a refusé le retrait.', long: true }))
    expect(footer()).toContain(' · 1 sélectionné · ')
  })

  it('drops a mass removal the user does not confirm', async () => {
    const { calls } = open(listOf(50_000))
    await screen.findByRole('checkbox', { name: 'Sélectionner +33 6 10000000' })
    await userEvent.type(screen.getByRole('searchbox'), '000001')
    await waitFor(() => expect(footer()).toMatch(/^11 numéros trouvés/))
    await userEvent.click(document.querySelector('.lists-scroll')!)
    await userEvent.keyboard('{Control>}a{/Control}')
    await waitFor(() => expect(footer()).toContain(' · 11 sélectionnés · '))
    expect(calls('lists_numbers')).toEqual([{ account: ACCOUNT, kind: 'blacklist', search: '000001' }])
    await userEvent.click(button('Retirer (11)'))
    const question = await screen.findByRole('alertdialog', { name: 'Retrait massif' })
    expect(question.textContent).toContain('Vous allez retirer 11 entrées.')
    const action = within(question).getByRole('button', { name: 'Retirer définitivement' }) as HTMLButtonElement
    await userEvent.type(within(question).getByRole('textbox'), '10')
    expect(action.disabled).toBe(true)
    await userEvent.click(within(question).getByRole('button', { name: 'Annuler' }))
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull())
    expect(calls('lists_remove')).toEqual([])
    expect(footer()).toContain(' · 11 sélectionnés · ')
  })

  it.each(['1 234', '1.234', '1234'])('removes 1,234 entries once "%s" is typed, and shows the backup copy', async (typed) => {
    const { calls } = open(
      { ...listOf(1_234), lists_remove: { status: status({ count: 0 }), count: 1_234, rejected: [], backup: '/data/copies/stop-1.csv' } },
      status({ count: 1_234 }),
    )
    await screen.findByRole('checkbox', { name: 'Sélectionner +33 6 10000000' })
    await userEvent.click(document.querySelector('.lists-scroll')!)
    await userEvent.keyboard('{Control>}a{/Control}')
    await waitFor(() => expect(footer()).toContain('1\u202f234 sélectionnés'))
    await userEvent.keyboard('{Delete}')
    const question = await screen.findByRole('alertdialog', { name: 'Retrait massif' })
    await userEvent.type(within(question).getByRole('textbox'), typed)
    await userEvent.click(within(question).getByRole('button', { name: 'Retirer définitivement' }))
    const done = await screen.findByRole('alertdialog', { name: 'Retrait massif' })
    await waitFor(() => expect(done.textContent).toContain('Copie des entrées retirées : /data/copies/stop-1.csv'))
    expect(done.textContent).toContain('1\u202f234 numéros retirés des désabonnés.')
    expect(within(done).getByRole('button', { name: 'Afficher la copie' })).toBeTruthy()
    expect(document.activeElement).toBe(within(done).getByRole('button', { name: 'Fermer' }))
    const removal = calls('lists_remove')[0]
    expect([removal.confirm, (removal.entries as string[]).length]).toEqual([1_234, 1_234])
  })
})

describe('the native work', () => {
  it('follows the synchronisation, the window staying open until it ends', async () => {
    let finish: (a: unknown) => void = () => {}
    const synced = status({ count: 50_002 })
    const { calls, onClose, frame } = open({
      ...listOf(3),
      lists_sync: () => new Promise((resolve) => (finish = resolve)),
      lists_progress: { op: 'sync', kind: 'blacklist', phase: 'store', done: 50, total: 200 },
    })
    await screen.findByRole('checkbox', { name: 'Sélectionner +33 6 10000000' })
    await userEvent.click(button('Synchroniser'))
    await screen.findByText('50 / 200 numéros')
    expect(screen.getByRole('progressbar', { name: 'Enregistrement de la liste des désabonnés…' }).getAttribute('aria-valuenow')).toBe('25')
    expect(calls('lists_sync')).toEqual([{ account: ACCOUNT, force: true }])
    for (const name of ['Ajouter…', 'Exporter…', 'Synchroniser']) expect(button(name).disabled).toBe(true)
    expect(screen.getAllByRole('button', { name: 'Fermer' }).every((b) => (b as HTMLButtonElement).disabled)).toBe(true)
    await userEvent.keyboard('{Escape}')
    expect(onClose).not.toHaveBeenCalled()
    await waitFor(() => expect(calls('lists_progress').length).toBeGreaterThan(1))

    finish({ status: synced, done: false })
    await waitFor(() =>
      expect(toast.value?.text).toBe('Une synchronisation était déjà en cours : la liste sera à jour dans un instant.'),
    )
    expect(frame.blockLists.value).toEqual(synced)
    expect(button('Synchroniser').disabled).toBe(false)
    const polls = calls('lists_progress').length
    await new Promise((r) => setTimeout(r, 400))
    expect(calls('lists_progress')).toHaveLength(polls)
  })

  it('exports the list to the CSV file chosen', async () => {
    const { calls } = open({ ...listOf(2_400), lists_export: { rows: 2_400, path: '/home/marie/Désabonnés.csv' } }, status({ count: 2_400 }), {
      'plugin:dialog|save': '/home/marie/Désabonnés',
    })
    await screen.findByRole('checkbox', { name: 'Sélectionner +33 6 10000000' })
    await userEvent.click(button('Exporter…'))
    await waitFor(() => expect(toast.value?.text).toBe('2\u202f400 numéros exportés.'))
    expect(calls('lists_export')).toEqual([{ account: ACCOUNT, kind: 'blacklist', path: '/home/marie/Désabonnés.csv' }])
  })

  it('Ctrl+F goes to the search; Escape first lets go of the selection, then closes', async () => {
    const { onClose } = open(listOf(3))
    await userEvent.click(await screen.findByRole('checkbox', { name: 'Sélectionner +33 6 10000001' }))
    await userEvent.keyboard('{Control>}f{/Control}')
    expect(document.activeElement).toBe(screen.getByRole('searchbox'))
    await userEvent.click(screen.getByRole('checkbox', { name: 'Sélectionner +33 6 10000002' }))
    await userEvent.keyboard('{Escape}')
    expect(footer()).not.toContain('sélectionné')
    expect(onClose).not.toHaveBeenCalled()
    await userEvent.keyboard('{Escape}')
    expect(onClose).toHaveBeenCalledTimes(1)
  })

  it('shows the other list in its tab', async () => {
    const { calls } = open(listOf(3))
    await screen.findByRole('checkbox', { name: 'Sélectionner +33 6 10000000' })
    await userEvent.click(screen.getByRole('tab', { name: 'Numéros invalides (NPAI) (12)' }))
    await waitFor(() => expect(calls('lists_page').map((a) => a.kind)).toEqual(['blacklist', 'bouncelist']))
    expect(screen.getByText(/^Les numéros en échec définitif/)).toBeTruthy()
  })
})
