// Search and replace in the rows chosen (the rows found or the whole list, or the selection when asked): as
// the user types, the cells that match are counted by the native side (nothing is changed), 250 ms after the
// last change; "Remplacer tout" replaces them (one undoable step) and the dialog counts again on the new
// snapshot. An answer to an older count is dropped.
import { useEffect, useId, useRef, useState } from 'preact/hooks'
import { callOperation, errorText } from '../../bridge'
import { Button } from '../../components/Button'
import { Checkbox } from '../../components/Checkbox'
import { Spinner } from '../../components/Spinner'
import { pluralText, translateText } from '../../i18n'
import type { ReplaceResult } from '../../model/document'
import type { Field, Replace } from '../../model/view'
import type { ToolDialogProps } from './recipientTools'
import { ScopeChooser } from './ScopeChooser'
import { ToolDialog } from './ToolDialog'
import { firstChoice, scopeTarget, type ScopeChoice } from './toolScope'

export const COUNT_DELAY_MS = 250

const rowsText = (rows: number) => pluralText(rows, '{n} ligne', '{n} lignes')

function fieldKey(field: Field | null): string {
  if (!field) return ''
  return field.kind === 'phone' ? 'phone' : `c${field.id}`
}

function fieldOf(key: string): Field | null {
  if (key === 'phone') return { kind: 'phone' }
  if (key.startsWith('c')) return { kind: 'column', id: Number(key.slice(1)) }
  return null
}

export function ReplaceDialog({ info, scope, onInfo, onToast, onClose }: ToolDialogProps) {
  const id = useId()
  const [spec, setSpec] = useState<Replace>({ field: null, find: '', replace: '', matchCase: false, wholeCell: false })
  const [choice, setChoice] = useState<ScopeChoice>(() => firstChoice(scope, false))
  const [report, setReport] = useState<ReplaceResult | null>(null)
  const [counting, setCounting] = useState(false)
  const [running, setRunning] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const serial = useRef(0)
  const { target, count } = scopeTarget(scope, choice)
  const inForce = spec.find !== '' || spec.wholeCell
  const targetKey = JSON.stringify(target)

  // Each change of the search, of the rows or of the snapshot counts again.
  useEffect(() => {
    const mine = ++serial.current
    setReport(null)
    setError(null)
    setCounting(inForce)
    if (!inForce) return
    const timer = setTimeout(() => {
      callOperation('rows_replace', { target, spec, apply: false }).then(
        (answer) => {
          if (mine !== serial.current) return
          setReport(answer.report)
          setCounting(false)
        },
        (e) => {
          if (mine !== serial.current) return
          setError(errorText(e))
          setCounting(false)
        },
      )
    }, COUNT_DELAY_MS)
    return () => clearTimeout(timer)
  }, [JSON.stringify(spec), targetKey, info])

  const set = (change: Partial<Replace>) => setSpec((s) => ({ ...s, ...change }))

  const replaceAll = async () => {
    if (running || !report || report.cells <= 0) return
    setRunning(true)
    setError(null)
    try {
      const answer = await callOperation('rows_replace', { target, spec, apply: true })
      onToast(
        pluralText(answer.report.cells, '{n} remplacement dans {rows}. Ctrl+Z pour annuler.',
          '{n} remplacements dans {rows}. Ctrl+Z pour annuler.', { rows: rowsText(answer.report.rows) }),
        true,
      )
      onInfo(answer.info)
    } catch (e) {
      setError(errorText(e))
    } finally {
      setRunning(false)
    }
  }

  let status: string | null = null
  if (!error && inForce) {
    status = counting || !report
      ? '…'
      : report.cells === 0
        ? translateText('Aucune cellule trouvée')
        : pluralText(report.cells, '{n} cellule trouvée dans {rows}', '{n} cellules trouvées dans {rows}', { rows: rowsText(report.rows) })
  }

  return (
    <ToolDialog
      title={translateText('Rechercher / remplacer')}
      running={running}
      onClose={onClose}
      initialFocus={`#${CSS.escape(`${id}-find`)}`}
      footer={
        <>
          {error && <p class="tool-error tool-footer-error" role="alert">{error}</p>}
          <span class="tool-status" role="status">{status}</span>
          {running && <Spinner />}
          <Button variant="primary" disabled={running || !report || report.cells <= 0 || count === 0} onClick={replaceAll}>
            {translateText('Remplacer tout')}
          </Button>
          <Button disabled={running} onClick={onClose}>{translateText('Fermer')}</Button>
        </>
      }
    >
      <div class="tool-fields">
        <div class="field">
          <label for={`${id}-find`}>{translateText('Rechercher')}</label>
          <input id={`${id}-find`} type="text" spellcheck={false} value={spec.find} disabled={running}
            placeholder={spec.wholeCell ? translateText('(vide : cellules vides)') : undefined}
            onInput={(e) => set({ find: (e.target as HTMLInputElement).value })} />
        </div>
        <div class="field">
          <label for={`${id}-replace`}>{translateText('Remplacer par')}</label>
          <input id={`${id}-replace`} type="text" spellcheck={false} value={spec.replace} disabled={running}
            onInput={(e) => set({ replace: (e.target as HTMLInputElement).value })}
            onKeyDown={(e) => {
              if (e.key !== 'Enter') return
              e.preventDefault()
              void replaceAll()
            }} />
        </div>
        <div class="field">
          <label for={`${id}-field`}>{translateText('Dans le champ')}</label>
          <select id={`${id}-field`} value={fieldKey(spec.field)} disabled={running}
            onChange={(e) => set({ field: fieldOf((e.target as HTMLSelectElement).value) })}>
            <option value="">{translateText('Tous les champs (numéro compris)')}</option>
            <option value="phone">{translateText('Téléphone')}</option>
            {info.columns.map((c) => (
              <option key={c.id} value={`c${c.id}`}>{c.label}</option>
            ))}
          </select>
        </div>
        <Checkbox checked={spec.matchCase} disabled={running} onChange={(matchCase) => set({ matchCase })}>
          {translateText('Respecter les majuscules')}
        </Checkbox>
        <Checkbox checked={spec.wholeCell} disabled={running} onChange={(wholeCell) => set({ wholeCell })}>
          {translateText('Champ entier (la cellule doit valoir exactement ce texte)')}
        </Checkbox>
        <ScopeChooser legend={translateText('Lignes concernées')} scope={scope} value={choice} onChange={setChoice} disabled={running} />
      </div>
    </ToolDialog>
  )
}
