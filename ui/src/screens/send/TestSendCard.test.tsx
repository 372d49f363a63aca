import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { useState } from 'preact/hooks'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { errorText } from '../../bridge'
import { QuestionHost } from '../../components/QuestionHost'
import type { SendResult, SendState } from '../../model/sending'
import { installFakeNative, type Args, type FakeTable } from '../../test/fakeNative'
import { docInfo } from '../../test/fixtures'
import { sendStateOf } from '../../test/sendFixtures'
import type { SendCardContext } from './sendCards'
import { TestSendCard, testReport } from './TestSendCard'

const ACCOUNT = 'DEMO@api'
const USUAL_KEY = `plumet.testNumbers.${ACCOUNT}`

// A French mobile in national or international form, as the native check reads it.
function phoneCheck(args: Args) {
  const raw = String(args.phone).replace(/[\s.]/g, '')
  const msisdn = /^0[67]\d{8}$/.test(raw) ? `33${raw.slice(1)}` : /^\+\d{8,15}$/.test(raw) ? raw.slice(1) : ''
  if (!msisdn) return { valid: false, msisdn: '', country: '', mobile: false, display: '', problem: raw === '999' ? null : 'Numéro trop court.' }
  const d = msisdn.slice(2)
  return {
    valid: true, msisdn, country: msisdn.startsWith('33') ? 'FR' : 'BE', mobile: true,
    display: `+${msisdn.slice(0, 2)} ${d[0]} ${d.slice(1, 3)} ${d.slice(3, 5)} ${d.slice(5, 7)} ${d.slice(7, 9)}`, problem: null,
  }
}

const sent = (fields: Partial<SendResult> = {}): SendResult => ({
  sendingIds: ['t1'], ok: 1, invalid: 0, filtered: 0, notTaken: 0, cost: 1, error: null, test: true, saveError: null,
  scheduled: null, batches: 1, lastAt: null, ...fields,
})

function setUp(testNumbers: string[], operations: FakeTable['operations'] = {}, disabled = false) {
  const fake = installFakeNative({
    operations: {
      phone_check: phoneCheck,
      test_numbers_set: (a: Args) => ({ info: docInfo(), send: sendStateOf({ testNumbers: a.phones as string[] }) }),
      ...operations,
    },
  })
  const toasts: Array<[string, boolean]> = []
  const busyLabels: string[] = []
  const progress: unknown[] = []
  let afterSends = 0
  let setSend: (s: SendState) => void = () => {}
  function Harness() {
    const [send, set] = useState(sendStateOf({ testNumbers }))
    // As on the Send page, the buttons are disabled while a busy label is set.
    const [busy, setBusy] = useState(false)
    setSend = set
    const context: SendCardContext = {
      accountKey: ACCOUNT,
      send,
      disabled: disabled || busy,
      runBusy: async (label, work) => {
        busyLabels.push(label)
        setBusy(true)
        try {
          await work()
        } catch (e) {
          toasts.push([errorText(e), true])
        } finally {
          setBusy(false)
        }
      },
      takeAnswer: (a) => set(a.send),
      notify: (text, long) => toasts.push([text, !!long]),
      afterSend: () => afterSends++,
      withProgress: async (shown, work) => {
        progress.push(shown)
        return work()
      },
    }
    return (
      <>
        <TestSendCard context={context} />
        <QuestionHost />
      </>
    )
  }
  render(<Harness />)
  return {
    fake, toasts, busyLabels, progress,
    afterSends: () => afterSends,
    setNumbers: (n: string[]) => act(() => setSend(sendStateOf({ testNumbers: n }))),
    stored: () => fake.operations.filter((o) => o.cmd === 'test_numbers_set').map((o) => o.args.phones),
    checked: () => fake.operations.filter((o) => o.cmd === 'phone_check').map((o) => o.args.phone),
  }
}

const field = () => screen.getByRole('textbox', { name: /^Numéros de test/ }) as HTMLInputElement
const addButton = () => screen.getByRole('button', { name: 'Ajouter' }) as HTMLButtonElement
const sendButton = () => screen.getByRole('button', { name: 'Envoyer le test' }) as HTMLButtonElement
const shownNumbers = () => [...document.querySelectorAll('.test-card-list li')].map((li) => li.textContent)

async function typeAndAdd(text: string) {
  await userEvent.type(field(), text)
  await userEvent.click(addButton())
}

afterEach(() => localStorage.removeItem(USUAL_KEY))

