import { render, screen, waitFor, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { beforeEach, describe, expect, it } from 'vitest'
import { QuestionHost } from '../../components/QuestionHost'
import type { OptionsAnswer } from '../../model/application'
import { resetOptionsCache } from '../../state/options'
import { installFakeNative, type Args, type FakeTable } from '../../test/fakeNative'
import { senderProblem } from './senderRule'
import { SendersDialog } from './SendersDialog'

const ACCOUNT = 'DEMO@api'

const optionsWith = (defaults: Record<string, string>) =>
  ({ options: { defaultSenders: defaults }, hasProxyPassword: false, logDir: null }) as unknown as OptionsAnswer

interface Account {
  OK?: string[]
  PENDING?: string[]
  BLOCKED?: string[]
}

function open(account: Account | Error, operations: FakeTable['operations'] = {}, fields: { suggested?: string; chosen?: string } = {}) {
  let defaults: Record<string, string> = fields.chosen ? { [ACCOUNT]: fields.chosen } : {}
  const fake = installFakeNative({
    operations: {
      api_senders: account,
      options_get: () => optionsWith(defaults),
      default_sender_set: (a: Args) => {
        defaults = a.sender === null ? {} : { [String(a.account)]: String(a.sender) }
        return optionsWith(defaults)
      },
      ...operations,
    },
  })
  const toasts: Array<[string, boolean]> = []
  let closed = 0
  render(
    <>
      <SendersDialog
        accountKey={ACCOUNT}
        suggested={fields.suggested ?? null}
        notify={(text, long) => toasts.push([text, !!long])}
        onClose={() => closed++}
      />
      <QuestionHost />
    </>,
  )
  return {
    fake, toasts,
    closed: () => closed,
    calls: (name: string) => fake.operations.filter((o) => o.cmd === name).map((o) => o.args),
  }
}

const input = () => screen.getByRole('textbox', { name: 'Nouvel expéditeur' }) as HTMLInputElement
const addButton = () => screen.getByRole('button', { name: 'Ajouter' }) as HTMLButtonElement
const listed = () =>
  screen.queryAllByRole('row').slice(1).map((r) => within(r).getAllByRole('cell').slice(0, 2).map((c) => c.textContent).join(' | '))

beforeEach(() => resetOptionsCache())

describe('the sender rule', () => {
  it.each([
    ['', null],
    ['  MaBoutique  ', null],
    ['Ma Boutique', 'Lettres sans accent et chiffres seulement, sans espace ni ponctuation.'],
    ['Café', 'Lettres sans accent et chiffres seulement, sans espace ni ponctuation.'],
    ['Shop-24', 'Lettres sans accent et chiffres seulement, sans espace ni ponctuation.'],
    ['AB', 'De 3 à 11 caractères.'],
    ['ABCDEFGHIJKL', 'De 3 à 11 caractères.'],
    ['0612345678', 'Au moins une lettre : un numéro de téléphone ne se déclare pas.'],
    ['A12', null],
  ])('%j', (name, problem) => {
    expect(senderProblem(name)).toBe(problem)
  })
})

describe('the list of senders', () => {
  it('lists validated, then pending, then refused senders, marks the default, and stars only validated ones', async () => {
    open({ OK: ['PLUMET', 'ATELIER'], PENDING: ['PROMO24'], BLOCKED: ['GRATUIT'] }, {}, { chosen: 'atelier' })
    expect(screen.getByText('Chargement…')).toBeTruthy()
    await waitFor(() =>
      expect(listed()).toEqual([
        'PLUMET | Validé', 'ATELIER | ValidéPar défaut', 'PROMO24 | En attente de validation', 'GRATUIT | Refusé',
      ]),
    )
    const star = screen.getByRole('button', { name: 'Ne plus proposer ATELIER par défaut' })
    expect(star.getAttribute('aria-pressed')).toBe('true')
    expect(star.title).toBe('Ne plus proposer cet expéditeur sur les nouvelles campagnes')
    expect(screen.getByRole('button', { name: 'Proposer PLUMET par défaut' }).getAttribute('aria-pressed')).toBe('false')
    expect(screen.queryByRole('button', { name: /Proposer PROMO24/ })).toBeNull()
    expect(screen.getByRole('button', { name: 'Supprimer GRATUIT' }).title).toBe('Supprimer')
  })

  it('says an account without senders has none', async () => {
    open({})
    await waitFor(() => expect(screen.getByText("Aucun expéditeur pour l'instant.")).toBeTruthy())
    expect(screen.queryByText('Chargement…')).toBeNull()
  })

  it('shows a reading failure in the error line, without the loading text', async () => {
    open(new Error('Le service ne répond pas.'))
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Le service ne répond pas.'))
    expect(screen.queryByText('Chargement…')).toBeNull()
  })

  it('forgets a default sender that is no longer validated, silently', async () => {
    const dialog = open({ OK: ['PLUMET'], BLOCKED: ['ATELIER'] }, {}, { chosen: 'ATELIER' })
    await waitFor(() => expect(dialog.calls('default_sender_set')).toEqual([{ account: ACCOUNT, sender: null }]))
    expect(screen.queryByText('Par défaut')).toBeNull()
    expect(dialog.toasts).toEqual([])
  })

  it.each([
    ['already known to the account', 'promo24', ''],
    ['new to the account', 'NOUVEAU', 'NOUVEAU'],
  ])('offers the campaign sender in the field unless it is %s', async (_, suggested, left) => {
    open({ OK: ['PLUMET'], PENDING: ['PROMO24'] }, {}, { suggested: ` ${suggested} ` })
    await waitFor(() => expect(listed()).toHaveLength(2))
    await waitFor(() => expect(input().value).toBe(left))
  })

  it('chooses a default sender with the star and takes it back', async () => {
    const dialog = open({ OK: ['PLUMET'] })
    await userEvent.click(await screen.findByRole('button', { name: 'Proposer PLUMET par défaut' }))
    await waitFor(() => expect(screen.getByText('Par défaut')).toBeTruthy())
    await userEvent.click(screen.getByRole('button', { name: 'Ne plus proposer PLUMET par défaut' }))
    await waitFor(() => expect(screen.queryByText('Par défaut')).toBeNull())
    expect(dialog.calls('default_sender_set')).toEqual([
      { account: ACCOUNT, sender: 'PLUMET' },
      { account: ACCOUNT, sender: null },
    ])
    expect(dialog.toasts).toEqual([
      ['« PLUMET » sera proposé d\'office sur vos nouvelles campagnes.', false],
      ['« PLUMET » n\'est plus proposé par défaut.', false],
    ])
  })
})

describe('declaring a sender', () => {
  it('refuses a name that fails the rule before any call', async () => {
    const dialog = open({ OK: [] })
    await userEvent.type(input(), 'Ma Boutique{Enter}')
    expect(screen.getByText('Lettres sans accent et chiffres seulement, sans espace ni ponctuation.')).toBeTruthy()
    expect(addButton().disabled).toBe(true)
    expect(dialog.calls('api_sender_add')).toEqual([])
  })

  it('shows the refusal with its reasons, keeps the name typed, and reads the list again', async () => {
    const dialog = open({ OK: ['PLUMET'] }, {
      api_sender_add: { OK: [], ERRORS: { NOEL: 'Nom réservé.', x: 'Réessayez plus tard.' } },
    })
    await userEvent.type(input(), 'NOEL')
    await userEvent.click(addButton())
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Expéditeur refusé : Nom réservé. Réessayez plus tard.'))
    expect(input().value).toBe('NOEL')
    expect(dialog.calls('api_sender_add')).toEqual([{ sender: 'NOEL' }])
    expect(dialog.calls('api_senders')).toHaveLength(2)
    expect(dialog.toasts).toEqual([])
  })

  it('declares a sender, empties the field, and lists it as waiting (an array of errors holds no reason); the focus stays in the window', async () => {
    let added = false
    const dialog = open(
      { OK: ['PLUMET'] },
      {
        api_senders: () => ({ OK: ['PLUMET'], PENDING: added ? ['NOEL'] : [] }),
        api_sender_add: () => {
          added = true
          return { OK: ['NOEL'], ERRORS: [] }
        },
      },
    )
    await userEvent.type(input(), '  NOEL ')
    await userEvent.click(addButton())
    await waitFor(() => expect(listed()).toEqual(['PLUMET | Validé', 'NOEL | En attente de validation']))
    expect(dialog.calls('api_sender_add')).toEqual([{ sender: 'NOEL' }])
    expect(input().value).toBe('')
    expect(dialog.toasts).toEqual([
      ["Expéditeur « NOEL » ajouté. Il sera utilisable dès que Corvane l'aura validé (en général sous un jour ouvré).", true],
    ])
    await waitFor(() => expect(document.activeElement).toBe(input()))
    await userEvent.keyboard('{Escape}')
    expect(dialog.closed()).toBe(1)
  })

  it('shows a failing declaration in the error line', async () => {
    open({ OK: [] }, { api_sender_add: new Error('Expéditeur déjà déclaré.') })
    await userEvent.type(input(), 'NOEL{Enter}')
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Expéditeur déjà déclaré.'))
    expect(input().value).toBe('NOEL')
  })
})

describe('deleting a sender', () => {
  it('asks first, deletes, tells, and reads the list again', async () => {
    let removed = false
    const dialog = open(
      {},
      {
        api_senders: () => ({ OK: removed ? [] : ['PLUMET'] }),
        api_sender_remove: () => {
          removed = true
          return {}
        },
      },
    )
    await userEvent.click(await screen.findByRole('button', { name: 'Supprimer PLUMET' }))
    const question = await screen.findByRole('alertdialog')
    expect(question.textContent).toContain('Supprimer cet expéditeur ?')
    expect(question.textContent).toContain(
      "« PLUMET » ne pourra plus servir d'expéditeur à vos campagnes, jusqu'à un nouvel ajout et une nouvelle validation.",
    )
    await userEvent.click(within(question).getByRole('button', { name: 'Supprimer' }))
    await waitFor(() => expect(screen.getByText("Aucun expéditeur pour l'instant.")).toBeTruthy())
    expect(dialog.calls('api_sender_remove')).toEqual([{ sender: 'PLUMET' }])
    expect(dialog.toasts).toEqual([['Expéditeur « PLUMET » supprimé.', false]])
    await waitFor(() => expect(screen.getByRole('dialog').contains(document.activeElement)).toBe(true))
  })

  it('forgets the default sender once it is deleted', async () => {
    let removed = false
    const dialog = open(
      {},
      {
        api_senders: () => ({ OK: removed ? ['ATELIER'] : ['ATELIER', 'PLUMET'] }),
        api_sender_remove: () => {
          removed = true
          return {}
        },
      },
      { chosen: 'PLUMET' },
    )
    await waitFor(() => expect(screen.getByText('Par défaut')).toBeTruthy())
    expect(dialog.calls('default_sender_set')).toEqual([])
    await userEvent.click(screen.getByRole('button', { name: 'Supprimer PLUMET' }))
    await userEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Supprimer' }))
    await waitFor(() => expect(dialog.calls('default_sender_set')).toEqual([{ account: ACCOUNT, sender: null }]))
    expect(listed()).toEqual(['ATELIER | Validé'])
  })

  it.each([
    ['the user cancels', null, []],
    ['the deletion fails', new Error('Expéditeur introuvable.'), [['Expéditeur introuvable.', true]]],
  ])('keeps the sender when %s', async (_, failure, toasts) => {
    const dialog = open({ OK: ['PLUMET'] }, { api_sender_remove: failure ?? new Error('not expected') })
    await userEvent.click(await screen.findByRole('button', { name: 'Supprimer PLUMET' }))
    const question = await screen.findByRole('alertdialog')
    await userEvent.click(within(question).getByRole('button', { name: failure ? 'Supprimer' : 'Annuler' }))
    await waitFor(() => expect(dialog.toasts).toEqual(toasts))
    expect(dialog.calls('api_sender_remove')).toHaveLength(failure ? 1 : 0)
    expect(listed()).toEqual(['PLUMET | Validé'])
  })
})
