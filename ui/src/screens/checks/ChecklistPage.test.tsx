import { fireEvent, render, screen, waitFor, within } from '@testing-library/preact'
import { afterEach, describe, expect, it } from 'vitest'
import { setUserTimeZone } from '../../i18n/dates'
import type { ChecklistAnswer, ChecklistItem } from '../../model/sending'
import { installFakeNative } from '../../test/fakeNative'
import { ChecklistPage } from './ChecklistPage'
import { PreSendChecksDialog } from './PreSendChecksDialog'

afterEach(() => setUserTimeZone(null))

const item = (fields: Partial<ChecklistItem>): ChecklistItem => ({
  id: 'x', group: 'Destinataires', label: 'Point', status: 'ok', summary: 'Tout va bien.', details: [], fix: null, show: null,
  ...fields,
})

const answer = (items: ChecklistItem[], fields: Partial<ChecklistAnswer> = {}): ChecklistAnswer => ({
  items,
  errors: items.filter((i) => i.status === 'error').length,
  warnings: items.filter((i) => i.status === 'warn').length,
  at: '2026-12-17T13:05:00Z',
  online: true,
  ...fields,
})

const ITEMS = [
  item({ id: 'list', label: 'Liste', summary: '2 500 destinataires.', details: ['2 500 destinataires.'], fix: 'recipients' }),
  item({ id: 'text', group: 'Message', label: 'Texte', status: 'warn', summary: 'Champ inconnu.', details: ['Champ inconnu.', '« prenom » absent.'], fix: 'message', show: 'text' }),
  item({ id: 'test', group: 'Envoi', label: 'Test', status: 'info', summary: 'Aucun test.', fix: 'test', show: 'testSend' }),
  item({ id: 'dup', label: 'Doublons', status: 'warn', summary: '3 doublons.', fix: 'invalid', show: 'clean' }),
  item({ id: 'sender', group: 'Message', label: 'Expéditeur', status: 'error', summary: 'Expéditeur refusé.', fix: 'senders' }),
  item({ id: 'credit', group: 'Envoi', label: 'Crédit', status: 'unknown', summary: 'Crédit non vérifié.' }),
]

function rowOf(label: string): HTMLElement {
  return screen.getByText(label).closest('li')!
}
const buttonsOf = (label: string) => within(rowOf(label)).queryAllByRole('button').map((b) => b.textContent)

