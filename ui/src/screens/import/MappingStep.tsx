// The mapping step of the import wizard: the reading options of a CSV file or a workbook (separator,
// character set, sheet, header row) with the number of rows to import, a note, and the table of the source
// columns, each with the list of where it goes (nothing, the phone number, an existing column or a new one)
// over the first rows of the source. Cells are shown as text.
import { useId } from 'preact/hooks'
import { Checkbox } from '../../components/Checkbox'
import { formatNumber, markForTranslation, pluralText, translateText } from '../../i18n'
import type { Column } from '../../model/document'
import type { ImportPreview, MappingTarget, Source } from '../../model/importing'
import { encodingChoices, targetKey, type OptionChange } from './mapping'

export interface MappingStepProps {
  source: Source
  preview: ImportPreview
  mapping: MappingTarget[]
  columns: Column[]
  busy: boolean
  onTarget: (index: number, target: MappingTarget) => void
  onOption: (change: OptionChange) => void
}

const DELIMITERS: Array<[string, string]> = [
  [';', markForTranslation('Point-virgule ( ; )')],
  [',', markForTranslation('Virgule ( , )')],
  ['\t', markForTranslation('Tabulation')],
  ['|', markForTranslation('Barre verticale ( | )')],
]

function targetFromKey(key: string, title: string): MappingTarget {
  if (key === 'phone') return { kind: 'phone' }
  if (key === 'newColumn') return { kind: 'newColumn', label: title }
  if (key.startsWith('col:')) return { kind: 'column', id: Number(key.slice(4)) }
  return { kind: 'ignore' }
}

export function MappingStep({ source, preview, mapping, columns, busy, onTarget, onOption }: MappingStepProps) {
  const id = useId()
  const csv = source.kind === 'csv'
  const excel = source.kind === 'excel'
  const select = (e: Event) => (e.target as HTMLSelectElement).value
  const note = preview.phonesOnly
    ? preview.totalRows === 0
      ? translateText('Aucun numéro de téléphone trouvé dans le texte collé.')
      : pluralText(preview.totalRows, '{n} numéro de téléphone trouvé dans le texte collé.',
          '{n} numéros de téléphone trouvés dans le texte collé.')
    : translateText(
        'Pour chaque colonne de la source, choisissez où la ranger. Les colonnes « Nouvelle colonne » seront ajoutées à la liste. Un numéro à 9 chiffres (0 initial retiré par le tableur) retrouve son 0.',
      )

  return (
    <div class="import-mapping">
      <div class="import-options">
        {csv && (
          <>
            <label class="import-option">
              <span>{translateText('Séparateur')}</span>
              <select disabled={busy} value={preview.delimiter ?? ';'} onChange={(e) => onOption({ delimiter: select(e) })}>
                {DELIMITERS.map(([value, label]) => (
                  <option key={value} value={value}>{translateText(label)}</option>
                ))}
              </select>
            </label>
            <label class="import-option">
              <span>{translateText('Encodage')}</span>
              <select disabled={busy} value={preview.encoding ?? 'UTF-8'} onChange={(e) => onOption({ encoding: select(e) })}>
                {encodingChoices(preview.encoding).map((e) => (
                  <option key={e} value={e}>{e}</option>
                ))}
              </select>
            </label>
          </>
        )}
        {excel && preview.sheets.length > 1 && (
          <label class="import-option">
            <span>{translateText('Feuille')}</span>
            <select disabled={busy} value={preview.sheet ?? preview.sheets[0]} onChange={(e) => onOption({ sheet: select(e) })}>
              {preview.sheets.map((s) => (
                <option key={s} value={s}>{s}</option>
              ))}
            </select>
          </label>
        )}
        {(csv || excel) && (
          <Checkbox checked={preview.header} disabled={busy} onChange={(header) => onOption({ header })}>
            {translateText('La première ligne contient les titres')}
          </Checkbox>
        )}
        <strong class="import-total">
          {pluralText(preview.totalRows, '{n} ligne à importer', '{n} lignes à importer')}
        </strong>
      </div>
      <p class="import-note">{note}</p>
      <div class="import-table-wrap" tabIndex={0} role="region" aria-label={translateText('Aperçu de la source')}>
        <table class="import-table">
          <thead>
            <tr>
              {preview.headers.map((title, i) => {
                const target = mapping[i] ?? { kind: 'ignore' }
                const key = target.kind === 'newColumn' ? 'newColumn' : targetKey(target)
                return (
                  <th key={i} scope="col">
                    <span id={`${id}-h${i}`} class="import-title">{title}</span>
                    <select
                      aria-labelledby={`${id}-h${i}`}
                      disabled={busy || preview.phonesOnly}
                      value={key}
                      onChange={(e) => onTarget(i, targetFromKey(select(e), title))}
                    >
                      <option value="ignore">{translateText('Ignorer')}</option>
                      <option value="phone">{translateText('Numéro de téléphone')}</option>
                      {columns.map((c) => (
                        <option key={c.id} value={`col:${c.id}`}>{translateText('Colonne « {label} »', { label: c.label })}</option>
                      ))}
                      <option value="newColumn">{translateText('Nouvelle colonne « {label} »', { label: title })}</option>
                    </select>
                  </th>
                )
              })}
            </tr>
          </thead>
          <tbody>
            {preview.sample.map((row, r) => (
              <tr key={r}>
                {preview.headers.map((_, i) => (
                  <td key={i} class={(mapping[i]?.kind ?? 'ignore') === 'ignore' ? 'import-ignored' : undefined}>
                    {row[i] ?? ''}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {preview.totalRows > preview.sample.length && (
        <p class="import-note">
          {translateText('Aperçu des {n} premières lignes sur {total}.', {
            n: formatNumber(preview.sample.length), total: formatNumber(preview.totalRows),
          })}
        </p>
      )}
    </div>
  )
}
