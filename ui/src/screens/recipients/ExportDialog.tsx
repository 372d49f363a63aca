// The export of the recipients to a CSV file or an Excel workbook: the rows (the selection, the rows found or
// the whole list), the format with its separator and encoding, and the optional columns. The choices are
// kept for the next export; the file is chosen with the save dialog, in the campaigns folder.
import { useId, useState } from 'preact/hooks'
import { callOperation, errorText, pickExportPath } from '../../bridge'
import { Button } from '../../components/Button'
import { Checkbox } from '../../components/Checkbox'
import { Spinner } from '../../components/Spinner'
import { pluralText, translateText } from '../../i18n'
import { cutCellsText, highlightName as labelledHighlight } from '../../i18n/labels'
import { exportSpec, readExportChoices, writeExportChoices, type ExportChoices } from './exportChoices'
import type { ToolDialogProps } from './recipientTools'
import { ScopeChooser } from './ScopeChooser'
import { ToolDialog } from './ToolDialog'
import { firstChoice, scopeTarget, type ScopeChoice } from './toolScope'

/** The file name without its extension, or "destinataires" without a name. */
function baseName(fileName: string): string {
  const dot = fileName.lastIndexOf('.')
  const base = (dot > 0 ? fileName.slice(0, dot) : fileName).trim()
  return base || translateText('destinataires')
}

const lastComponent = (path: string) => path.split(/[\\/]/).pop() ?? path

export function ExportDialog({ info, scope, onToast, onClose, highlightName }: ToolDialogProps) {
  const id = useId()
  const [choices, setChoices] = useState<ExportChoices>(readExportChoices)
  const [choice, setChoice] = useState<ScopeChoice>(() => firstChoice(scope))
  const [running, setRunning] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const { target, count } = scopeTarget(scope, choice)
  const set = <K extends keyof ExportChoices>(key: K, value: ExportChoices[K]) => setChoices((c) => ({ ...c, [key]: value }))
  const nameOf = highlightName ?? ((code: number) => labelledHighlight(code, info.highlightLabels) ?? translateText('Couleur {code}', { code }))

  const run = async () => {
    if (running || count === 0) return
    setRunning(true)
    setError(null)
    try {
      const path = await pickExportPath(choices.format, baseName(info.fileName))
      if (!path) {
        setRunning(false)
        return
      }
      writeExportChoices(choices)
      const answer = await callOperation('export_rows', { target, spec: exportSpec(choices, path, nameOf) })
      let text = pluralText(answer.rows, '{n} destinataire exporté dans « {file} ».', '{n} destinataires exportés dans « {file} ».', {
        file: lastComponent(answer.path),
      })
      if (answer.replacedChars !== 0)
        text += ` ${pluralText(answer.replacedChars, '{n} caractère absent de Windows-1252 a été remplacé par « ? ».',
          '{n} caractères absents de Windows-1252 ont été remplacés par « ? ».')}`
      const cut = cutCellsText(answer.cutCells)
      if (cut) text += ` ${cut}`
      onToast(text, true)
      setRunning(false)
      onClose()
    } catch (e) {
      setError(errorText(e))
      setRunning(false)
    }
  }

  const csv = choices.format === 'csv'
  return (
    <ToolDialog
      title={translateText('Exporter les destinataires')}
      running={running}
      onClose={onClose}
      class="export-dialog"
      footer={
        <>
          {error && <p class="tool-error tool-footer-error" role="alert">{error}</p>}
          {running && <Spinner />}
          <Button variant="primary" disabled={running || count === 0} onClick={() => void run()}>{translateText('Exporter…')}</Button>
          <Button disabled={running} onClick={onClose}>{translateText('Annuler')}</Button>
        </>
      }
    >
      <div class="tool-fields">
        <ScopeChooser legend={translateText('Lignes à exporter')} scope={scope} value={choice} onChange={setChoice} disabled={running} />
        <p class="dialog-note">{translateText("Dans l'ordre de la grille, avec le numéro et toutes les colonnes de la liste.")}</p>
        <fieldset class="tool-scope">
          <legend>{translateText('Format')}</legend>
          <label class="check">
            <input type="radio" name={`${id}-format`} checked={csv} disabled={running} onChange={() => set('format', 'csv')} />
            <span>{translateText('Fichier CSV : lisible par tous les tableurs et la plupart des logiciels')}</span>
          </label>
          <label class="check">
            <input type="radio" name={`${id}-format`} checked={!csv} disabled={running} onChange={() => set('format', 'xlsx')} />
            <span>{translateText('Classeur Excel (.xlsx) : Excel, LibreOffice, Numbers')}</span>
          </label>
        </fieldset>
        <div class="field">
          <label for={`${id}-separator`}>{translateText('Séparateur')}</label>
          <select id={`${id}-separator`} value={choices.separator} disabled={running || !csv}
            onChange={(e) => set('separator', (e.target as HTMLSelectElement).value as ExportChoices['separator'])}>
            <option value=";">{translateText('Point-virgule (Excel en français)')}</option>
            <option value=",">{translateText('Virgule')}</option>
            <option value={'\t'}>{translateText('Tabulation')}</option>
          </select>
        </div>
        <div class="field">
          <label for={`${id}-encoding`}>{translateText('Encodage')}</label>
          <select id={`${id}-encoding`} value={choices.encoding} disabled={running || !csv}
            onChange={(e) => set('encoding', (e.target as HTMLSelectElement).value as ExportChoices['encoding'])}>
            <option value="utf8Bom">{translateText('UTF-8 (recommandé)')}</option>
            <option value="utf8">{translateText('UTF-8 sans BOM')}</option>
            <option value="windows1252">{translateText('Windows-1252 (anciens logiciels)')}</option>
          </select>
        </div>
        <fieldset class="tool-scope">
          <legend>{translateText('Colonnes supplémentaires')}</legend>
          <Checkbox checked={choices.country} disabled={running} onChange={(v) => set('country', v)}>
            {translateText('Pays (code ISO du numéro)')}
          </Checkbox>
          <Checkbox checked={choices.state} disabled={running} onChange={(v) => set('state', v)}>
            {translateText('État (valide, doublon, invalide, STOP, NPAI, filtré à l\'envoi)')}
          </Checkbox>
          <Checkbox checked={choices.highlight} disabled={running} onChange={(v) => set('highlight', v)}>
            {translateText('Couleur de surlignage')}
          </Checkbox>
          <Checkbox checked={choices.sent} disabled={running} onChange={(v) => set('sent', v)}>
            {translateText('Déjà envoyé (oui / non)')}
          </Checkbox>
        </fieldset>
      </div>
    </ToolDialog>
  )
}
