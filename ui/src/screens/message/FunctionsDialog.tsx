// The merge functions window ("Fonctions de personnalisation"): it edits a copy of the campaign's whole list
// of functions (each a name, a condition on the recipient's fields and the two texts it chooses between) and
// stores it in one call when the user saves; the native side checks the list and answers the first problem,
// shown in the foot with the edits kept. While a function is selected, the recipients meeting its condition
// are counted 300 ms after the condition last changed (an earlier count's answer is dropped).
import { Copy, Plus, SquareFunction, Trash2, TriangleAlert } from 'lucide-preact'
import { useEffect, useId, useRef, useState } from 'preact/hooks'
import { callOperation, copyText, errorText } from '../../bridge'
import { Button } from '../../components/Button'
import { Dialog } from '../../components/Dialog'
import { IconButton } from '../../components/IconButton'
import { MergeTextBox } from '../../components/MergeTextBox'
import { RuleEditor } from '../../components/RuleEditor'
import { pluralText, renderWithSlots, translateText } from '../../i18n'
import type { MergeFunction } from '../../model/message'
import { notify, notifyError } from '../../state/notifications'
import type { FunctionsDialogProps } from '../recipients/recipientTools'

export const COUNT_DELAY_MS = 300

/** The function's tag, as the message cites it. */
export function functionTag(f: MergeFunction): string {
  return `{{${f.name.trim()}}}`
}

/** "Nouvelle fonction", or "Nouvelle fonction {n}" with the first n from 2 that no function of the list has
 * (names compared in lower case). */
export function freeFunctionName(list: MergeFunction[]): string {
  const taken = new Set(list.map((f) => f.name.toLowerCase()))
  const first = translateText('Nouvelle fonction')
  if (!taken.has(first.toLowerCase())) return first
  for (let n = 2; ; n++) {
    const name = translateText('Nouvelle fonction {n}', { n })
    if (!taken.has(name.toLowerCase())) return name
  }
}