describe('the Checklist page', () => {
  it('checks on arrival, then lists every point under its heading with its actions', async () => {
    setUserTimeZone('Pacific/Noumea')
    installFakeNative({ operations: { checklist_run: answer(ITEMS, { online: false }) } })
    const fixes: string[] = []
    render(<ChecklistPage onFix={(f) => fixes.push(f)} notify={() => {}} />)
    expect(screen.getByRole('status').textContent).toContain('Vérification de la campagne…')
    await screen.findByText('Liste')
    // The time in the account's zone (UTC+11), not the computer's.
    expect(screen.getByText(/point en ordre/).textContent).toBe(
      '1 problème bloquant · 2 avertissements · 1 point en ordre · Vérifiée à 00:05',
    )
    expect(screen.getByRole('alert').textContent).toContain('Hors connexion')
    expect(screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual(['Destinataires', 'Message', 'Envoi'])
    expect(within(screen.getByRole('region', { name: 'Destinataires' })).getAllByRole('listitem').length).toBe(2)

    expect(buttonsOf('Liste')).toEqual([]) // in order: no action, details equal to the summary: no toggle
    expect(buttonsOf('Texte')).toEqual(['Détail', 'Montre-moi']) // the fix leads where the show goes
    expect(buttonsOf('Test')).toEqual(['Montre-moi'])
    expect(buttonsOf('Doublons')).toEqual(['Montre-moi', 'Voir la liste'])
    expect(buttonsOf('Expéditeur')).toEqual(['Gérer mes expéditeurs'])
    expect(buttonsOf('Crédit')).toEqual([])

    fireEvent.click(within(rowOf('Texte')).getByRole('button', { name: 'Détail' }))
    expect(screen.getByText('« prenom » absent.')).toBeTruthy()
    fireEvent.click(within(rowOf('Texte')).getByRole('button', { name: 'Montre-moi' }))
    fireEvent.click(within(rowOf('Doublons')).getByRole('button', { name: 'Voir la liste' }))
    expect(fixes).toEqual(['show:text', 'invalid'])
  })

  it('checks again on request, keeping the earlier result when the check fails', async () => {
    let fail = false
    const fake = installFakeNative({
      operations: {
        checklist_run: (_, n) => {
          if (fail) return new Error('Aucune campagne ouverte.')
          return answer([item({ id: 'a', label: n === 0 ? 'Premier' : 'Second' })])
        },
      },
    })
    const toasts: Array<[string, boolean | undefined]> = []
    render(<ChecklistPage onFix={() => {}} notify={(t, long) => toasts.push([t, long])} />)
    await screen.findByText('Premier')
    const again = screen.getByRole('button', { name: 'Vérifier à nouveau' })
    fireEvent.click(again)
    expect((again as HTMLButtonElement).disabled).toBe(true)
    await screen.findByText('Second')
    fail = true
    fireEvent.click(again)
    await waitFor(() => expect(toasts).toEqual([['Aucune campagne ouverte.', true]]))
    expect(screen.getByText('Second')).toBeTruthy()
    expect(fake.operations.map((o) => o.args)).toEqual([{ scheduledAt: null }, { scheduledAt: null }, { scheduledAt: null }])
  })

  it('gives the focus back to "Vérifier à nouveau" once the check it disabled is over', async () => {
    installFakeNative({ operations: { checklist_run: (_, n) => answer([item({ id: 'a', label: n === 0 ? 'Premier' : 'Second' })]) } })
    render(<ChecklistPage onFix={() => {}} notify={() => {}} />)
    await screen.findByText('Premier')
    const again = screen.getByRole('button', { name: 'Vérifier à nouveau' }) as HTMLButtonElement
    again.focus()
    fireEvent.click(again)
    // The browser takes the focus from a control once it is disabled: it falls to the page's body.
    expect(again.disabled).toBe(true)
    const elsewhere = document.body.appendChild(document.createElement('button'))
    elsewhere.focus()
    elsewhere.remove()
    expect(document.activeElement).toBe(document.body)
    await screen.findByText('Second')
    await waitFor(() => expect(document.activeElement).toBe(again))
  })
})

describe('the pre-send checks window', () => {
  function open(items: ChecklistItem[]) {
    const calls: string[] = []
    render(
      <PreSendChecksDialog
        answer={answer(items)}
        onContinue={() => calls.push('continue')}
        onClose={() => calls.push('close')}
        onFix={(f) => calls.push(f)}
      />,
    )
    return { calls, dialog: screen.getByRole('dialog', { name: 'Vérifications avant envoi' }) }
  }
  const footer = (dialog: HTMLElement) => [...dialog.querySelectorAll('footer button')].map((b) => b.textContent)

  it('lets the user continue past warnings, listing only the points to review, the most serious first', () => {
    const { calls, dialog } = open(ITEMS.filter((i) => i.status !== 'error'))
    expect(footer(dialog)).toEqual(['Annuler', 'Continuer quand même'])
    expect(document.activeElement?.textContent).toBe('Annuler')
    expect(dialog.textContent).toContain('Des points méritent votre attention.')
    expect(within(dialog).getAllByRole('listitem').map((li) => li.querySelector('strong')!.textContent)).toEqual([
      'Texte', 'Doublons', 'Crédit',
    ])
    fireEvent.click(within(dialog).getByRole('button', { name: 'Continuer quand même' }))
    fireEvent.click(within(rowOf('Doublons')).getByRole('button', { name: 'Voir la liste' }))
    expect(calls).toEqual(['continue', 'close', 'invalid'])
  })

  it('offers only "Fermer" when a point blocks, and closes on Escape', () => {
    const { calls, dialog } = open(ITEMS)
    expect(footer(dialog)).toEqual(['Fermer'])
    expect(dialog.textContent).toContain("Des problèmes bloquants (en rouge) empêchent l'envoi")
    expect(within(dialog).getAllByRole('listitem')[0].textContent).toContain('Expéditeur')
    fireEvent.keyDown(dialog, { key: 'Escape' })
    expect(calls).toEqual(['close'])
  })
})
