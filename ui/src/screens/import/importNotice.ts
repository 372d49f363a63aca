// The notification of a finished import: what was added, then what deserves a look (invalid numbers,
// duplicates, numbers given back their leading 0, new columns), with the way to the invalid numbers.
import { pluralText } from '../../i18n'
import type { ImportResult } from '../../model/importing'
import type { NoteAction } from '../../state/notifications'

export function importNotice(report: ImportResult): { text: string; action: NoteAction | null } {
  const parts = [pluralText(report.added, '{n} destinataire importé', '{n} destinataires importés')]
  if (report.invalid) parts.push(pluralText(report.invalid, '{n} numéro invalide', '{n} numéros invalides'))
  if (report.duplicate) parts.push(pluralText(report.duplicate, '{n} doublon', '{n} doublons'))
  if (report.zeroAdded)
    parts.push(pluralText(report.zeroAdded, '{n} numéro complété de son 0 initial', '{n} numéros complétés de leur 0 initial'))
  if (report.newColumns.length)
    parts.push(pluralText(report.newColumns.length, 'nouvelle colonne : {columns}', 'nouvelles colonnes : {columns}', {
      columns: report.newColumns.join(', '),
    }))
  const action = report.invalid
    ? { label: pluralText(report.invalid, 'Voir le numéro invalide', 'Voir les {n} numéros invalides'), fix: 'invalid' }
    : null
  return { text: `${parts.join(', ')}.`, action }
}