describe('the test numbers', () => {
  it('adds a number as typed, shows its display form, remembers it, and refuses the same mobile in another form', async () => {
    const card = setUp([])
    await typeAndAdd(' 06 12 34 56 78 ')
    await waitFor(() => expect(shownNumbers()).toEqual(['🇫🇷+33 6 12 34 56 78']))
    expect(card.stored()).toEqual([['06 12 34 56 78']])
    expect(field().value).toBe('')
    expect(screen.getByText('Numéros de test (1/10)')).toBeTruthy()
    expect(JSON.parse(localStorage.getItem(USUAL_KEY)!)).toEqual(['06 12 34 56 78'])

    await typeAndAdd('+33612345678')
    await waitFor(() => expect(card.toasts).toEqual([['Ce numéro est déjà dans la liste.', false]]))
    expect(card.stored()).toHaveLength(1)
    expect(field().value).toBe('+33612345678')
  })

  it.each([
    ['123', '« 123 » : Numéro trop court.'],
    ['999', '« 999 » : numéro invalide'],
  ])('refuses %s with a long notice naming the problem', async (typed, text) => {
    const card = setUp([])
    await typeAndAdd(typed)
    await waitFor(() => expect(card.toasts).toEqual([[text, true]]))
    expect(card.stored()).toEqual([])
  })

  it('reports a check that fails, and a list that cannot be stored, as long notices', async () => {
    const card = setUp([], { phone_check: new Error('Service indisponible.'), test_numbers_set: new Error('Campagne verrouillée.') })
    await typeAndAdd('0612345678')
    await waitFor(() => expect(card.toasts).toEqual([['Service indisponible.', true]]))
    expect(card.stored()).toEqual([])
  })

  it('refuses an eleventh number before any call', async () => {
    const ten = Array.from({ length: 10 }, (_, i) => `06000000${String(i).padStart(2, '0')}`)
    const card = setUp(ten.slice(0, 9))
    await userEvent.type(field(), '0699999999')
    card.setNumbers(ten)
    await waitFor(() => expect(screen.getByText('Numéros de test (10/10)')).toBeTruthy())
    expect(field().disabled).toBe(true)
    expect(addButton().disabled).toBe(true)
    const checksBefore = card.checked().length
    fireEvent.keyDown(field(), { key: 'Enter' })
    await waitFor(() => expect(card.toasts).toEqual([['10 numéros de test au plus.', false]]))
    expect(card.checked().slice(checksBefore)).not.toContain('0699999999')
    expect(card.stored()).toEqual([])
  })

  it('shows an invalid number in the error colour with its problem, and an unchecked one as typed', async () => {
    setUp(['0612345678', '12', 'x7'], {
      phone_check: (a: Args) => (a.phone === 'x7' ? new Error('Service indisponible.') : phoneCheck(a)),
    })
    await waitFor(() => expect(shownNumbers()).toEqual(['🇫🇷+33 6 12 34 56 78', '12', 'x7']))
    const invalid = screen.getByText('12')
    expect(invalid.className).toBe('test-card-invalid')
    expect(invalid.title).toBe('Numéro trop court.')
    expect(screen.getByText('x7').className).toBe('')
  })

  it('removes a number, and once the list is empty offers the usual numbers again', async () => {
    localStorage.setItem(USUAL_KEY, JSON.stringify(['0612345678', '0698765432']))
    const card = setUp(['0612345678'])
    expect(screen.queryByText(/Vos numéros de test habituels/)).toBeNull()
    await userEvent.click(screen.getByRole('button', { name: 'Retirer 0612345678' }))
    await waitFor(() => expect(screen.getByText(/Vos numéros de test habituels : 0612345678, 0698765432/)).toBeTruthy())
    expect(card.stored()).toEqual([[]])
    expect(JSON.parse(localStorage.getItem(USUAL_KEY)!)).toEqual(['0612345678', '0698765432'])
  })

  it('takes back the first ten usual numbers, the stored values that are not texts left out', async () => {
    const usual = Array.from({ length: 12 }, (_, i) => `07000000${String(i).padStart(2, '0')}`)
    localStorage.setItem(USUAL_KEY, JSON.stringify([usual[0], 42, null, ...usual.slice(1)]))
    const card = setUp([])
    await userEvent.click(screen.getByRole('button', { name: 'Les reprendre' }))
    await waitFor(() => expect(card.stored()).toEqual([usual.slice(0, 10)]))
    await waitFor(() => expect(shownNumbers()).toHaveLength(10))
  })

  it('offers nothing when the stored value cannot be read', () => {
    localStorage.setItem(USUAL_KEY, '{not json')
    setUp([])
    expect(screen.queryByText(/Vos numéros de test habituels/)).toBeNull()
  })
})

