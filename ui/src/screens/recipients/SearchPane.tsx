// The search pane beside the grid: the searched text and where to look for it, highlight colours, number
// states, sent or not, countries and line type, the delivery results of the last sending, replies, and free
// rules. Each change is handed on 250 ms after the last one; the document's finder coming back is recognised
// as the echo of the pane's own change (typing goes on undisturbed), while a change made elsewhere (the filter
// bar, the Results step, undo) replaces what the pane shows without being sent back.
import { X } from 'lucide-preact'
import type { ComponentChildren } from 'preact'
import { useEffect, useRef, useState } from 'preact/hooks'
import { callOperation } from '../../bridge'
import { Button } from '../../components/Button'
import { Checkbox } from '../../components/Checkbox'
import { IconButton } from '../../components/IconButton'
import { RuleEditor } from '../../components/RuleEditor'
import { flagOf, formatNumber, pluralText, translateText } from '../../i18n'
import { deliveryLabels, highlightColours, resultsFilterLabels, stateLabels } from '../../i18n/labels'
import type { Column } from '../../model/document'
import { emptyFinder, isFinderActive, type Finder } from '../../model/view'
import './SearchPane.css'

export const SEARCH_DELAY_MS = 250
export const COUNTRY_CHIPS = 12
const PANE_STATES = ['ok', 'invalid', 'duplicate', 'blacklist', 'bouncelist', 'filtered']
const STATUSES = ['delivered', 'pending', 'failed', 'unknown']

/** The finder's text, its keys in one order whatever order they came in. */
export function finderText(finder: Finder | null | undefined): string {
  const f = { ...emptyFinder, ...(finder ?? {}) }
  return JSON.stringify([
    f.text, f.field, f.mode, f.highlights, f.highlightNone, f.rules.map((r) => [r.field, r.op, r.value]), f.any,
    f.states, f.sent, f.countries, f.mobile, f.statuses, f.replied, f.results && [f.results.segment, f.results.sending],
  ])
}

function toggled<T>(list: T[], value: T): T[] {
  return list.includes(value) ? list.filter((v) => v !== value) : [...list, value]
}

export interface SearchPaneProps {
  columns: Column[]
  finder: Finder | null
  results: number
  total: number
  highlightName: (code: number) => string
  onChange: (finder: Finder) => void
  onSelectAll: () => void
  onClose: () => void
  focusNonce: number
  version: number
}

type Tri = boolean | null

/** A list for a flag that keeps both kinds of rows (null), only those where it holds, or only the others. */
function TriChoice({ value, both, yes, no, onChange }: { value: Tri; both: string; yes: string; no: string; onChange: (v: Tri) => void }) {
  return (
    <select
      aria-label={both}
      value={value === null ? '' : value ? 'yes' : 'no'}
      onChange={(e) => {
        const v = (e.target as HTMLSelectElement).value
        onChange(v === '' ? null : v === 'yes')
      }}
    >
      <option value="">{both}</option>
      <option value="yes">{yes}</option>
      <option value="no">{no}</option>
    </select>
  )
}

function Chip({ pressed, title, onClick, children }: { pressed: boolean; title?: string; onClick: () => void; children: ComponentChildren }) {
  return (
    <button type="button" class="search-chip" aria-pressed={pressed} title={title} onClick={onClick}>
      {children}
    </button>
  )
}

