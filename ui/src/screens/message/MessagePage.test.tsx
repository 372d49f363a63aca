import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { useState } from 'preact/hooks'
import { describe, expect, it } from 'vitest'
import type { DocInfo } from '../../model/document'
import type { Message, SmsAnalysis } from '../../model/message'
import { installFakeNative, type Args, type FakeTable } from '../../test/fakeNative'
import { docInfo } from '../../test/fixtures'
import { MessagePage } from './MessagePage'

const SUBSTITUTES: Record<string, string> = { â: 'a', '’': "'" }

/** A small stand-in for the native measure: characters above U+00FF are outside GSM, two of them have a
 * substitute; the parts are cut at 160/153 or 70/67. */
function measure(text: string, encoding: string): SmsAnalysis {
  const chars = [...text]
  const outside = [...new Set(chars.filter((c) => c.codePointAt(0)! > 0xff || c in SUBSTITUTES))]
  const substitutions = outside.filter((c) => c in SUBSTITUTES).map((c): [string, string] => [c, SUBSTITUTES[c]])
  const nonGsm = outside.filter((c) => !(c in SUBSTITUTES))
  const unicode = encoding === 'unicode' || (encoding !== 'gsm' && outside.length > 0)
  const septets = chars.filter((c) => !nonGsm.includes(c)).length
  const length = unicode ? text.length : septets
  const [perSms, perPart] = unicode ? [70, 67] : [160, 153]
  const partsOf = (n: number, one: number, each: number) => (n === 0 ? 0 : n <= one ? 1 : Math.ceil(n / each))
  return {
    encoding: unicode ? 'unicode' : 'gsm', chars: length, parts: partsOf(length, perSms, perPart), perSms, perPart,
    substitutions, nonGsm, recommendAuto: encoding === 'gsm' && outside.length > 0, remaining: 0, lastPart: 0,
    gsmParts: encoding !== 'gsm' && encoding !== 'unicode' && unicode ? partsOf(septets, 160, 153) : null,
  }
}
const analyze = (a: Args) => ({
  analysis: measure(String(a.text), String(a.encoding)),
  gsm: [...String(a.text)].map((c) => SUBSTITUTES[c] ?? (c.codePointAt(0)! > 0xff ? '' : c)).join(''),
})

const message = (fields: Partial<Message> = {}): Message => ({ ...docInfo().message, ...fields })

/** The page over a snapshot that every answer replaces; `push` brings a snapshot from elsewhere. */
function show(start: DocInfo, operations: FakeTable['operations'] = {}, extra: { onPreview?: () => void } = {}) {
  let info = start
  const fake = installFakeNative({
    operations: {
      api_senders: { OK: ['ATELIER', 'PLUMET'], PENDING: ['PROMO24'], BLOCKED: ['REFUSE'] },
      sms_analyze: analyze,
      message_set: (a: Args) => (info = { ...info, message: a.message as Message }),
      ...operations,
    },
  })
  const toasts: Array<[string, boolean]> = []
  const errors: string[] = []
  const flushSlot: { current: (() => Promise<void>) | null } = { current: null }
  let push: (next: DocInfo) => void = () => {}
  function Harness() {
    const [state, setState] = useState(info)
    push = (next) => {
      info = next
      setState(next)
    }
    return (
      <MessagePage
        info={state}
        onInfo={(next) => push(next)}
        onToast={(text, long) => toasts.push([text, long ?? false])}
        onError={(text) => errors.push(text)}
        flushSlot={flushSlot}
        onPreview={extra.onPreview}
      />
    )
  }
  const view = render(<Harness />)
  return { fake, toasts, errors, flushSlot, view, info: () => info, push: (next: DocInfo) => act(() => push(next)) }
}

