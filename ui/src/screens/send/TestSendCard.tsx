// The test card of the Send page: the campaign's test numbers (ten at most), each checked and shown in its
// display form with its country's flag, the user's usual test numbers of this account offered while the
// campaign has none, and the test sending itself, a real and billed sending to those numbers.
import { Plus, Send, X } from 'lucide-preact'
import { useEffect, useRef, useState } from 'preact/hooks'
import { callOperation, errorText, readStored, storageKeys, writeStored } from '../../bridge'
import { Button } from '../../components/Button'
import { IconButton } from '../../components/IconButton'
import { flagOf, formatNumber, pluralText, translateText } from '../../i18n'
import type { SendResult } from '../../model/sending'
import { creditWording } from '../../state/credit'
import { ask } from '../../state/questions'
import { focusWhenReady } from '../../components/focus'
import type { SendCardContext } from './sendCards'
import './sendCards.css'

export const MAX_TEST_NUMBERS = 10

interface Checked {
  display: string
  country: string
  ok: boolean
  problem: string | null
}

/** The usual test numbers of an account: the strings of the stored array; anything unreadable is none. */
export function usualTestNumbers(accountKey: string | null): string[] {
  if (!accountKey) return []
  const stored = readStored<unknown>(storageKeys.testNumbers(accountKey), [])
  return Array.isArray(stored) ? stored.filter((n): n is string => typeof n === 'string') : []
}

/** The long notice after a test sending. */
export function testReport(result: SendResult): string {
  const parts = [
    pluralText(result.ok, 'Test envoyé à {n} numéro ({credits})', 'Test envoyé à {n} numéros ({credits})', {
      credits: creditWording(result.cost ?? 0),
    }),
  ]
  if (result.filtered > 0)
    parts.push(
      pluralText(
        result.filtered,
        '{n} filtré (STOP, NPAI ou destination non couverte)',
        '{n} filtrés (STOP, NPAI ou destination non couverte)',
      ),
    )
  if (result.invalid > 0) parts.push(pluralText(result.invalid, '{n} refusé comme invalide', '{n} refusés comme invalides'))
  const notTaken = result.notTaken
    ? pluralText(
        result.notTaken,
        "{n} numéro n'a pas été pris en charge par le serveur : il n'a pas reçu le test.",
        "{n} numéros n'ont pas été pris en charge par le serveur : ils n'ont pas reçu le test.",
      )
    : null
  const after = [notTaken, result.error, result.saveError].filter((t): t is string => !!t)
  return [parts.join(', ') + '.', ...after].join(' ')
}

