import { fireEvent, render, screen, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { describe, expect, it, vi } from 'vitest'
import type { AccountUser } from '../../model/account'
import { profile } from '../../test/fixtures'
import { createFrameView, registerFrameDialog, type FrameView } from './frameView'
import { Ribbon, type RibbonActions } from './Ribbon'

function actions(): RibbonActions {
  return {
    newCampaign: vi.fn(), chooseAndOpen: vi.fn(), saveCampaign: vi.fn(), openBackstage: vi.fn(), openAccountPage: vi.fn(),
    openHelpSite: vi.fn(), switchAccount: vi.fn(), signOut: vi.fn(), onFix: vi.fn(),
  }
}

function show(view: FrameView = createFrameView(), account: AccountUser | null = null, accountError: string | null = null) {
  const a = actions()
  render(<Ribbon view={view} profile={profile()} account={account} accountError={accountError} actions={a} />)
  return { a, view }
}

const toolbar = () => screen.getByRole('toolbar')
const command = (name: string) => within(toolbar()).getByRole('button', { name }) as HTMLButtonElement

describe('the tabs', () => {
  it('move with the arrow keys, Home and End, each arrow selecting the tab it reaches', async () => {
    const { view } = show()
    const home = screen.getByRole('tab', { name: 'Accueil' })
    home.focus()
    fireEvent.keyDown(home, { key: 'ArrowLeft' })
    expect(view.tab.value).toBe('help')
    expect(document.activeElement).toBe(await screen.findByRole('tab', { name: 'Assistance', selected: true }))
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' })
    expect(view.tab.value).toBe('home')
    fireEvent.keyDown(document.activeElement!, { key: 'End' })
    expect(view.tab.value).toBe('help')
    expect(within(toolbar()).getAllByRole('button').map((b) => b.textContent)).toEqual(['Aide en ligne', 'Support', 'À propos'])
  })

  it('name the user working for a client by the client account, else by the e-mail', () => {
    render(<Ribbon view={createFrameView()} profile={profile({ onBehalfOf: 'Client SA' })} account={null} accountError={null} actions={actions()} />)
    expect(screen.getByText('Client SA')).toBeTruthy()
    expect(screen.queryByText('marie@example.org')).toBeNull()
  })
})

describe('the commands', () => {
  it('keep one command in the tab order and move between the enabled ones with the arrow keys', () => {
    const view = createFrameView()
    view.home.value = true
    show(view)
    const buttons = within(toolbar()).getAllByRole('button') as HTMLButtonElement[]
    expect(buttons.filter((b) => b.tabIndex === 0).map((b) => b.textContent)).toEqual(['Nouveau'])
    buttons[0].focus()
    fireEvent.keyDown(buttons[0], { key: 'ArrowRight' })
    expect(document.activeElement?.textContent).toBe('Ouvrir')
    // "Enregistrer" and "Prévisualiser" are disabled on the home screen: the arrow goes past them.
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' })
    expect(document.activeElement?.textContent).toBe('Obtenir du crédit')
    fireEvent.keyDown(document.activeElement!, { key: 'End' })
    expect(document.activeElement?.textContent).toBe('API Plumet')
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' })
    expect(document.activeElement?.textContent).toBe('Nouveau')
    expect(command('Enregistrer').disabled).toBe(true)
  })

  it('run their action: the file commands, the account pages, the options on their tab', async () => {
    const { a, view } = show()
    await userEvent.click(command('Enregistrer'))
    await userEvent.click(command('API Plumet'))
    await userEvent.click(screen.getByRole('button', { name: 'Fichier' }))
    expect(a.saveCampaign).toHaveBeenCalledOnce()
    expect(a.openAccountPage).toHaveBeenCalledWith('apiKeys')
    expect(a.openBackstage).toHaveBeenCalledOnce()
    await userEvent.click(screen.getByRole('tab', { name: 'Paramètres' }))
    await userEvent.click(command('Réseau'))
    expect(view.dialogs.value).toEqual({ options: 'connection' })
  })

  it('leave a dialog that no screen provides disabled, and open it once one is registered', async () => {
    const view = createFrameView()
    view.tab.value = 'account'
    show(view)
    expect(command('Journal des envois').disabled).toBe(true)
    registerFrameDialog('history', () => null)
    view.tab.value = 'settings'
    view.tab.value = 'account'
    await screen.findByRole('toolbar')
    expect(command('Journal des envois').disabled).toBe(false)
    await userEvent.click(command('Journal des envois'))
    expect(view.dialogs.value).toEqual({ history: true })
  })

  it('offer "Ancienne version" only when the rollback is possible', async () => {
    const view = createFrameView()
    view.tab.value = 'help'
    show(view)
    expect(within(toolbar()).queryByRole('button', { name: 'Ancienne version' })).toBeNull()
    view.rollback.value = true
    await userEvent.click(await within(toolbar()).findByRole('button', { name: 'Ancienne version' }))
    expect(view.dialogs.value).toEqual({ rollback: true })
  })
})

describe('the credit group', () => {
  const credit = () => screen.getByText('Crédit restant :').parentElement!

  it('shows a dash before the account is known, and the account error as its tooltip', () => {
    show(createFrameView(), null, 'Réseau injoignable.')
    expect(credit().textContent).toBe('Crédit restant :–')
    expect(credit().title).toBe('Réseau injoignable.')
  })

  it('shows an expired credit in red with its end date, the alerts and the credit line in the tooltip', () => {
    show(createFrameView(), { Credits: 12.5, CreditsValidBefore: '2020-03-01', Rates: [] })
    expect(within(credit()).getByText('12,5 crédits').className).toBe('ribbon-credit-expired')
    expect(within(credit()).getByText('expiré le 01/03/2020')).toBeTruthy()
    expect(credit().title).toBe("Votre crédit a expiré le 1 mars 2020.\nCrédit : 12,5 crédits, valable jusqu'au 01/03/2020")
  })
})
