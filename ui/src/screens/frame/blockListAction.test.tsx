import { render, screen } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { describe, expect, it, vi } from 'vitest'
import { QuestionHost } from '../../components/QuestionHost'
import { toast } from '../../state/notifications'
import { installFakeNative, type Answer } from '../../test/fakeNative'
import { blockListAction } from './blockListAction'

const SELECTION = { kind: 'ids', ids: [4, 9] } as never

function start(numbers: Answer, edit: Answer = (args) => ({ count: (args.entries as string[]).length, status: [{ kind: 'blacklist' }] })) {
  const fake = installFakeNative({ operations: { rows_numbers: numbers, lists_add: edit, lists_remove: edit } })
  render(<QuestionHost />)
  const context = {
    accountKey: 'T1@api',
    runBusy: async <T,>(_label: string, work: () => Promise<T>) => {
      try {
        return await work()
      } catch (e) {
        toast.value = { text: (e as Error).message } as never
        return undefined
      }
    },
    keepStatus: vi.fn(),
    applyBlockLists: vi.fn(async () => {}),
  }
  return { fake, context }
}

describe('the selection added to or removed from a block list', () => {
  it('asks with a sample of three numbers, adds them all, keeps the status, marks the recipients again and tells', async () => {
    const { fake, context } = start(['33612345678', '33612345679', '33612345680', '33612345681'])
    const done = blockListAction(context, 'blacklist', true, SELECTION)
    const question = await screen.findByRole('alertdialog', { name: 'Ajouter à la liste des désabonnés (STOP) ?' })
    expect(question.textContent).toContain(
      '4 numéros (+33 6 12 34 56 78, +33 6 12 34 56 79, +33 6 12 34 56 80…) seront ajoutés à la liste des désabonnés (STOP) de votre compte',
    )
    await userEvent.click(screen.getByRole('button', { name: 'Ajouter' }))
    await done
    expect(fake.operations.find((o) => o.cmd === 'rows_numbers')?.args).toEqual({ target: SELECTION })
    expect(fake.operations.find((o) => o.cmd === 'lists_add')?.args).toEqual({
      account: 'T1@api', kind: 'blacklist', entries: ['33612345678', '33612345679', '33612345680', '33612345681'],
    })
    expect(context.keepStatus).toHaveBeenCalledWith([{ kind: 'blacklist' }])
    expect(context.applyBlockLists).toHaveBeenCalled()
    expect(toast.value?.text.replace(/\u202f|\u00a0/g, ' ')).toBe('4 numéros ajoutés à la liste des désabonnés (STOP).')
  })

  it('a removal from the NPAI list warns of its cost; "Annuler" changes nothing', async () => {
    const { fake, context } = start(['33612345678'])
    const done = blockListAction(context, 'bouncelist', false, SELECTION)
    const question = await screen.findByRole('alertdialog', { name: 'Retirer de la liste des numéros invalides (NPAI) ?' })
    expect(question.textContent).toContain(
      "1 numéro (+33 6 12 34 56 78) sera retiré de la liste des numéros invalides (NPAI) de votre compte. Un numéro NPAI n'existe pas ou plus",
    )
    await userEvent.click(screen.getByRole('button', { name: 'Annuler' }))
    await done
    expect(fake.operations.some((o) => o.cmd === 'lists_remove')).toBe(false)
    expect(context.applyBlockLists).not.toHaveBeenCalled()
  })

  it('a selection without a valid number asks nothing and says so', async () => {
    const { fake, context } = start([])
    await blockListAction(context, 'blacklist', true, SELECTION)
    expect(screen.queryByRole('alertdialog')).toBeNull()
    expect(toast.value?.text).toBe('Aucun numéro valide dans la sélection.')
    expect(fake.operations.map((o) => o.cmd)).toEqual(['rows_numbers'])
  })

  it('a refused change keeps the status as it was and tells the refusal', async () => {
    const { context } = start(['33612345678'], new Error('Retrait massif : tapez le nombre d\'entrées pour le confirmer.'))
    const done = blockListAction(context, 'blacklist', false, SELECTION)
    await userEvent.click(await screen.findByRole('button', { name: 'Retirer' }))
    await done
    expect(context.keepStatus).not.toHaveBeenCalled()
    expect(toast.value?.text).toBe("Retrait massif : tapez le nombre d'entrées pour le confirmer.")
  })
})
