import { render, screen, waitFor, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { describe, expect, it, vi } from 'vitest'
import { QuestionHost } from '../../components/QuestionHost'
import type { SyncReport } from '../../model/importing'
import { installFakeNative, type Args, type FakeTable } from '../../test/fakeNative'
import { docInfo } from '../../test/fixtures'
import { formatDateTime } from '../../i18n/dates'
import { SourceBanner } from './SourceBanner'
import { SourceSyncDialog } from './SourceSyncDialog'

const linked = docInfo({ listSource: { label: 'contacts.csv', linkedAt: '2024-03-05T09:30:00Z', lastSync: null } })
const plan = (fields: Partial<SyncReport> = {}): SyncReport => ({
  sourceRows: 1200, added: 3, updated: 1, unchanged: 1190, missing: 2, skipped: 0,
  addedSample: ['Élodie Martin', 'Zoé Roux'], missingSample: ['0612345678', '0698765432'], ...fields,
})
const answer = (p: SyncReport, removeMissing?: boolean) => ({
  plan: p, info: linked, source: { label: 'contacts.csv', linkedAt: '', lastSync: null, ...(removeMissing === undefined ? {} : { removeMissing }) },
})

function open(operations: FakeTable['operations']) {
  const fake = installFakeNative({ operations })
  const onInfo = vi.fn()
  const onClose = vi.fn()
  const toasts: Array<[string, boolean]> = []
  render(
    <>
      <SourceSyncDialog info={linked} onInfo={onInfo} onClose={onClose} onToast={(t, long) => toasts.push([t, long ?? false])} />
      <QuestionHost />
    </>,
  )
  return { fake, onInfo, onClose, toasts, syncs: () => fake.operations.filter((o) => o.cmd === 'source_sync').map((o) => o.args) }
}

const main = () => screen.getByRole('button', { name: /^(Mettre à jour|Déjà à jour)$/ }) as HTMLButtonElement
const box = () => screen.getByRole('checkbox', { name: /^Retirer de la liste/ }) as HTMLInputElement
const figure = (name: string) => screen.getByRole('row', { name: new RegExp(`^${name}`) }).querySelector('td')!

describe('the plan', () => {
  it('is read when the dialog opens, the box ticked when no choice was stored', async () => {
    const { syncs } = open({ source_sync: answer(plan()) })
    expect(screen.getByRole('status').textContent).toContain('Lecture de la source…')
    await screen.findByRole('row', { name: /^Contacts dans la source/ })
    expect(syncs()).toEqual([{ apply: false, removeMissing: null, trust: false }])
    expect(screen.getByRole('heading').textContent).toBe('Mettre à jour depuis contacts.csv')
    expect(figure('Contacts dans la source').textContent).toBe('1\u202f200')
    expect(figure('À ajouter').textContent).toBe('+3')
    expect(screen.getByText('Élodie Martin, Zoé Roux…')).toBeTruthy()
    expect(box().checked).toBe(true)
    expect([figure('Absents de la source').textContent, figure('Absents de la source').className]).toEqual(['−2', 'source-missing-on'])
    expect(screen.queryByRole('row', { name: /^Lignes de la source ignorées/ })).toBeNull()
  })

  it.each([
    ['no change at all', plan({ added: 0, updated: 0, missing: 0, addedSample: [], missingSample: [] }), false],
    ['missing rows kept', plan({ added: 0, updated: 0, missing: 4, skipped: 5 }), false],
  ])('shows "Déjà à jour" on a disabled button for %s', async (_, p, removeMissing) => {
    open({ source_sync: answer(p, removeMissing) })
    await waitFor(() => expect(main().textContent).toBe('Déjà à jour'))
    expect(main().disabled).toBe(true)
    expect(box().checked).toBe(false)
  })

  it('counts the missing rows as changes once the box is ticked, signed and in the warning colour', async () => {
    open({ source_sync: answer(plan({ added: 0, updated: 0, missing: 4, skipped: 5 }), false) })
    await waitFor(() => expect(main().textContent).toBe('Déjà à jour'))
    expect([figure('Absents de la source').textContent, figure('Absents de la source').className]).toEqual(['4', 'source-missing-off'])
    expect(figure('Lignes de la source ignorées').textContent).toBe('5')
    await userEvent.click(box())
    expect([main().textContent, main().disabled]).toEqual(['Mettre à jour', false])
    expect([figure('Absents de la source').textContent, figure('Absents de la source').className]).toEqual(['−4', 'source-missing-on'])
  })

  it('shows a failure in the dialog', async () => {
    open({ source_sync: new Error('Lecture de « contacts.csv » impossible : fichier introuvable') })
    expect((await screen.findByRole('alert')).textContent).toBe('Lecture de « contacts.csv » impossible : fichier introuvable')
    expect(main().disabled).toBe(true)
  })
})

describe('a list linked on another computer', () => {
  const foreign = new Error('SOURCE_FOREIGN: le fichier « /partage/contacts.csv »')

  it('is read only once trusted, and applied with that trust', async () => {
    const { syncs } = open({ source_sync: (a: Args) => (a.trust ? answer(plan()) : foreign) })
    const question = await screen.findByRole('alertdialog', { name: 'Source reliée sur un autre poste' })
    expect(question.textContent).toContain(
      'Cette liste a été reliée à sa source sur un autre ordinateur. La mettre à jour va lire le fichier « /partage/contacts.csv », avec vos propres informations de connexion s\'il en faut.\n\nNe continuez que si vous connaissez l\'origine de ce fichier de campagne.',
    )
    expect(document.activeElement).toBe(within(question).getByRole('button', { name: 'Annuler' }))
    await userEvent.click(within(question).getByRole('button', { name: 'Continuer' }))
    await waitFor(() => expect(main().disabled).toBe(false))
    await userEvent.click(main())
    await waitFor(() => expect(syncs()).toHaveLength(3))
    expect(syncs().map((a) => a.trust)).toEqual([false, true, true])
  })

  it('closes the dialog without reading when declined', async () => {
    const { onClose, syncs } = open({ source_sync: foreign })
    const question = await screen.findByRole('alertdialog')
    await userEvent.click(within(question).getByRole('button', { name: 'Annuler' }))
    await waitFor(() => expect(onClose).toHaveBeenCalledOnce())
    expect(syncs()).toHaveLength(1)
  })
})

describe('applying and unlinking', () => {
  it('applies the plan it showed, with the missing rows removed, and tells what changed', async () => {
    const applied = { ...linked, dirty: true }
    const { syncs, onInfo, onClose, toasts } = open({
      source_sync: (a: Args) => (a.apply ? { ...answer(plan({ added: 3, updated: 1, missing: 2 })), info: applied } : answer(plan())),
    })
    await waitFor(() => expect(main().disabled).toBe(false))
    await userEvent.click(main())
    await waitFor(() => expect(onClose).toHaveBeenCalled())
    expect(syncs()[1]).toEqual({ apply: true, removeMissing: true, trust: false, expected: [3, 2] })
    expect(onInfo).toHaveBeenCalledWith(applied)
    expect(toasts).toEqual([
      ['Liste mise à jour depuis contacts.csv : 3 ajoutés, 1 modifié, 2 retirés. Annuler (Ctrl+Z) la défait.', true],
    ])
  })

  it('keeps the dialog with the refusal when the source changed since the plan', async () => {
    const { onClose } = open({
      source_sync: (a: Args) =>
        a.apply ? new Error('La source a changé depuis l\'aperçu : vérifiez de nouveau avant de mettre à jour.') : answer(plan(), false),
    })
    await waitFor(() => expect(main().disabled).toBe(false))
    await userEvent.click(main())
    expect((await screen.findByRole('alert')).textContent).toBe('La source a changé depuis l\'aperçu : vérifiez de nouveau avant de mettre à jour.')
    expect(onClose).not.toHaveBeenCalled()
    expect(main().disabled).toBe(false)
  })

  it('unlinks after its confirmation; a failure is a notification', async () => {
    const answers = [new Error('Aucune campagne ouverte.'), { ...linked, listSource: null }]
    const { onInfo, onClose, toasts } = open({ source_sync: answer(plan()), source_unlink: (_: Args, n: number) => answers[n] })
    await waitFor(() => expect(main().disabled).toBe(false))
    for (let i = 0; i < 2; i++) {
      await userEvent.click(screen.getByRole('button', { name: 'Ne plus relier' }))
      const question = await screen.findByRole('alertdialog', { name: 'Ne plus relier la liste ?' })
      expect(question.textContent).toContain('La liste ne sera plus mise à jour depuis contacts.csv. Ses contacts restent.')
      await userEvent.click(within(question).getByRole('button', { name: 'Ne plus relier' }))
      await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull())
    }
    expect(toasts).toEqual([['Aucune campagne ouverte.', true]])
    await waitFor(() => expect(onClose).toHaveBeenCalledOnce())
    expect(onInfo).toHaveBeenCalledWith({ ...linked, listSource: null })
  })
})