const ops = (fake: ReturnType<typeof installFakeNative>, name: string) => fake.operations.filter((o) => o.cmd === name)
const area = () => screen.getByRole('textbox', { name: 'Texte du SMS' }) as HTMLTextAreaElement
const counter = () => document.querySelector('.mp-counter')!.textContent
const warning = () => document.querySelector('.mp-warning')!.textContent
const bubble = () => document.querySelector('.mp-side .sms-bubble')?.textContent ?? null
const sleep = (ms: number) => act(() => new Promise((r) => setTimeout(r, ms)))
const stored = (fake: ReturnType<typeof installFakeNative>) => ops(fake, 'message_set').map((o) => (o.args.message as Message))

describe('the count', () => {
  it('keeps the newest text\'s count when answers come back out of order, and never makes typing wait', async () => {
    const held: Array<{ args: Args; answer: (v: unknown) => void }> = []
    const { fake } = show(docInfo(), {
      sms_analyze: (a: Args) => new Promise((answer) => held.push({ args: a, answer })),
    })
    await userEvent.type(area(), 'Bonjour')
    await waitFor(() => expect(held).toHaveLength(1))
    await userEvent.type(area(), ' à tous')
    expect(area().value).toBe('Bonjour à tous')
    await waitFor(() => expect(held).toHaveLength(2))
    expect(held.map((h) => h.args.text)).toEqual(['Bonjour', 'Bonjour à tous'])
    await act(async () => held[1].answer(analyze(held[1].args)))
    await waitFor(() => expect(counter()).toBe('14 / 160 · 1 SMS'))
    await act(async () => held[0].answer(analyze(held[0].args)))
    await sleep(50)
    expect(counter()).toBe('14 / 160 · 1 SMS')
    expect(ops(fake, 'sms_analyze')).toHaveLength(2)
  })

  it.each<[string, string, string]>([
    ['160 GSM characters fill one SMS', 'a'.repeat(160), '160 / 160 · 1 SMS'],
    ['161 take two parts', 'a'.repeat(161), '161 / 306 · 2 SMS'],
    ['an emoji makes it Unicode', `${'a'.repeat(69)}😀`, '71 / 134 · 2 SMS'],
    ['a merge field is not counted and marks the count approximate', 'Bonjour {{Nom}}', '∼ 8 / 160 · ∼ 1 SMS'],
  ])('%s', async (_case, text, shown) => {
    show(docInfo({ message: message({ text }) }))
    await waitFor(() => expect(counter()).toBe(shown))
  })

  it('asks nothing for a blank text: 0 against 160, the bubble placeholder, rewording and translating disabled', async () => {
    const { fake } = show(docInfo({ message: message({ text: '  ' }) }))
    await sleep(250)
    expect(ops(fake, 'sms_analyze')).toHaveLength(0)
    expect(counter()).toBe('0 / 160')
    expect(screen.getByText("Le contenu de votre SMS s'affichera ici…")).toBeTruthy()
    expect((screen.getByRole('button', { name: /^Reformuler/ }) as HTMLButtonElement).disabled).toBe(true)
    expect((screen.getByRole('button', { name: 'Traduire' }) as HTMLButtonElement).disabled).toBe(true)
  })

  it('measures a text of a merge field only as an empty text', async () => {
    const { fake } = show(docInfo({ message: message({ text: '{{Prénom}}' }) }))
    await waitFor(() => expect(ops(fake, 'sms_analyze')).toHaveLength(1))
    expect(ops(fake, 'sms_analyze')[0].args).toEqual({ text: '', encoding: 'auto' })
    await waitFor(() => expect(counter()).toBe('∼ 0 / 160'))
  })

  it('counts a failed analysis as none: 0 against 160 and no warning', async () => {
    show(docInfo({ message: message({ text: 'â'.repeat(200) }) }), { sms_analyze: new Error('Analyse impossible.') })
    await sleep(250)
    expect(counter()).toBe('0 / 160')
    expect(warning()).toBe('')
  })
})

