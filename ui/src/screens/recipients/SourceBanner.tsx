// The banner of a list linked to its source: the source's name, the date of the last update (or of the
// import) and the button that opens the update dialog.
import { Link2 } from 'lucide-preact'
import { Button } from '../../components/Button'
import { renderWithSlots, translateText } from '../../i18n'
import { formatDateTime } from '../../i18n/dates'
import type { DocInfo } from '../../model/document'
import './ListTools.css'

export function SourceBanner({ info, onOpen }: { info: DocInfo; onOpen: () => void }) {
  const link = info.listSource
  if (!link) return null
  const label = <strong>{link.label}</strong>
  return (
    <div class="source-banner" role="region" aria-label={translateText('Source de la liste')}>
      <Link2 size={16} aria-hidden="true" />
      <span class="source-banner-text">
        {link.lastSync
          ? renderWithSlots('Liste reliée à {label} · mise à jour le {date}', { label, date: formatDateTime(link.lastSync) })
          : renderWithSlots('Liste reliée à {label} · importée le {date}', { label, date: formatDateTime(link.linkedAt) })}
      </span>
      <Button onClick={onOpen}>{translateText('Mettre à jour')}</Button>
    </div>
  )
}