export function TestSendCard({ context }: { context: SendCardContext }) {
  const numbers = context.send.testNumbers
  const [checks, setChecks] = useState<ReadonlyMap<string, Checked>>(new Map())
  const [typed, setTyped] = useState('')
  const [adding, setAdding] = useState(false)
  const asked = useRef(0)
  const listKey = JSON.stringify(numbers)

  // Each new list is checked as a whole; the answers of an older list are dropped.
  useEffect(() => {
    const mine = ++asked.current
    Promise.all(
      numbers.map((phone) =>
        callOperation('phone_check', { phone }).then(
          (c): [string, Checked] => [phone, { display: c.display || phone, country: c.country, ok: c.valid, problem: c.problem }],
          () => null,
        ),
      ),
    ).then((answers) => {
      if (mine !== asked.current) return
      setChecks(new Map(answers.filter((a): a is [string, Checked] => a !== null)))
    })
  }, [listKey])
  useEffect(() => () => void ++asked.current, [])

  const store = async (phones: string[]) => {
    try {
      const answer = await callOperation('test_numbers_set', { phones })
      context.takeAnswer(answer)
      if (phones.length > 0 && context.accountKey) writeStored(storageKeys.testNumbers(context.accountKey), phones)
    } catch (e) {
      context.notify(errorText(e), true)
    }
  }

  const full = numbers.length >= MAX_TEST_NUMBERS

  const add = async () => {
    const phone = typed.trim()
    if (phone === '' || adding) return
    if (full) {
      context.notify(translateText('{n} numéros de test au plus.', { n: formatNumber(MAX_TEST_NUMBERS) }))
      return
    }
    setAdding(true)
    try {
      let check
      try {
        check = await callOperation('phone_check', { phone })
      } catch (e) {
        context.notify(errorText(e), true)
        return
      }
      if (!check.valid) {
        context.notify(
          translateText('« {number} » : {problem}', { number: phone, problem: check.problem || translateText('numéro invalide') }),
          true,
        )
        return
      }
      const display = check.display || phone
      if (numbers.some((n) => (checks.get(n)?.display ?? n) === display)) {
        context.notify(translateText('Ce numéro est déjà dans la liste.'))
        return
      }
      setTyped('')
      await store([...numbers, phone])
    } finally {
      setAdding(false)
      // The "Ajouter" button is disabled once the field is empty: the next number is typed in the field.
      focusWhenReady(() => document.getElementById('test-card-number'))
    }
  }

  // The button is disabled while the test runs: the focus comes back to it afterwards.
  const sendTest = () =>
    runTest().finally(() => focusWhenReady(() => document.getElementById('test-card-send')))

  const runTest = () =>
    context.runBusy(translateText('Envoi du test…'), async () => {
      const n = numbers.length
      if (n === 0) {
        context.notify(translateText('Ajoutez au moins un numéro de test.'))
        return
      }
      const answer = await ask({
        title: translateText('Envoyer le test ?'),
        text: pluralText(
          n,
          'Le SMS part à {n} numéro de test, avec les valeurs du premier destinataire retenu pour les champs de fusion. C\'est un vrai envoi : chaque SMS est décompté de votre crédit.',
          'Le SMS part à {n} numéros de test, avec les valeurs du premier destinataire retenu pour les champs de fusion. C\'est un vrai envoi : chaque SMS est décompté de votre crédit.',
        ),
        buttons: [
          { id: 'send', label: translateText('Envoyer le test'), primary: true },
          { id: 'cancel', label: translateText('Annuler') },
        ],
      })
      if (answer !== 'send') return
      const sent = await context.withProgress({ test: true, scheduled: false }, () =>
        callOperation('send_campaign', { mode: 'test', scheduledAt: null, account: null }),
      )
      context.takeAnswer(sent)
      context.afterSend()
      context.notify(testReport(sent.result), true)
    })

  const usual = numbers.length === 0 ? usualTestNumbers(context.accountKey) : []

  return (
    <section class="send-card test-card" aria-labelledby="test-card-title">
      <h3 id="test-card-title">{translateText('Envoi de test')}</h3>
      <div class="test-card-row">
        <div class="test-card-form">
          <label class="test-card-label" for="test-card-number">
            {translateText('Numéros de test ({count}/{max})', {
              count: formatNumber(numbers.length),
              max: formatNumber(MAX_TEST_NUMBERS),
            })}
          </label>
          <div class="test-card-field">
            <input
              id="test-card-number"
              type="tel"
              value={typed}
              placeholder="06 12 34 56 78"
              disabled={full}
              onInput={(e) => setTyped((e.target as HTMLInputElement).value)}
              onKeyDown={(e) => {
                if (e.key !== 'Enter') return
                e.preventDefault()
                void add()
              }}
            />
            <Button icon={<Plus size={16} />} disabled={full || typed.trim() === '' || adding} onClick={() => void add()}>
              {translateText('Ajouter')}
            </Button>
          </div>
        </div>
        <Button
          id="test-card-send"
          variant="primary"
          icon={<Send size={16} />}
          disabled={context.disabled || numbers.length === 0}
          onClick={() => void sendTest()}
        >
          {translateText('Envoyer le test')}
        </Button>
      </div>
      {usual.length > 0 && (
        <p class="test-card-usual">
          {translateText('Vos numéros de test habituels : {numbers}', { numbers: usual.join(', ') })}{' '}
          <Button variant="link" onClick={() => void store(usual.slice(0, MAX_TEST_NUMBERS))}>
            {translateText('Les reprendre')}
          </Button>
        </p>
      )}
      {numbers.length > 0 && (
        <ul class="test-card-list">
          {numbers.map((phone) => {
            const c = checks.get(phone)
            return (
              <li key={phone}>
                <span class="test-card-flag" aria-hidden="true">
                  {flagOf(c?.country)}
                </span>
                <span class={c && !c.ok ? 'test-card-invalid' : undefined} title={c?.problem ?? undefined}>
                  {c?.display ?? phone}
                </span>
                <IconButton label={translateText('Retirer {number}', { number: phone })} onClick={() => void store(numbers.filter((n) => n !== phone))}>
                  <X size={14} />
                </IconButton>
              </li>
            )
          })}
        </ul>
      )}
      <p class="send-card-note">
        {translateText(
          'Le test part à ces numéros, avec les valeurs du premier destinataire retenu pour les champs de fusion. C\'est un vrai envoi : chaque SMS est décompté de votre crédit. Il ne compte pas comme « déjà envoyé ».',
        )}
      </p>
    </section>
  )
}