describe('the warning line', () => {
  it('says a text of 9 parts is too long, the counter in the error colour', async () => {
    show(docInfo({ message: message({ text: 'a'.repeat(153 * 8 + 1) }) }))
    await waitFor(() => expect(warning()).toContain('Message trop long : 9 SMS, la limite est de 8.'))
    expect(document.querySelector('.mp-counter')!.classList.contains('mp-over')).toBe(true)
  })

  it('in GSM names the characters replaced or removed, and goes back to automatic', async () => {
    const { fake } = show(docInfo({ message: message({ text: 'Gâteau 😀', encoding: 'gsm' }) }))
    await waitFor(() => expect(warning()).toBe('⚠ Certains caractères seront remplacés ou retirés : â 😀 — Repasser en automatique'))
    await userEvent.click(screen.getByRole('button', { name: 'Repasser en automatique' }))
    await waitFor(() => expect(stored(fake).at(-1)?.encoding).toBe('auto'))
  })

  it('tells what a substituted character costs and replaces it outside the merge fields only', async () => {
    const text = `${'a'.repeat(100)} â {{Âge}}`
    const { fake } = show(docInfo({ message: message({ text }) }))
    await waitFor(() => expect(warning()).toBe('⚠ « â » fait passer le message à 2 SMS au lieu de 1. — Remplacer automatiquement'))
    await userEvent.click(screen.getByRole('button', { name: 'Remplacer automatiquement' }))
    expect(area().value).toBe(`${'a'.repeat(100)} a {{Âge}}`)
    await waitFor(() => expect(stored(fake).at(-1)?.text).toBe(`${'a'.repeat(100)} a {{Âge}}`))
  })

  it('asks to remove characters that have no substitute', async () => {
    show(docInfo({ message: message({ text: `${'a'.repeat(80)} 😀 🎉` }) }))
    await waitFor(() => expect(warning()).toBe('⚠ « 😀 🎉 » font passer le message à 2 SMS au lieu de 1. Retirez-les pour revenir à 1 SMS.'))
  })
})

describe('the encoding help', () => {
  it('tells the detected encoding and the long-SMS limit, switches the encoding, and closes on Escape', async () => {
    const { fake } = show(docInfo({ message: message({ text: `${'a'.repeat(170)} {{Nom}}` }) }))
    await waitFor(() => expect(counter()).toBe('∼ 171 / 306 · ∼ 2 SMS'))
    const help = screen.getByRole('button', { name: 'Encodage et longueur des SMS' })
    await userEvent.click(help)
    const box = screen.getByRole('dialog', { name: 'Encodage et longueur des SMS' })
    expect(box.textContent).toContain('Détecté : GSM')
    expect(box.textContent).toContain('SMS long : la limite passe à 153 caractères par SMS au lieu de 160.')
    expect(box.textContent).toContain('Message personnalisé : le compteur est approximatif')
    expect(within(box).getByRole('button', { name: 'Automatique' }).getAttribute('aria-pressed')).toBe('true')
    await userEvent.click(within(box).getByRole('button', { name: 'Unicode' }))
    expect(within(box).getByRole('button', { name: 'Unicode' }).getAttribute('aria-pressed')).toBe('true')
    await waitFor(() => expect(stored(fake).at(-1)?.encoding).toBe('unicode'))
    await userEvent.keyboard('{Escape}')
    expect(screen.queryByRole('dialog', { name: 'Encodage et longueur des SMS' })).toBeNull()
    await userEvent.click(help)
    fireEvent.mouseDown(area())
    expect(screen.queryByRole('dialog', { name: 'Encodage et longueur des SMS' })).toBeNull()
  })
})

