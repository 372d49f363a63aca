// The batch update: one value written into one column of the rows chosen (the selection, the rows found, or
// the whole list), the column's current values offered as suggestions; an empty value empties the field.
import { useEffect, useId, useState } from 'preact/hooks'
import { callOperation, errorText } from '../../bridge'
import { Button } from '../../components/Button'
import { Spinner } from '../../components/Spinner'
import { pluralText, translateText } from '../../i18n'
import type { ToolDialogProps } from './recipientTools'
import { ScopeChooser } from './ScopeChooser'
import { ToolDialog } from './ToolDialog'
import { firstChoice, scopeTarget, type ScopeChoice } from './toolScope'

export function BatchUpdateDialog({ info, scope, onInfo, onToast, onClose }: ToolDialogProps) {
  const id = useId()
  const columns = info.columns
  const [column, setColumn] = useState<number | null>(columns[0]?.id ?? null)
  const [value, setValue] = useState('')
  const [choice, setChoice] = useState<ScopeChoice>(() => firstChoice(scope))
  const [suggestions, setSuggestions] = useState<string[]>([])
  const [running, setRunning] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const { target, count } = scopeTarget(scope, choice)
  const chosen = columns.find((c) => c.id === column) ?? null

  useEffect(() => {
    setSuggestions([])
    if (column === null) return
    let gone = false
    callOperation('column_values', { column }).then((values) => !gone && setSuggestions(values), () => {})
    return () => {
      gone = true
    }
  }, [column])

  const apply = async (close: boolean) => {
    if (running) return
    if (!chosen) {
      setError(translateText('Choisissez le champ à modifier.'))
      return
    }
    setRunning(true)
    setError(null)
    try {
      const answer = await callOperation('rows_set_value', { target, column: chosen.id, value })
      onInfo(answer.info)
      const values = { field: chosen.label, value }
      onToast(
        value === ''
          ? pluralText(answer.changed, '{n} ligne modifiée (« {field} » vidé). Ctrl+Z pour annuler.',
              '{n} lignes modifiées (« {field} » vidé). Ctrl+Z pour annuler.', values)
          : pluralText(answer.changed, '{n} ligne modifiée (« {field} » = « {value} »). Ctrl+Z pour annuler.',
              '{n} lignes modifiées (« {field} » = « {value} »). Ctrl+Z pour annuler.', values),
        true,
      )
      setRunning(false)
      if (close) onClose()
    } catch (e) {
      setError(errorText(e))
      setRunning(false)
    }
  }

  const disabled = running || count === 0 || !chosen
  return (
    <ToolDialog
      title={translateText('Mise à jour groupée')}
      running={running}
      onClose={onClose}
      initialFocus={`#${CSS.escape(`${id}-value`)}`}
      footer={
        <>
          {error && <p class="tool-error tool-footer-error" role="alert">{error}</p>}
          {running && <Spinner />}
          <Button variant="primary" disabled={disabled} onClick={() => apply(true)}>{translateText('Appliquer et fermer')}</Button>
          <Button disabled={disabled} onClick={() => apply(false)}>{translateText('Appliquer')}</Button>
          <Button disabled={running} onClick={onClose}>{translateText('Fermer')}</Button>
        </>
      }
    >
      <p class="dialog-note">
        {translateText(
          'La valeur indiquée remplace celle du champ choisi, pour toutes les lignes visées. Laissez la valeur vide pour vider le champ.',
        )}
      </p>
      {columns.length === 0 ? (
        <p>{translateText('La liste n\'a aucune colonne à modifier (le numéro ne se modifie pas en groupe).')}</p>
      ) : (
        <div class="tool-fields">
          <div class="field">
            <label for={`${id}-column`}>{translateText('Champ à modifier')}</label>
            <select id={`${id}-column`} value={column ?? ''} disabled={running}
              onChange={(e) => setColumn(Number((e.target as HTMLSelectElement).value))}>
              {columns.map((c) => (
                <option key={c.id} value={c.id}>{c.label}</option>
              ))}
            </select>
          </div>
          <div class="field">
            <label for={`${id}-value`}>{translateText('Nouvelle valeur')}</label>
            <input id={`${id}-value`} type="text" list={`${id}-values`} value={value} disabled={running}
              onInput={(e) => setValue((e.target as HTMLInputElement).value)}
              onKeyDown={(e) => {
                if (e.key !== 'Enter') return
                e.preventDefault()
                if (!running && count > 0) void apply(true)
              }} />
            <datalist id={`${id}-values`}>
              {suggestions.map((s) => (
                <option key={s} value={s} />
              ))}
            </datalist>
          </div>
          <ScopeChooser legend={translateText('Lignes à modifier')} scope={scope} value={choice} onChange={setChoice} disabled={running} />
        </div>
      )}
    </ToolDialog>
  )
}
