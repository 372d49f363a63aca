import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/preact'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { QuestionHost } from '../../components/QuestionHost'
import { setUserTimeZone, toLocalInput } from '../../i18n/dates'
import type { DocInfo } from '../../model/document'
import type { ChecklistAnswer, SendResult, SendState } from '../../model/sending'
import type { NotifyOptions } from '../../state/notifications'
import { installFakeNative, type Args, type FakeTable } from '../../test/fakeNative'
import { docInfo } from '../../test/fixtures'
import { SendPage } from './SendPage'

beforeAll(() => setUserTimeZone('Europe/Paris'))
afterAll(() => setUserTimeZone(null))

const N = '\u202f'

function sendState(fields: Partial<SendState> = {}, selection: Partial<SendState['selection']> = {}): SendState {
  return {
    filters: { allowDuplicates: false, colors: [], colorNone: false, rules: [], any: false, limit: null },
    selection: {
      selected: 2500, invalid: 0, duplicate: 0, blocked: 0, alreadySent: 0, byColor: 0, byRules: 0, byLimit: 0,
      filtered: 0, landlines: 0, territories: {}, ...selection,
    },
    blockers: [],
    testNumbers: [],
    sendings: [],
    batches: { enabled: false, size: 1000, intervalMinutes: 60 },
    ...fields,
  }
}

const estimate = (cost: number) => ({
  estimate: {
    recipients: 2500, sms: 2500, cost, minParts: 1, maxParts: 1, notCovered: 0, notCoveredCountries: [], unicode: 0,
    tooLong: 0, byDestination: [{ prefix: '33', country: 'France', recipients: 2500, sms: 2500, cost }],
  },
  credits: '3000,5',
  creditsValidBefore: null,
})

const checks = (status: 'ok' | 'warn' | 'error'): ChecklistAnswer => ({
  items: [{ id: 'p', group: 'Message', label: 'Point', status, summary: 'Un point.', details: [], fix: null, show: null }],
  errors: status === 'error' ? 1 : 0,
  warnings: status === 'warn' ? 1 : 0,
  at: '2026-12-17T10:00:00Z',
  online: true,
})

const result = (fields: Partial<SendResult> = {}): SendResult => ({
  sendingIds: ['a'], ok: 2500, invalid: 0, filtered: 0, notTaken: 0, cost: 2500, error: null, test: false, saveError: null,
  scheduled: null, batches: 1, lastAt: null, ...fields,
})

const INFO = docInfo({ counts: { total: 2600, ok: 2500, invalid: 100, duplicate: 0, blacklist: 0, bouncelist: 0, filtered: 0 } })

interface Toast {
  text: string
  long: boolean
  options?: NotifyOptions
}

function show(operations: FakeTable['operations'], info: DocInfo = INFO, commands: FakeTable['commands'] = {}) {
  const fake = installFakeNative({
    commands,
    operations: {
      send_state: sendState(),
      cost_estimate: estimate(2500),
      setting_set: info,
      ...operations,
    },
  })
  const toasts: Toast[] = []
  const infos: DocInfo[] = []
  let afterSend = 0
  const page = (shown: DocInfo) => (
    <>
      <SendPage
        info={shown}
        accountKey="acc-1"
        onInfo={(i) => infos.push(i)}
        notify={(text, long = false, options) => toasts.push({ text, long, options })}
        afterSend={() => (afterSend += 1)}
        onFix={() => {}}
      />
      <QuestionHost />
    </>
  )
  const view = render(page(info))
  return { fake, toasts, infos, afterSend: () => afterSend, push: (next: DocInfo) => view.rerender(page(next)) }
}

const ops = (fake: ReturnType<typeof installFakeNative>, name: string) => fake.operations.filter((o) => o.cmd === name)
const sendButton = () => screen.getByRole('button', { name: /^(Envoyer|Planifier) (à|pour|la)/ }) as HTMLButtonElement
const question = (title: string) => screen.findByRole('alertdialog', { name: title })
const later = <T,>() => {
  let settle!: (v: T) => void
  const promise = new Promise<T>((r) => (settle = r))
  return { promise, settle }
}