describe('storing the message', () => {
  it('stores the last keystrokes when the frame flushes, once, in the stored form', async () => {
    const { fake, flushSlot } = show(docInfo({ message: message({ sender: 'ATELIER', text: 'Bonjour' }) }))
    await userEvent.type(area(), ' à tous')
    await act(async () => flushSlot.current!())
    expect(stored(fake)).toEqual([message({ sender: 'ATELIER', text: 'Bonjour à tous' })])
    await sleep(450)
    expect(stored(fake)).toHaveLength(1)
  })

  it('stores 400 ms after the last change, and not again for line endings that store the same', async () => {
    const { fake, flushSlot } = show(docInfo({ message: message({ text: 'a\nb' }) }))
    fireEvent.input(area(), { target: { value: 'a\r\nb' } })
    await sleep(450)
    expect(stored(fake)).toHaveLength(0)
    fireEvent.input(area(), { target: { value: 'a\r\nb\rc' } })
    await act(async () => flushSlot.current!())
    expect(stored(fake).map((m) => m.text)).toEqual(['a\nb\nc'])
  })

  it('sends one store at a time, the newest copy going last', async () => {
    const held: Array<() => void> = []
    let info = docInfo()
    const { fake, flushSlot } = show(info, {
      message_set: (a: Args) => new Promise((r) => held.push(() => r((info = { ...info, message: a.message as Message })))),
    })
    await userEvent.type(area(), 'Un')
    const first = flushSlot.current!()
    await userEvent.type(area(), ' deux')
    const second = flushSlot.current!()
    await sleep(20)
    expect(stored(fake).map((m) => m.text)).toEqual(['Un'])
    await act(async () => held[0]())
    await waitFor(() => expect(stored(fake).map((m) => m.text)).toEqual(['Un', 'Un deux']))
    await act(async () => held[1]())
    await act(async () => void (await Promise.all([first, second])))
    expect(area().value).toBe('Un deux')
  })

  it('shows a refused store in a long notice, keeps the text, and sends it whole with the next change', async () => {
    const { fake, errors, flushSlot } = show(docInfo(), {
      message_set: (a: Args, n: number) => (n === 0 ? new Error('Le disque est plein.') : docInfo({ message: a.message as Message })),
    })
    await userEvent.type(area(), 'Soldes')
    await act(async () => flushSlot.current!())
    expect(errors).toEqual(['Le disque est plein.'])
    expect(area().value).toBe('Soldes')
    await userEvent.type(area(), '!')
    await act(async () => flushSlot.current!())
    expect(stored(fake).map((m) => m.text)).toEqual(['Soldes', 'Soldes!'])
  })

  it('takes a message changed elsewhere as its own, with its sender switch', async () => {
    const { push } = show(docInfo({ message: message({ text: 'Avant' }) }))
    expect((screen.getByRole('checkbox', { name: /Personnaliser l'expéditeur/ }) as HTMLInputElement).checked).toBe(false)
    push(docInfo({ message: message({ text: 'Après', sender: 'PLUMET' }) }))
    expect(area().value).toBe('Après')
    expect((screen.getByRole('checkbox', { name: /Personnaliser l'expéditeur/ }) as HTMLInputElement).checked).toBe(true)
    expect((screen.getByRole('combobox', { name: 'Expéditeur' }) as HTMLSelectElement).value).toBe('PLUMET')
  })
})

describe('the sender and the options', () => {
  it.each<[string, string, string | null]>([
    ['a validated sender, in other letter case', 'atelier', null],
    ['a sender awaiting validation', 'Promo24', 'En attente de validation par Corvane : il ne peut pas encore servir.'],
    ['a refused sender', 'REFUSE', 'Cet expéditeur a été refusé.'],
    ['a sender the account does not have', 'AUTRE', "Cet expéditeur n'est pas (ou plus) validé sur votre compte : choisissez-en un autre, ou déclarez-le (Gérer mes expéditeurs)."],
  ])('words %s', async (_case, sender, line) => {
    show(docInfo({ message: message({ sender, text: 'Bonjour' }) }))
    const select = (await screen.findByRole('combobox', { name: 'Expéditeur' })) as HTMLSelectElement
    await waitFor(() => expect(within(select).getAllByRole('option').length).toBeGreaterThan(1))
    const status = () => document.querySelector('.mp-status')?.textContent ?? null
    await waitFor(() => expect(status()).toBe(line))
    const extra = within(select).queryByRole('option', { name: `${sender} (non validé)` })
    expect(!!extra).toBe(sender.toLowerCase() !== 'atelier')
  })

  it('says when the senders cannot be read, shows no status line, and reads them again on ↻', async () => {
    const { fake } = show(docInfo({ message: message({ sender: 'AUTRE', text: 'x' }) }), {
      api_senders: (_a: Args, n: number) => (n === 0 ? new Error('Délai dépassé') : { OK: ['AUTRE'] }),
    })
    expect(await screen.findByText('Expéditeurs du compte non lus (Délai dépassé) : cliquez sur ↻ pour réessayer.')).toBeTruthy()
    expect(document.querySelector('.mp-status:not([role=alert])')).toBeNull()
    await userEvent.click(screen.getByRole('button', { name: 'Relire les expéditeurs' }))
    await waitFor(() => expect(ops(fake, 'api_senders')).toHaveLength(2))
    await waitFor(() => expect(screen.queryByText(/non lus/)).toBeNull())
  })

  it('turns replies and the custom sender off each other', async () => {
    const { fake, flushSlot } = show(docInfo({ message: message({ sender: 'ATELIER', text: 'x' }) }))
    const replies = screen.getByRole('checkbox', { name: /Autoriser les réponses/ })
    const custom = screen.getByRole('checkbox', { name: /Personnaliser l'expéditeur/ }) as HTMLInputElement
    await userEvent.click(replies)
    expect(custom.checked).toBe(false)
    expect(screen.getByText(/L'envoi utilise un numéro court/)).toBeTruthy()
    await act(async () => flushSlot.current!())
    expect(stored(fake).at(-1)).toMatchObject({ sender: null, allowReply: true })
    await waitFor(() => expect(ops(fake, 'api_senders')).toHaveLength(1))
    await userEvent.click(custom)
    expect((replies as HTMLInputElement).checked).toBe(false)
    await act(async () => flushSlot.current!())
    expect(stored(fake).at(-1)).toMatchObject({ sender: 'ATELIER', allowReply: false })
  })

  it.each<[string, Partial<Message>, boolean]>([
    ['commercial with a custom sender', { sender: 'ATELIER', strategy: 'commercial' }, true],
    ['a notification', { sender: 'ATELIER', strategy: 'notification' }, false],
    ['an empty sender', { sender: ' ', strategy: 'commercial' }, false],
    ['no custom sender', { sender: null, strategy: 'commercial' }, false],
  ])('adds the opt-out mention to the count and the preview for %s only', async (_case, fields, added) => {
    const { fake } = show(docInfo({ message: message({ text: 'Soldes', ...fields }) }))
    await waitFor(() => expect(ops(fake, 'sms_analyze')).toHaveLength(1))
    expect(ops(fake, 'sms_analyze')[0].args.text).toBe(added ? 'Soldes\nSTOP au 36111' : 'Soldes')
    expect(bubble()).toBe(added ? 'Soldes\nSTOP au 36111' : 'Soldes')
    expect(!!screen.queryByText(/une mention de désabonnement est ajoutée/)).toBe(added)
  })

  it('shows the GSM rendering in the bubble, merge fields untouched', async () => {
    const { fake } = show(docInfo({ message: message({ text: 'Prêt’ {{Prénom}} ✨', encoding: 'gsm' }) }))
    await waitFor(() => expect(bubble()).toBe("Prêt' {{Prénom}} "))
    expect(ops(fake, 'sms_analyze').map((o) => o.args.text)).toEqual(expect.arrayContaining(['Prêt’ ', ' ✨']))
  })
})

describe('inserting', () => {
  const columns = [{ id: 1, label: 'Prénom', mergeKey: 'prenom', position: 0, width: null }]

  it('inserts a column, a function, a date and the phone over the selection, the caret after it', async () => {
    show(docInfo({ columns, functions: ['Civilité'], dateFields: ["date d'envoi"], message: message({ text: 'Bonjour X !' }) }))
    const text = area()
    const insert = async (label: string, start: number, end: number) => {
      text.focus()
      text.setSelectionRange(start, end)
      await userEvent.click(screen.getByRole('button', { name: 'Champs' }))
      await userEvent.click(screen.getByRole('menuitem', { name: label }))
      await waitFor(() => expect(document.activeElement).toBe(text))
    }
    await insert('Prénom', 8, 9)
    expect(text.value).toBe('Bonjour {{Prénom}} !')
    expect([text.selectionStart, text.selectionEnd]).toEqual([18, 18])
    await insert('Civilité', 0, 0)
    await insert("date d'envoi", 0, 0)
    await insert('Numéro du destinataire (phone)', 0, 0)
    expect(text.value).toBe("{{phone}}{{date d'envoi}}{{Civilité}}Bonjour {{Prénom}} !")
  })

  it('offers no column to insert in a list without any, and opens the functions window', async () => {
    show(docInfo(), { functions_get: [] })
    await userEvent.click(screen.getByRole('button', { name: 'Champs' }))
    expect(screen.getByRole('menuitem', { name: 'Aucune colonne dans la liste' }).getAttribute('aria-disabled')).toBe('true')
    await userEvent.click(screen.getByRole('menuitem', { name: 'Gérer mes fonctions…' }))
    expect(await screen.findByRole('dialog', { name: 'Fonctions de personnalisation' })).toBeTruthy()
  })

  it('inserts an emoji at the caret, closes the picker and puts it first among the recent ones', async () => {
    localStorage.setItem('plumet.recentEmojis', JSON.stringify(['🎉']))
    show(docInfo({ message: message({ text: 'Ciao' }) }))
    area().focus()
    area().setSelectionRange(4, 4)
    await userEvent.click(screen.getByRole('button', { name: 'Emoji' }))
    const picker = screen.getByRole('dialog', { name: 'Emojis' })
    expect(within(picker).getAllByRole('tab')[0].getAttribute('aria-label')).toBe('Récents')
    await userEvent.click(within(picker).getByRole('button', { name: 'Insérer 👋' }))
    expect(area().value).toBe('Ciao👋')
    expect(screen.queryByRole('dialog', { name: 'Emojis' })).toBeNull()
    expect(JSON.parse(localStorage.getItem('plumet.recentEmojis')!)).toEqual(['👋', '🎉'])
    localStorage.removeItem('plumet.recentEmojis')
  })
})

describe('shortening links', () => {
  it.each<[string, string, boolean]>([
    ['a link with a scheme', 'Voir https://exemple.fr/offre', true],
    ['a host starting with www, a digit and a dot', 'Voir www2.exemple.fr', true],
    ['a short link already', 'Voir https://cv.test/abc et cv.test/def', false],
    ['no link', 'Voir le site', false],
  ])('is offered for %s: %s', async (_case, text, offered) => {
    show(docInfo({ message: message({ text }) }))
    expect((screen.getByRole('button', { name: 'Raccourcir les liens' }) as HTMLButtonElement).disabled).toBe(!offered)
  })

  it('stores the message first, takes the shortened one and counts what was left', async () => {
    const shortenedText = 'Voir https://cv.test/a et https://cv.test/b {{url:Lien}}'
    const { fake, toasts } = show(docInfo({ message: message({ text: 'Voir https://exemple.fr/a' }) }), {
      message_shorten_links: () => ({
        info: docInfo({ message: message({ text: shortenedText }) }),
        shortened: [['https://exemple.fr/a', 'https://cv.test/a'], ['https://exemple.fr/b', 'https://cv.test/b']],
        skipped: ['https://exemple.fr/{{id}}'],
      }),
    })
    await userEvent.type(area(), ' et https://exemple.fr/b')
    await userEvent.click(screen.getByRole('button', { name: 'Raccourcir les liens' }))
    await waitFor(() => expect(area().value).toBe(shortenedText))
    expect(fake.operations.map((o) => o.cmd).filter((c) => c === 'message_set' || c === 'message_shorten_links')).toEqual([
      'message_set', 'message_shorten_links',
    ])
    expect(toasts).toEqual([['2 liens raccourcis, 1 laissé tel quel (champ de fusion dans le lien).', false]])
    await sleep(450)
    expect(stored(fake)).toHaveLength(1)
  })

  it('leaves the text as it was when shortening fails', async () => {
    const { errors } = show(docInfo({ message: message({ text: 'Voir https://exemple.fr/a' }) }), {
      message_shorten_links: new Error('Le raccourcisseur n\'a pas répondu.'),
    })
    await userEvent.click(screen.getByRole('button', { name: 'Raccourcir les liens' }))
    await waitFor(() => expect(errors).toEqual(["Le raccourcisseur n'a pas répondu."]))
    expect(area().value).toBe('Voir https://exemple.fr/a')
    expect(screen.queryByRole('status')).toBeNull()
  })
})

describe('the AI writer', () => {
  it('adds a new message after the text', async () => {
    const { fake } = show(docInfo({ message: message({ text: 'Bonjour' }) }), { api_ai: 'Soldes -20 % ce week-end !' })
    await userEvent.click(screen.getByRole('button', { name: "Rédiger avec l'IA" }))
    const writer = screen.getByRole('dialog', { name: "Rédiger avec l'IA" })
    await userEvent.type(within(writer).getByRole('textbox'), 'Soldes')
    await userEvent.click(within(writer).getByRole('button', { name: 'Générer' }))
    expect(await within(writer).findByText('Soldes -20 % ce week-end !')).toBeTruthy()
    expect(ops(fake, 'api_ai')[0].args).toEqual({ action: 'message', description: 'Soldes', lng: 'fr', emojis: false })
    expect(within(writer).getByRole('button', { name: 'Proposer autre chose' })).toBeTruthy()
    await userEvent.click(within(writer).getByRole('button', { name: 'Ajouter à la fin' }))
    expect(area().value).toBe('Bonjour\nSoldes -20 % ce week-end !')
  })

  it('rewords with the tone of the menu, offers no appending, and shows a failure in its banner', async () => {
    const { fake } = show(docInfo({ message: message({ text: 'Venez nombreux' }) }), {
      api_ai: (_a: Args, n: number) => (n === 0 ? new Error("Crédit insuffisant pour l'IA.") : 'Nous vous attendons.'),
    })
    await userEvent.click(screen.getByRole('button', { name: /^Reformuler/ }))
    await userEvent.click(screen.getByRole('menuitem', { name: 'Ton amical' }))
    const writer = screen.getByRole('dialog', { name: 'Reformuler le message' })
    expect((within(writer).getByRole('combobox', { name: 'Ton' }) as HTMLSelectElement).value).toBe('amical')
    await userEvent.click(within(writer).getByRole('button', { name: 'Générer' }))
    expect((await within(writer).findByRole('alert')).textContent).toBe("Crédit insuffisant pour l'IA.")
    await userEvent.click(within(writer).getByRole('button', { name: 'Générer' }))
    await within(writer).findByText('Nous vous attendons.')
    expect(within(writer).queryByRole('alert')).toBeNull()
    expect(within(writer).queryByRole('button', { name: 'Ajouter à la fin' })).toBeNull()
    expect(ops(fake, 'api_ai')[1].args).toEqual({ action: 'tone', text: 'Venez nombreux', tone: 'amical' })
    await userEvent.click(within(writer).getByRole('button', { name: 'Remplacer le message' }))
    expect(area().value).toBe('Nous vous attendons.')
  })
})

describe('the recipient preview link', () => {
  it('stores the pending edit before the preview opens', async () => {
    const opened: string[] = []
    const { fake } = show(docInfo(), {}, { onPreview: () => opened.push(stored(fake).at(-1)?.text ?? '') })
    await userEvent.type(area(), 'Salut')
    await userEvent.click(screen.getByRole('button', { name: 'Aperçu par destinataire' }))
    await waitFor(() => expect(opened).toEqual(['Salut']))
  })
})