export function FunctionsDialog({ columns, dateFields, onInfo, onClose }: FunctionsDialogProps) {
  const [list, setList] = useState<MergeFunction[] | null>(null)
  const [selected, setSelected] = useState(-1)
  const [count, setCount] = useState<number | null>(null)
  const [saveError, setSaveError] = useState<string | null>(null)
  const [saving, setSaving] = useState(false)
  const countSerial = useRef(0)
  const nameId = useId()
  const close = useRef(onClose)
  close.current = onClose

  useEffect(() => {
    let gone = false
    callOperation('functions_get').then(
      (functions) => {
        if (gone) return
        setList(functions)
        setSelected(functions.length > 0 ? 0 : -1)
      },
      (e) => {
        if (gone) return
        notifyError(errorText(e))
        close.current()
      },
    )
    return () => {
      gone = true
      ++countSerial.current
    }
  }, [])

  const current = list && selected >= 0 ? list[selected] : null

  useEffect(() => {
    const mine = ++countSerial.current
    if (!current) {
      setCount(null)
      return
    }
    const timer = setTimeout(() => {
      callOperation('functions_count', { rules: current.rules, any: current.any }).then(
        (n) => mine === countSerial.current && setCount(n),
        () => mine === countSerial.current && setCount(null),
      )
    }, COUNT_DELAY_MS)
    return () => clearTimeout(timer)
  }, [selected, current?.rules, current?.any])

  const edit = (change: Partial<MergeFunction>) => {
    if (!list || !current) return
    setSaveError(null)
    const next = { ...current, ...change }
    if ('rules' in change || 'any' in change) next.legacyCondition = null
    setList(list.map((f, i) => (i === selected ? next : f)))
  }

  const add = () => {
    if (!list) return
    const fresh: MergeFunction = { name: freeFunctionName(list), rules: [], any: false, ifTrue: '', ifFalse: '' }
    setList([...list, fresh])
    setSelected(list.length)
  }

  const remove = () => {
    if (!list || selected < 0) return
    const next = list.filter((_, i) => i !== selected)
    setList(next)
    setSelected(next.length === 0 ? -1 : Math.max(0, selected - 1))
    setSaveError(null)
  }

  const copyTag = () => {
    if (!current) return
    const tag = functionTag(current)
    copyText(tag).then(
      () => notify(translateText('{tag} copié : collez-le dans le message.', { tag })),
      () => {},
    )
  }

  const save = async () => {
    if (!list || saving) return
    setSaving(true)
    try {
      onInfo(await callOperation('functions_set', { functions: list }))
      notify(
        list.length === 0
          ? translateText('Fonctions retirées de la campagne.')
          : pluralText(list.length, '{n} fonction enregistrée dans la campagne.', '{n} fonctions enregistrées dans la campagne.'),
      )
      close.current()
    } catch (e) {
      setSaveError(errorText(e))
      setSaving(false)
    }
  }

  const fields = [...columns.map((c) => c.label), ...dateFields]
  const dates = dateFields.map((d) => `{{${d}}}`).join(', ')
  const condition = !current
    ? ''
    : current.rules.length === 0
      ? translateText('Sans contrainte, la condition est toujours remplie.')
      : count === null
        ? ''
        : pluralText(count, '{n} destinataire remplit la condition.', '{n} destinataires remplissent la condition.')

  const footer = (
    <>
      <Button disabled={saving} onClick={() => close.current()}>{translateText('Annuler')}</Button>
      <Button variant="primary" disabled={saving || list === null} onClick={save}>{translateText('Enregistrer')}</Button>
    </>
  )

  return (
    <Dialog
      title={translateText('Fonctions de personnalisation')}
      icon={<SquareFunction size={18} />}
      onClose={() => !saving && close.current()}
      closeButton
      closeDisabled={saving}
      class="functions-dialog"
      footer={footer}
    >
      {list && (
        <div class="fn-columns">
          <div class="fn-list-column">
            <ul class="fn-list" role="listbox" aria-label={translateText('Fonctions')}>
              {list.map((f, i) => (
                <li
                  key={i}
                  role="option"
                  tabIndex={i === selected ? 0 : -1}
                  aria-selected={i === selected}
                  class={i === selected ? 'fn-selected' : undefined}
                  onClick={() => setSelected(i)}
                  onKeyDown={(e) => {
                    const step = e.key === 'ArrowDown' ? 1 : e.key === 'ArrowUp' ? -1 : 0
                    if (!step) return
                    e.preventDefault()
                    const to = Math.min(Math.max(i + step, 0), list.length - 1)
                    setSelected(to)
                    ;(e.currentTarget.parentElement?.children[to] as HTMLElement | undefined)?.focus()
                  }}
                >
                  {f.legacyCondition && (
                    <span class="fn-legacy" role="img" aria-label={translateText('Condition à refaire')}>
                      <TriangleAlert size={14} aria-hidden="true" />
                    </span>
                  )}
                  {f.name.trim() || translateText('(sans nom)')}
                </li>
              ))}
            </ul>
            <div class="fn-list-actions">
              <Button icon={<Plus size={14} />} onClick={add}>{translateText('Nouvelle')}</Button>
              <IconButton label={translateText('Supprimer cette fonction')} disabled={!current} onClick={remove}>
                <Trash2 size={16} />
              </IconButton>
            </div>
          </div>
          {current ? (
            <div class="fn-editor">
              <div class="fn-row">
                <label class="fn-label" for={nameId}>{translateText('Nom :')}</label>
                <input
                  id={nameId}
                  type="text"
                  spellcheck={false}
                  value={current.name}
                  onInput={(e) => edit({ name: (e.target as HTMLInputElement).value })}
                />
                <button
                  type="button"
                  class="btn btn-plain fn-tag"
                  title={translateText('Copier le champ à coller dans le message')}
                  disabled={current.name.trim() === ''}
                  onClick={copyTag}
                >
                  <Copy size={14} aria-hidden="true" />
                  <code>{functionTag(current)}</code>
                </button>
              </div>
              <div class="fn-label">{translateText('Condition :')}</div>
              {current.legacyCondition && (
                <p class="notice-banner">
                  {renderWithSlots("Condition de l'ancienne version, à refaire avec les contraintes ci-dessous : {condition}", {
                    condition: <code>{current.legacyCondition}</code>,
                  })}
                </p>
              )}
              <RuleEditor
                columns={columns}
                rules={current.rules}
                any={current.any}
                onChange={(rules, any) => edit({ rules, any })}
              />
              <p class="fn-count muted" role="status">
                {condition} {translateText('Majuscules et accents ne comptent pas.')}
              </p>
              <div class="fn-label">{translateText('Si elle est remplie :')}</div>
              <MergeTextBox
                value={current.ifTrue}
                fields={fields}
                placeholder={translateText('Cher Monsieur {{Nom}}')}
                label={translateText('Si elle est remplie :')}
                onChange={(ifTrue) => edit({ ifTrue })}
              />
              <div class="fn-label">{translateText('Sinon :')}</div>
              <MergeTextBox
                value={current.ifFalse}
                fields={fields}
                placeholder={translateText('Chère Madame {{Nom}}')}
                label={translateText('Sinon :')}
                onChange={(ifFalse) => edit({ ifFalse })}
              />
            </div>
          ) : (
            <div class="fn-editor fn-empty">
              <p>
                {translateText(
                  "Une fonction choisit un texte selon chaque destinataire : par exemple « Cher Monsieur » ou « Chère Madame » d'après la colonne Civilité. Elle s'insère dans le message comme un champ.",
                )}
              </p>
              <Button variant="primary" icon={<Plus size={14} />} onClick={add}>{translateText('Créer une fonction')}</Button>
            </div>
          )}
        </div>
      )}
      {saveError ? (
        <p class="fn-foot fn-error" role="alert">{saveError}</p>
      ) : (
        <p class="fn-foot muted">
          {translateText('Aussi disponibles dans le message : {dates} ; et pour un lien, {{url:Champ}} (valeur encodée).', { dates })}
        </p>
      )}
    </Dialog>
  )
}