describe('the Send page', () => {
  it('shows who is retained and why others are set aside, with the landlines', async () => {
    show({
      send_state: sendState({}, { selected: 2400, invalid: 100, byLimit: 50, landlines: 2 }),
    })
    await screen.findByText('destinataires retenus')
    expect(screen.getByRole('status').textContent).toContain(
      `sur 2${N}600 dans la liste ; écartés : 100 numéros invalides, 50 au-delà de la limite`,
    )
    expect(
      screen.getByText(
        'Dont 2 numéros de fixes en France métropolitaine : sans la vocalisation (page Message), ils ne recevront rien.',
      ).className,
    ).toBe('error-text')
    await waitFor(() => expect(sendButton().textContent).toBe(`Envoyer à 2${N}400 destinataires · ≈ 2${N}500 crédits`))
  })

  it("names the estimate's destinations as the account's server writes them, apart from the page's text", async () => {
    show({})
    const cell = await waitFor(() => {
      const found = [...document.querySelectorAll('.cost-card tbody td')][0]
      expect(found).toBeTruthy()
      return found!
    })
    expect([cell.textContent, cell.querySelector('[data-source="server"]')?.textContent]).toEqual(['France +33', 'France'])
  })

  it('disables the send button while blockers remain, and lists them', async () => {
    show({ send_state: sendState({ blockers: ['Le message est vide.', 'Aucun expéditeur.'] }) })
    const box = await screen.findByText("À régler avant d'envoyer")
    expect(box.parentElement!.textContent).toContain('Le message est vide.Aucun expéditeur.')
    expect(sendButton().disabled).toBe(true)
  })

  it.each([
    ['the list is empty', 0, {}, 'La liste est vide : importez vos destinataires (page Destinataires, « Importer »).'],
    ['the filters retain nobody', 2600, { byRules: 2500 }, "Aucun destinataire n'est retenu par les filtres actuels : assouplissez-les dans Filtres & envoi."],
    ['everybody received it', 2600, { alreadySent: 2500 }, 'Rien de plus à envoyer : 2\u202f500 destinataires ont déjà reçu la campagne.'],
    ['every number is set aside', 2600, { invalid: 2500 }, 'Aucun destinataire de la liste ne peut recevoir le message : 2\u202f500 numéros invalides.'],
  ] as const)('names why the send button is disabled when %s', async (_case, total, selection, reason) => {
    const info = docInfo({ counts: { total, ok: total, invalid: 0, duplicate: 0, blacklist: 0, bouncelist: 0, filtered: 0 } })
    show({ send_state: sendState({}, { selected: 0, ...selection }) }, info)
    const box = await screen.findByText("À régler avant d'envoyer")
    expect(box.parentElement!.querySelector('li')!.textContent).toBe(reason)
    expect(sendButton().disabled).toBe(true)
  })

  it('asks before sending to the duplicates; "Annuler" leaves the box unticked', async () => {
    const { fake } = show({ filters_set: (a: Args) => ({ info: INFO, send: sendState({ filters: a.filters as SendState['filters'] }) }) })
    const box = (await screen.findByRole('checkbox', { name: /Envoyer aussi aux doublons/ })) as HTMLInputElement
    fireEvent.click(box)
    fireEvent.click(within(await question('Envoyer aussi aux doublons ?')).getByRole('button', { name: 'Annuler' }))
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull())
    expect(box.checked).toBe(false)
    expect(ops(fake, 'filters_set')).toEqual([])
    fireEvent.click(box)
    fireEvent.click(within(await question('Envoyer aussi aux doublons ?')).getByRole('button', { name: 'Envoyer aussi aux doublons' }))
    await waitFor(() => expect(box.checked).toBe(true))
    expect((ops(fake, 'filters_set')[0].args.filters as SendState['filters']).allowDuplicates).toBe(true)
  })

  it('chooses the highlight colours in order, and commits the rules 400 ms after the last edit', async () => {
    const { fake } = show(
      { filters_set: (a: Args) => ({ info: INFO, send: sendState({ filters: a.filters as SendState['filters'] }) }) },
      docInfo({ ...INFO, columns: [{ id: 1, label: 'Ville', mergeKey: 'ville', position: 1, width: null }], highlightLabels: { '3': 'Relancés' } }),
    )
    const only = await screen.findByRole('checkbox', { name: "N'envoyer qu'aux lignes surlignées" })
    fireEvent.click(only)
    expect(screen.getByText(/sans couleur choisie, toute la liste est envoyée/)).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Relancés' }))
    await waitFor(() => expect(screen.getByRole('button', { name: 'Relancés' }).getAttribute('aria-pressed')).toBe('true'))
    fireEvent.click(screen.getByRole('button', { name: 'Bleu clair' }))
    await waitFor(() => expect(ops(fake, 'filters_set').length).toBe(2))
    fireEvent.click(screen.getByRole('checkbox', { name: 'et aux lignes sans surlignage' }))
    await waitFor(() => expect(ops(fake, 'filters_set').length).toBe(3))
    expect(ops(fake, 'filters_set')[2].args.filters).toMatchObject({ colors: [1, 3], colorNone: true })
    fireEvent.click(only)
    await waitFor(() => expect(ops(fake, 'filters_set').length).toBe(4))
    expect(ops(fake, 'filters_set')[3].args.filters).toMatchObject({ colors: [], colorNone: false })
    expect(screen.queryByRole('button', { name: 'Relancés' })).toBeNull()

    fireEvent.click(screen.getByRole('button', { name: /Ajouter une contrainte/ }))
    const value = screen.getByRole('textbox', { name: 'Valeur' })
    fireEvent.input(value, { target: { value: 'Bre' } })
    fireEvent.input(value, { target: { value: 'Brest' } })
    await act(() => new Promise((r) => setTimeout(r, 250)))
    expect(ops(fake, 'filters_set').length).toBe(4)
    await waitFor(() => expect(ops(fake, 'filters_set').length).toBe(5))
    expect(ops(fake, 'filters_set')[4].args.filters).toMatchObject({ rules: [{ field: 'phone', op: 'contains', value: 'Brest' }] })
  })

  it('drops the estimate at a filter change, asks again 600 ms later, and never takes a late answer', async () => {
    const first = later<unknown>()
    const { fake } = show({
      cost_estimate: (_: Args, n: number) => (n === 0 ? estimate(10) : n === 1 ? first.promise : estimate(30)),
      filters_set: (a: Args) => ({ info: INFO, send: sendState({ filters: a.filters as SendState['filters'] }) }),
    })
    await screen.findByText('crédits estimés')
    expect(screen.getAllByText('10').length).toBeGreaterThan(0)
    // A second estimate is asked on request; a filter change comes before its answer.
    fireEvent.click(screen.getByRole('button', { name: 'Recalculer' }))
    await waitFor(() => expect(ops(fake, 'cost_estimate').length).toBe(2))
    first.settle(estimate(20))
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Recalculer' })).not.toBeNull())
    fireEvent.click(screen.getByRole('checkbox', { name: /Limiter l'envoi/ }))
    await waitFor(() => expect(screen.queryByText('crédits estimés')).toBeNull())
    await waitFor(() => expect(ops(fake, 'cost_estimate').length).toBe(3))
    await screen.findByText('crédits estimés')
    expect(screen.getAllByText('30').length).toBeGreaterThan(0)
    expect(ops(fake, 'filters_set')[0].args.filters).toMatchObject({ limit: 1000 })
  })

  it('reads the send state again and prices anew when the list or the message changes elsewhere', async () => {
    const { fake, push } = show({ cost_estimate: (_: Args, n: number) => estimate(n === 0 ? 10 : 12) })
    await screen.findByText('crédits estimés')
    push({ ...INFO, message: { ...INFO.message, vocalization: true } })
    await act(() => new Promise((r) => setTimeout(r, 50)))
    expect(ops(fake, 'send_state').length).toBe(1) // not a part of what is priced
    push({ ...INFO, message: { ...INFO.message, text: 'Bonjour !' } })
    await waitFor(() => expect(ops(fake, 'send_state').length).toBe(2))
    expect(screen.queryByText('crédits estimés')).toBeNull()
    await waitFor(() => expect(screen.getAllByText('12').length).toBeGreaterThan(0))
  })

  it('keeps the later of two send states answering in the other order: a test number added meanwhile stays', async () => {
    const slow = later<SendState>()
    const { fake, push } = show({
      send_state: (_: Args, n: number) => (n === 0 ? sendState({ revision: 1 }) : slow.promise),
      phone_check: (a: Args) => ({ valid: true, msisdn: '', country: 'FR', mobile: true, display: String(a.phone), problem: null }),
      test_numbers_set: (a: Args, n: number) => ({ info: INFO, send: sendState({ revision: 3 + n, testNumbers: a.phones as string[] }) }),
    })
    await screen.findByText('crédits estimés')
    // The message changes elsewhere: the state is read again, and that answer is slow to come.
    push({ ...INFO, message: { ...INFO.message, text: 'Bonjour !' } })
    await waitFor(() => expect(ops(fake, 'send_state').length).toBe(2))
    const add = async (typed: string, count: number) => {
      fireEvent.input(screen.getByLabelText(/^Numéros de test/), { target: { value: typed } })
      fireEvent.click(screen.getByRole('button', { name: 'Ajouter' }))
      await waitFor(() => expect(ops(fake, 'test_numbers_set').length).toBe(count))
      await screen.findByText(`Numéros de test (${count}/10)`)
    }
    await add('06 12 34 56 78', 1)
    // Built before the number was stored, it answers after it.
    await act(async () => slow.settle(sendState({ revision: 2 })))
    await act(() => new Promise((r) => setTimeout(r, 20)))
    expect(screen.getByText('Numéros de test (1/10)')).toBeTruthy()
    await add('+32 470 12 34 56', 2)
    expect(ops(fake, 'test_numbers_set')[1].args.phones).toEqual(['06 12 34 56 78', '+32 470 12 34 56'])
  })

  it('shows and stores the batch interval in its unit, and keeps the newest plan', async () => {
    const slow = later<unknown>()
    const plan = (count: number) => ({
      slots: [{ count: 1000, at: null }, { count, at: '2026-12-19T10:00:00+01:00' }],
      error: null,
      minInterval: 10,
    })
    const { fake } = show({
      send_state: sendState({ batches: { enabled: true, size: 1000, intervalMinutes: 2880 } }),
      batches_plan: (_: Args, n: number) => (n === 0 ? slow.promise : plan(7)),
    })
    const unit = (await screen.findByRole('combobox', { name: "Unité de l'espacement" })) as HTMLSelectElement
    const interval = screen.getByRole('textbox', { name: 'Espacement des tranches' }) as HTMLInputElement
    expect([interval.value, unit.selectedOptions[0].textContent]).toEqual(['2', 'jours'])
    await waitFor(() => expect(ops(fake, 'batches_plan').length).toBe(1))
    fireEvent.change(unit, { target: { value: '60' } })
    await waitFor(() => expect(ops(fake, 'setting_set').at(-1)?.args.value).toEqual({ enabled: true, size: 1000, intervalMinutes: 120 }))
    await screen.findByText(/2 tranches : la première tout de suite, la dernière le 19\/12\/2026 10:00 \(7 SMS\)/)
    slow.settle(plan(999))
    await act(() => new Promise((r) => setTimeout(r, 50)))
    expect(screen.queryByText(/\(999 SMS\)/)).toBeNull()
    expect(ops(fake, 'batches_plan').at(-1)?.args).toEqual({
      batches: { enabled: true, size: 1000, intervalMinutes: 120 }, total: 2500, scheduledAt: null,
    })
    fireEvent.focus(interval)
    fireEvent.input(interval, { target: { value: ' 3,4 ' } })
    fireEvent.blur(interval)
    await waitFor(() => expect(ops(fake, 'setting_set').at(-1)?.args.value).toMatchObject({ intervalMinutes: 180 }))
  })

  it.each([
    [1, ['minute', 'heure', 'jour']],
    [2, ['minutes', 'heures', 'jours']],
  ])('names the interval units in the number shown (%i)', async (shown, names) => {
    show({
      send_state: sendState({ batches: { enabled: true, size: 1000, intervalMinutes: shown * 60 } }),
      batches_plan: { slots: [{ count: 1000, at: null }], error: null, minInterval: 10 },
    })
    const unit = (await screen.findByRole('combobox', { name: "Unité de l'espacement" })) as HTMLSelectElement
    expect([...unit.options].map((o) => o.textContent)).toEqual(names)
  })

  it('tells no plan while nobody is left to send to, and plans again once recipients are back', async () => {
    const batches = { enabled: true, size: 300, intervalMinutes: 60 }
    const { fake, push } = show({
      send_state: (_: Args, n: number) => sendState({ batches }, { selected: n === 0 ? 0 : 781 }),
      batches_plan: (args: Args) => ({
        slots: [{ count: 300, at: null }, { count: Number(args.total) - 300, at: '2026-12-17T11:00:00+01:00' }],
        error: null,
        minInterval: 15,
      }),
    })
    await screen.findByText('destinataire retenu')
    await act(() => new Promise((r) => setTimeout(r, 300)))
    expect(ops(fake, 'batches_plan')).toEqual([])
    expect(screen.queryByText(/une seule tranche|tranches :/)).toBeNull()
    push({ ...INFO, message: { ...INFO.message, text: 'Bonjour !' } })
    await screen.findByText(/2 tranches : la première tout de suite, la dernière le 17\/12\/2026 11:00 \(481 SMS\)/)
    expect(ops(fake, 'batches_plan').map((o) => o.args.total)).toEqual([781])
  })
})

describe('the sending', () => {
  it('runs the checks, the server price and the confirmation, then sends in batches under the progress window', async () => {
    const sent = later<unknown>()
    const { fake, toasts, infos, afterSend } = show({
      send_state: sendState({ batches: { enabled: true, size: 1000, intervalMinutes: 10 } }),
      batches_plan: {
        slots: [{ count: 1000, at: null }, { count: 1000, at: '2026-12-17T11:10:00+01:00' }, { count: 500, at: '2026-12-17T11:20:00+01:00' }],
        error: null,
        minInterval: 10,
      },
      checklist_run: checks('warn'),
      api_cost: { insufficientCredits: false, totalCost: 2500, credits: 3000, ok: 2498, filtered: 2, invalid: 0 },
      send_campaign: () => sent.promise,
      send_progress: { test: false, scheduled: true, phase: 'send', done: 1000, total: 2500, ok: 1000, batch: 2, batches: 3 },
    })
    await screen.findByText(/3 tranches/)
    fireEvent.click(sendButton())
    const window = await screen.findByRole('dialog', { name: 'Vérifications avant envoi' })
    fireEvent.click(within(window).getByRole('button', { name: 'Continuer quand même' }))
    const confirm = await question('Envoyer la campagne par tranches ?')
    expect(confirm.textContent).toContain(
      `2${N}498 destinataires vont recevoir le SMS pour 2${N}500 crédits (2 numéros écartés par le serveur), en 3 tranches : la première maintenant, la dernière le 17/12/2026 11:20.`,
    )
    expect(confirm.textContent).toContain('Il vous restera 500 crédits.')
    expect(document.activeElement?.textContent).toBe('Annuler')
    fireEvent.click(within(confirm).getByRole('button', { name: 'Planifier' }))
    const progress = await screen.findByRole('dialog', { name: 'Planification de la campagne' })
    await within(progress).findByText('Planification sur le serveur : tranche 2 sur 3…')
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('40')
    expect(sendButton().disabled).toBe(true)
    sent.settle({
      info: INFO,
      send: sendState({}, { selected: 0, alreadySent: 2500 }),
      result: result({ batches: 3, lastAt: '2026-12-17T11:20:00+01:00' }),
    })
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Planification de la campagne' })).toBeNull())
    expect(ops(fake, 'checklist_run')[0].args).toEqual({ scheduledAt: null })
    expect(ops(fake, 'send_campaign')[0].args).toEqual({ mode: 'real', scheduledAt: null, account: 'acc-1' })
    expect(toasts.at(-1)).toEqual({
      text: `2${N}500 SMS en 3 tranches, la dernière le 17/12/2026 11:20, 2${N}500 crédits.`,
      long: true,
      options: { action: { label: 'Voir les résultats', fix: 'page:results' }, level: 'info' },
    })
    expect(infos.at(-1)).toEqual(INFO)
    expect(afterSend()).toBe(1)
    expect(sendButton().textContent).toBe('Envoyer la campagne')
  })

  it.each([
    ['the send button when recipients are left', 500, () => sendButton()],
    ['the results step once everyone is sent to', 0, () => screen.getByRole('button', { name: 'Résultats et réponses' })],
  ])('gives the keyboard %s after a sending', async (_case, left, target) => {
    const steps = document.body.appendChild(document.createElement('nav'))
    steps.innerHTML = '<button type="button" class="nav-entry" data-page="results">Résultats et réponses</button>'
    try {
      show({
        checklist_run: checks('ok'),
        api_cost: { insufficientCredits: false, totalCost: 2500, credits: 3000, ok: 2500, filtered: 0, invalid: 0 },
        send_campaign: { info: INFO, send: sendState({}, { selected: left, alreadySent: 2500 }), result: result() },
      })
      await waitFor(() => expect(sendButton().disabled).toBe(false))
      sendButton().focus()
      fireEvent.click(sendButton())
      const confirm = await question('Envoyer la campagne ?')
      fireEvent.click(within(confirm).getByRole('button', { name: 'Envoyer' }))
      await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull())
      await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
      await waitFor(() => expect(document.activeElement).toBe(target()))
    } finally {
      steps.remove()
    }
  })

  it('stops at a blocking checklist, a short credit, or a price that nobody would accept', async () => {
    const blocked = show({ checklist_run: checks('error'), api_cost: {} })
    await waitFor(() => expect(sendButton().disabled).toBe(false))
    fireEvent.click(sendButton())
    const window = await screen.findByRole('dialog', { name: 'Vérifications avant envoi' })
    expect(within(window).queryByRole('button', { name: 'Continuer quand même' })).toBeNull()
    fireEvent.click(within(window).getByRole('button', { name: 'Fermer' }))
    await waitFor(() => expect(sendButton().disabled).toBe(false))
    expect(ops(blocked.fake, 'api_cost')).toEqual([])
  })

  it.each([
    ['short of credit', { insufficientCredits: true, totalCost: 2500, credits: '12,5', ok: 2500, filtered: 0, invalid: 0 }],
    ['nothing accepted', { insufficientCredits: false, totalCost: 0, credits: 3000, ok: 0, filtered: 2000, invalid: 500 }],
  ])('stops when %s', async (what, price) => {
    const { fake, toasts } = show(
      { checklist_run: checks('ok'), api_cost: price },
      INFO,
      { 'plugin:opener|open_url': null },
    )
    await waitFor(() => expect(sendButton().disabled).toBe(false))
    fireEvent.click(sendButton())
    if (what === 'short of credit') {
      const box = await question('Crédit insuffisant')
      expect(box.textContent).toContain('Cet envoi coûte 2 500 crédits, et votre solde est de 12,5 crédits.'.replaceAll(' 5', `${N}5`))
      fireEvent.click(within(box).getByRole('button', { name: 'Obtenir du crédit' }))
      await waitFor(() => expect(fake.sent.some((s) => s.cmd === 'plugin:opener|open_url')).toBe(true))
    } else {
      await waitFor(() =>
        expect(toasts.at(-1)?.text).toBe(
          'Aucun numéro ne serait accepté par le serveur (désabonnés, NPAI, destinations non couvertes ou numéros invalides).',
        ),
      )
      expect(screen.queryByRole('alertdialog')).toBeNull()
    }
    expect(ops(fake, 'send_campaign')).toEqual([])
  })

  it('reports a sending that went wrong part of the way as an error, with the way to the results', async () => {
    const { toasts } = show({
      checklist_run: checks('ok'),
      api_cost: { insufficientCredits: false, totalCost: 2500, credits: 3000, ok: 2500, filtered: 0, invalid: 0 },
      send_campaign: { info: INFO, send: sendState(), result: result({ ok: 1000, cost: 1000, error: 'La tranche 2 a été refusée.' }) },
      send_progress: null,
    })
    await waitFor(() => expect(sendButton().disabled).toBe(false))
    fireEvent.click(sendButton())
    fireEvent.click(within(await question('Envoyer la campagne ?')).getByRole('button', { name: 'Envoyer' }))
    await waitFor(() =>
      expect(toasts.at(-1)).toEqual({
        text: `1${N}000 SMS envoyés, 1${N}000 crédits. La tranche 2 a été refusée.`,
        long: true,
        options: { action: { label: 'Voir les résultats', fix: 'page:results' }, level: 'error' },
      }),
    )
  })

  it('refuses a scheduled time less than 5 minutes ahead before any call', async () => {
    const { fake, toasts } = show({ checklist_run: checks('ok') })
    await waitFor(() => expect(sendButton().disabled).toBe(false))
    fireEvent.click(screen.getByRole('radio', { name: 'Planifier' }))
    const field = screen.getByLabelText("Date et heure de l'envoi") as HTMLInputElement
    expect(field.value).not.toBe('')
    expect(sendButton().textContent).toMatch(/^Planifier pour 2.500 destinataires/)
    fireEvent.input(field, { target: { value: toLocalInput(new Date(Date.now() + 240_000)) } })
    fireEvent.click(sendButton())
    expect(toasts.at(-1)).toEqual({ text: 'Un envoi planifié doit partir au moins 5 minutes plus tard.', long: false, options: undefined })
    expect(ops(fake, 'checklist_run')).toEqual([])
  })

  it('after a failed sending (a session expiring), reads the send state and the snapshot again and shows the error', async () => {
    const afterFailure = docInfo({ ...INFO, hasSendings: true })
    const { fake, toasts, infos, afterSend } = show({
      send_state: (_: Args, n: number) => (n === 0 ? sendState() : sendState({}, { selected: 1500, alreadySent: 1000 })),
      checklist_run: checks('ok'),
      api_cost: { insufficientCredits: false, totalCost: 2500, credits: 3000, ok: 2500, filtered: 0, invalid: 0 },
      send_campaign: new Error('Votre session a expiré : reconnectez-vous.'),
      send_progress: null,
      doc_info: afterFailure,
    })
    await waitFor(() => expect(sendButton().disabled).toBe(false))
    fireEvent.click(sendButton())
    fireEvent.click(within(await question('Envoyer la campagne ?')).getByRole('button', { name: 'Envoyer' }))
    await waitFor(() => expect(toasts.at(-1)?.text).toBe('Votre session a expiré : reconnectez-vous.'))
    expect(toasts.at(-1)?.long).toBe(true)
    expect(infos.at(-1)).toEqual(afterFailure)
    expect(ops(fake, 'send_state').length).toBe(2)
    await screen.findByText(/1 déjà envoyé|1 000 déjà envoyés/)
    expect(afterSend()).toBe(0)
    expect(screen.queryByRole('dialog', { name: 'Envoi de la campagne' })).toBeNull()
  })
})