export function SearchPane(props: SearchPaneProps) {
  const { columns, results, total } = props
  const [edited, setEdited] = useState<Finder>(() => props.finder ?? emptyFinder)
  const [countries, setCountries] = useState<Array<[string, number]>>([])
  const expected = useRef<string[]>([finderText(props.finder)])
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null)
  const text = useRef<HTMLInputElement>(null)
  const latest = useRef(props)
  latest.current = props

  const edit = (change: Partial<Finder>) => {
    const next = { ...edited, ...change }
    setEdited(next)
    if (timer.current) clearTimeout(timer.current)
    timer.current = setTimeout(() => {
      timer.current = null
      expected.current.push(finderText(next))
      if (!isFinderActive(next)) expected.current.push(finderText(emptyFinder))
      latest.current.onChange(next)
    }, SEARCH_DELAY_MS)
  }

  useEffect(() => () => { if (timer.current) clearTimeout(timer.current) }, [])

  // The document's finder: the echo of an own change, or a change from elsewhere.
  const documentText = finderText(props.finder)
  useEffect(() => {
    const at = expected.current.indexOf(documentText)
    if (at >= 0) {
      expected.current = expected.current.slice(at)
      return
    }
    expected.current = [documentText]
    if (timer.current) clearTimeout(timer.current)
    timer.current = null
    setEdited(props.finder ?? emptyFinder)
  }, [documentText])

  useEffect(() => {
    let gone = false
    callOperation('countries_list').then(
      (list) => !gone && setCountries(Array.isArray(list) ? list : []),
      () => !gone && setCountries([]),
    )
    return () => {
      gone = true
    }
  }, [props.version])

  useEffect(() => {
    text.current?.focus()
    text.current?.select()
  }, [props.focusNonce])

  const active = isFinderActive(edited)
  const results0 = edited.results

  return (
    <aside class="search-pane" aria-label={translateText('Rechercher')}>
      <header class="search-head">
        <h2>{translateText('Rechercher')}</h2>
        <IconButton label={translateText('Fermer la recherche')} onClick={props.onClose}>
          <X size={16} />
        </IconButton>
      </header>
      <div class="search-body">
        <label class="search-field">
          <span>{translateText('Rechercher :')}</span>
          <input
            ref={text}
            type="search"
            spellcheck={false}
            placeholder={translateText('texte, numéro, nom…')}
            value={edited.text}
            onInput={(e) => edit({ text: (e.target as HTMLInputElement).value })}
          />
        </label>
        <label class="search-field">
          <span>{translateText('Dans le champ :')}</span>
          <select
            value={edited.field ?? ''}
            onChange={(e) => {
              const v = (e.target as HTMLSelectElement).value
              edit({ field: v === '' ? null : v })
            }}
          >
            <option value="">{translateText('Tous les champs')}</option>
            <option value="phone">{translateText('Téléphone')}</option>
            <option value="country">{translateText('Pays (code ISO)')}</option>
            {columns.map((c) => (
              <option key={c.id} value={`c${c.id}`}>
                {c.label}
              </option>
            ))}
          </select>
        </label>
        <fieldset class="search-modes">
          <legend class="search-legend">{translateText('Où chercher dans le champ')}</legend>
          {(
            [
              ['contains', translateText("N'importe où dans le champ")],
              ['starts', translateText('Au début du champ')],
              ['exact', translateText('Champ entier (valeur exacte)')],
            ] as const
          ).map(([mode, label]) => (
            <label key={mode} class="search-radio">
              <input type="radio" name="search-mode" checked={edited.mode === mode} onChange={() => edit({ mode })} />
              {label}
            </label>
          ))}
        </fieldset>

        <section class="search-section" aria-label={translateText('Lignes surlignées')}>
          <h3>{translateText('Lignes surlignées')}</h3>
          <div class="search-chips">
            {highlightColours.map((h) => (
              <button
                key={h.code}
                type="button"
                class="search-colour"
                aria-pressed={edited.highlights.includes(h.code)}
                aria-label={props.highlightName(h.code)}
                title={props.highlightName(h.code)}
                style={{ background: h.colour }}
                onClick={() => edit({ highlights: toggled(edited.highlights, h.code) })}
              />
            ))}
          </div>
          <Checkbox checked={edited.highlightNone} onChange={(v) => edit({ highlightNone: v })}>
            {translateText('Non surlignées')}
          </Checkbox>
        </section>

        <section class="search-section" aria-label={translateText('État')}>
          <h3>{translateText('État')}</h3>
          <div class="search-chips">
            {PANE_STATES.map((s) => (
              <Chip key={s} pressed={edited.states.includes(s)} onClick={() => edit({ states: toggled(edited.states, s) })}>
                {translateText(stateLabels[s])}
              </Chip>
            ))}
          </div>
          <TriChoice
            value={edited.sent}
            both={translateText('Envoyés ou non')}
            yes={translateText('Déjà envoyés')}
            no={translateText('Pas encore envoyés')}
            onChange={(v) => edit({ sent: v })}
          />
        </section>

        <section class="search-section" aria-label={translateText('Pays et type de ligne')}>
          <h3>{translateText('Pays et type de ligne')}</h3>
          <div class="search-chips">
            {countries.slice(0, COUNTRY_CHIPS).map(([code, n]) => (
              <Chip
                key={code}
                pressed={edited.countries.includes(code)}
                title={pluralText(n, '{n} numéro', '{n} numéros')}
                onClick={() => edit({ countries: toggled(edited.countries, code) })}
              >
                {code ? `${flagOf(code)} ${code}` : translateText('Inconnu')}
              </Chip>
            ))}
          </div>
          <TriChoice
            value={edited.mobile}
            both={translateText('Mobiles et fixes')}
            yes={translateText('Mobiles seulement')}
            no={translateText('Fixes seulement')}
            onChange={(v) => edit({ mobile: v })}
          />
        </section>

        <section class="search-section" aria-label={translateText('Résultats de la campagne')}>
          <h3>{translateText('Résultats de la campagne')}</h3>
          {results0 && (
            <div class="search-group">
              <span class="search-chip search-chip-on" title={translateText('Groupe choisi dans « Résultats »')}>
                {translateText(resultsFilterLabels[results0.segment] ?? results0.segment)}
                {results0.sending !== null ? ` ${translateText('(un envoi)')}` : ''}
              </span>
              <IconButton label={translateText('Retirer ce groupe')} onClick={() => edit({ results: null })}>
                <X size={14} />
              </IconButton>
            </div>
          )}
          <div class="search-chips">
            {STATUSES.map((s) => (
              <Chip
                key={s}
                pressed={edited.statuses.includes(s)}
                title={translateText('Statut de remise au dernier envoi')}
                onClick={() => edit({ statuses: toggled(edited.statuses, s) })}
              >
                {translateText(deliveryLabels[s])}
              </Chip>
            ))}
          </div>
          <TriChoice
            value={edited.replied}
            both={translateText('A répondu ou non')}
            yes={translateText('A répondu')}
            no={translateText("N'a pas répondu (parmi les envoyés)")}
            onChange={(v) => edit({ replied: v })}
          />
        </section>

        <section class="search-section" aria-label={translateText('Contraintes')}>
          <h3>{translateText('Contraintes')}</h3>
          <RuleEditor columns={columns} rules={edited.rules} any={edited.any} onChange={(rules, any) => edit({ rules, any })} />
        </section>
      </div>
      <footer class="search-foot">
        <span role="status">
          {active ? pluralText(results, '{n} ligne sur {total}', '{n} lignes sur {total}', { total: formatNumber(total) }) : translateText('Aucun critère')}
        </span>
        <Button
          variant="primary"
          title={translateText('Sélectionner les lignes trouvées')}
          disabled={!active || results === 0}
          onClick={props.onSelectAll}
        >
          {translateText('Sélectionner')}
        </Button>
        <Button disabled={!active} onClick={() => edit({ ...emptyFinder })}>
          {translateText('Effacer')}
        </Button>
      </footer>
    </aside>
  )
}