describe('the banner', () => {
  it.each([
    [null, 'Liste reliée à contacts.csv · importée le {date}', '2024-03-05T09:30:00Z'],
    ['2024-07-01T08:00:00Z', 'Liste reliée à contacts.csv · mise à jour le {date}', '2024-07-01T08:00:00Z'],
    // Local time with its offset, as links are now stamped: the same moment as the UTC time above.
    ['2024-07-01T10:00:00+02:00', 'Liste reliée à contacts.csv · mise à jour le {date}', '2024-07-01T08:00:00Z'],
  ])('names the source and the date of its last reading (update %s)', async (lastSync, sentence, shown) => {
    const text = sentence.replace('{date}', formatDateTime(shown))
    expect(text).toMatch(/2024/)
    const onOpen = vi.fn()
    render(<SourceBanner info={{ ...linked, listSource: { ...linked.listSource!, lastSync } }} onOpen={onOpen} />)
    expect(screen.getByRole('region', { name: 'Source de la liste' }).textContent).toBe(`${text}Mettre à jour`)
    expect(screen.getByText('contacts.csv').tagName).toBe('STRONG')
    await userEvent.click(screen.getByRole('button', { name: 'Mettre à jour' }))
    expect(onOpen).toHaveBeenCalledOnce()
  })
})
