// The window over the account lists window where numbers are typed or pasted (counted as they come) or read
// from a CSV or text file, then added to the shown list.
import { FileUp } from 'lucide-preact'
import { useState } from 'preact/hooks'
import { pickImportFile } from '../../bridge'
import { Button } from '../../components/Button'
import { Dialog } from '../../components/Dialog'
import { translateText } from '../../i18n'
import type { BlocklistKind } from '../../model/blockLists'
import { countRecognisedNumbers, recognisedLine } from './listsLogic'
import { ListsProgressLine, type ListsProgressLineProps } from './ListsProgressLine'

export interface AddNumbersDialogProps {
  kind: BlocklistKind
  /** The work under way, with its progress; null when idle. */
  busy: ListsProgressLineProps | null
  onSubmit: (what: { text: string } | { file: string }) => void
  onClose: () => void
}

export function AddNumbersDialog({ kind, busy, onSubmit, onClose }: AddNumbersDialogProps) {
  const [text, setText] = useState('')
  const recognised = countRecognisedNumbers(text)
  const fromFile = async () => {
    const file = await pickImportFile('csv')
    if (file) onSubmit({ file })
  }
  return (
    <Dialog
      class="lists-add"
      title={kind === 'blacklist' ? translateText('Ajouter aux désabonnés') : translateText('Ajouter à la liste NPAI')}
      label={translateText('Ajouter des numéros')}
      onClose={busy ? () => {} : onClose}
      initialFocus="textarea"
      footer={
        <>
          {busy ? (
            <ListsProgressLine {...busy} />
          ) : (
            <Button icon={<FileUp size={16} />} onClick={fromFile}>
              {translateText('Depuis un fichier…')}
            </Button>
          )}
          <span class="lists-spacer" />
          <Button variant="primary" disabled={recognised === 0 || !!busy} onClick={() => onSubmit({ text })}>
            {translateText('Ajouter')}
          </Button>
          <Button disabled={!!busy} onClick={onClose}>
            {translateText('Annuler')}
          </Button>
        </>
      }
    >
      <p>
        {translateText(
          'Saisissez ou collez les numéros, un par ligne ou séparés par « ; ». Format national (06 12 34 56 78) pour la France, international (+32 470 12 34 56) pour les autres pays.',
        )}
      </p>
      <textarea
        class="lists-add-text"
        rows={10}
        aria-label={translateText('Numéros')}
        placeholder={'06 12 34 56 78\n+32 470 12 34 56'}
        value={text}
        readOnly={!!busy}
        onInput={(e) => setText((e.target as HTMLTextAreaElement).value)}
      />
      <p class="lists-add-count" role="status">
        {recognisedLine(recognised)}
      </p>
    </Dialog>
  )
}