describe('the test sending', () => {
  it.each([
    [['0612345678'], 'Le SMS part à 1 numéro de test, avec les valeurs'],
    [['0612345678', '0698765432'], 'Le SMS part à 2 numéros de test, avec les valeurs'],
  ])('asks first, and stops when the user cancels (%j)', async (numbers, text) => {
    const card = setUp(numbers, { send_campaign: new Error('not expected') })
    await userEvent.click(sendButton())
    const question = await screen.findByRole('alertdialog')
    expect(question.textContent).toContain('Envoyer le test ?')
    expect(question.textContent).toContain(text)
    await userEvent.click(screen.getByRole('button', { name: 'Annuler' }))
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull())
    expect(card.fake.operations.some((o) => o.cmd === 'send_campaign')).toBe(false)
    expect(card.busyLabels).toEqual(['Envoi du test…'])
  })

  it('sends under the progress window, takes the answer, reads the credit again and reports', async () => {
    const card = setUp(['0612345678', '0698765432'], {
      send_campaign: () => ({ info: docInfo(), send: sendStateOf({ testNumbers: ['0612345678'] }), result: sent({ ok: 2, cost: 2 }) }),
    })
    await userEvent.click(sendButton())
    await screen.findByRole('alertdialog')
    const buttons = screen.getAllByRole('button', { name: 'Envoyer le test' })
    await userEvent.click(buttons[buttons.length - 1])
    await waitFor(() => expect(card.toasts).toEqual([['Test envoyé à 2 numéros (2 crédits).', true]]))
    expect(card.fake.operations.find((o) => o.cmd === 'send_campaign')?.args).toEqual({ mode: 'test', scheduledAt: null, account: null })
    expect(card.progress).toEqual([{ test: true, scheduled: false }])
    expect(card.afterSends()).toBe(1)
    await waitFor(() => expect(shownNumbers()).toHaveLength(1))
  })

  it('keeps the list and reads no credit when the sending fails', async () => {
    const card = setUp(['0612345678'], { send_campaign: new Error('Crédit insuffisant.') })
    await userEvent.click(sendButton())
    await screen.findByRole('alertdialog')
    const buttons = screen.getAllByRole('button', { name: 'Envoyer le test' })
    await userEvent.click(buttons[buttons.length - 1])
    await waitFor(() => expect(card.toasts).toEqual([['Crédit insuffisant.', true]]))
    expect(card.afterSends()).toBe(0)
    expect(shownNumbers()).toHaveLength(1)
  })

  it.each([
    ['the page forbids it', ['0612345678'], true],
    ['the list is empty', [], false],
  ])('cannot start while %s', (_, numbers, disabled) => {
    setUp(numbers as string[], {}, disabled as boolean)
    expect(sendButton().disabled).toBe(true)
  })

  it.each<[string, Partial<SendResult>, string]>([
    ['one number', { ok: 1, cost: 1 }, 'Test envoyé à 1 numéro (1 crédit).'],
    ['a cost unknown', { ok: 0, cost: null }, 'Test envoyé à 0 numéro (0 crédit).'],
    [
      'filtered and invalid numbers, a sending error and a save error',
      { ok: 3, cost: 4.5, filtered: 1, invalid: 2, error: 'Lot 2 refusé.', saveError: 'Campagne non enregistrée.' },
      'Test envoyé à 3 numéros (4,5 crédits), 1 filtré (STOP, NPAI ou destination non couverte), 2 refusés comme invalides. Lot 2 refusé. Campagne non enregistrée.',
    ],
    ['several filtered', { ok: 1, cost: 1.25, filtered: 2 }, 'Test envoyé à 1 numéro (1,25 crédit), 2 filtrés (STOP, NPAI ou destination non couverte).'],
    ['a number the server did not take', { ok: 1, cost: 1, notTaken: 1 }, "Test envoyé à 1 numéro (1 crédit). 1 numéro n'a pas été pris en charge par le serveur : il n'a pas reçu le test."],
  ])('reports %s', (_, result, text) => {
    expect(testReport(sent(result))).toBe(text)
  })
})

describe('the keyboard focus', () => {
  // As in a browser, a disabled control takes no focus (the test DOM would give it).
  const focus = HTMLButtonElement.prototype.focus
  beforeEach(() => {
    HTMLButtonElement.prototype.focus = function (this: HTMLButtonElement, options?: FocusOptions) {
      if (!this.disabled) focus.call(this, options)
    }
  })
  afterEach(() => {
    HTMLButtonElement.prototype.focus = focus
  })

  it('comes back to "Envoyer le test" once the confirmed test has left', async () => {
    let answer: (value: unknown) => void = () => {}
    setUp(['0612345678'], { send_campaign: () => new Promise((resolve) => (answer = resolve)) })
    sendButton().focus()
    await userEvent.keyboard('{Enter}')
    const question = await screen.findByRole('alertdialog')
    within(question).getByRole('button', { name: 'Envoyer le test' }).focus()
    await userEvent.keyboard('{Enter}')
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull())
    await act(() => new Promise((r) => setTimeout(r, 20)))
    answer({ info: docInfo(), send: sendStateOf({ testNumbers: ['0612345678'] }), result: sent() })
    await waitFor(() => expect(document.activeElement).toBe(sendButton()))
  })

  it('stays in the number field after an addition made with the button', async () => {
    setUp([])
    await userEvent.type(field(), '0612345678')
    addButton().focus()
    await userEvent.keyboard('{Enter}')
    await waitFor(() => expect(shownNumbers()).toHaveLength(1))
    await waitFor(() => expect(document.activeElement).toBe(field()))
  })
})
