import { fireEvent, render, screen, waitFor, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { expect, it, vi } from 'vitest'
import type { RecentItem } from '../../model/application'
import { notes } from '../../state/notifications'
import { installFakeNative, type FakeTable } from '../../test/fakeNative'
import { docInfo, profile } from '../../test/fixtures'
import { Backstage, type BackstageProps } from './Backstage'

const recent = (name: string, exists = true): RecentItem => ({
  path: `/c/${name}`, fileName: name, folder: '/c', openedAt: '2026-12-01T10:00:00Z', exists,
})

function show(operations: FakeTable['operations'], props: Partial<BackstageProps> = {}) {
  const fake = installFakeNative({ operations })
  const all: BackstageProps = {
    profile: profile(), info: docInfo({ path: '/c/Relance.plumet' }), canSave: true, close: vi.fn(), goHome: vi.fn(),
    newCampaign: vi.fn(), chooseAndOpen: vi.fn(), openCampaign: vi.fn(), saveCampaign: vi.fn(async () => true),
    signOut: vi.fn(), quitApplication: vi.fn(), ...props,
  }
  render(<Backstage {...all} />)
  return { fake, props: all }
}

it('marks the open campaign, keeps a missing file out of reach but removable from the list', async () => {
  const { fake, props } = show({ recents_list: [recent('Relance.plumet'), recent('Perdue.plumet', false)], recents_forget: null })
  const current = await screen.findByRole('button', { name: /^Relance\.plumet/ })
  expect(current.getAttribute('aria-current')).toBe('true')
  const lost = screen.getByRole('button', { name: /^Perdue\.plumet/ }) as HTMLButtonElement
  expect(lost.disabled).toBe(true)
  expect(lost.title).toBe('Fichier introuvable (déplacé ou supprimé)')
  expect(within(lost).getByText('Introuvable')).toBeTruthy()
  await userEvent.click(within(lost.parentElement!).getByRole('button', { name: 'Retirer de la liste' }))
  await waitFor(() => expect(screen.queryByText('Perdue.plumet')).toBeNull())
  expect(fake.operations.at(-1)).toEqual({ cmd: 'recents_forget', args: { path: '/c/Perdue.plumet' } })
  await userEvent.click(current)
  expect(props.openCampaign).toHaveBeenCalledWith('/c/Relance.plumet')
})

it('keeps a line whose removal failed, and tells why', async () => {
  show({ recents_list: [recent('Relance.plumet')], recents_forget: new Error('Écriture impossible.') })
  await userEvent.click(await screen.findByRole('button', { name: 'Retirer de la liste' }))
  await waitFor(() => expect(notes.value[0]).toMatchObject({ text: 'Écriture impossible.', level: 'error' }))
  expect(screen.getByText('Relance.plumet')).toBeTruthy()
})

it('closes after a save that succeeded only, disables saving on the home screen and closes on Escape', async () => {
  const saved = vi.fn(async (saveAs: boolean) => saveAs)
  const { props } = show({ recents_list: [] }, { saveCampaign: saved })
  await screen.findByText(/Aucune campagne récente/)
  await userEvent.click(screen.getByRole('button', { name: 'Enregistrer' }))
  expect(saved).toHaveBeenLastCalledWith(false)
  expect(props.close).not.toHaveBeenCalled()
  await userEvent.click(screen.getByRole('button', { name: 'Enregistrer sous…' }))
  await waitFor(() => expect(props.close).toHaveBeenCalledOnce())
  fireEvent.keyDown(document.body, { key: 'Escape' })
  expect(props.close).toHaveBeenCalledTimes(2)
})

it('offers no save on the home screen, and shows a failed reading as an empty list with its error', async () => {
  show({ recents_list: new Error('Lecture impossible.') }, { canSave: false, info: null })
  expect((screen.getByRole('button', { name: 'Enregistrer' }) as HTMLButtonElement).disabled).toBe(true)
  expect((screen.getByRole('button', { name: 'Enregistrer sous…' }) as HTMLButtonElement).disabled).toBe(true)
  expect((await screen.findByText(/Aucune campagne récente/)).querySelector('code')!.textContent).toBe('.plumet')
  expect(notes.value[0].text).toBe('Lecture impossible.')
})
