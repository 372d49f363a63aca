// The columns dialog: the fixed phone number, then the list's columns in order with their merge fields; a
// column is added, renamed (a double-click, or Enter, on it), deleted after a confirmation, or moved up or
// down. Every change is one operation whose snapshot goes to onInfo; a refused name stays in the prompt.
import { ArrowDown, ArrowUp } from 'lucide-preact'
import { useId, useState } from 'preact/hooks'
import { callOperation, errorText } from '../../bridge'
import { Button } from '../../components/Button'
import { Dialog } from '../../components/Dialog'
import { translateText } from '../../i18n'
import type { Column, DocInfo } from '../../model/document'
import { askText, confirmDanger } from '../../state/questions'
import type { ToolDialogProps } from './recipientTools'
import './ListTools.css'

const field = (label: string) => `{{${label}}}`

export function ColumnsDialog({ info, onInfo, onClose }: Pick<ToolDialogProps, 'info' | 'onInfo' | 'onClose'>) {
  const id = useId()
  const columns = info.columns
  const [selected, setSelected] = useState<number | null>(columns[0]?.id ?? null)
  const [error, setError] = useState<string | null>(null)
  const index = columns.findIndex((c) => c.id === selected)
  const current: Column | null = index >= 0 ? columns[index] : null

  // A prompt whose submission runs `send`: a refusal is shown under its field, a success installed.
  const prompt = async (title: string, action: string, initial: string, send: (label: string) => Promise<DocInfo>) => {
    let done: DocInfo | null = null
    await askText({
      title, label: translateText('Nom de la colonne :'), initial, action,
      submit: async (label) => {
        try {
          done = await send(label)
          onInfo(done)
          return null
        } catch (e) {
          return errorText(e)
        }
      },
    })
    return done as DocInfo | null
  }

  const add = async () => {
    const next = await prompt(translateText('Ajouter une colonne'), translateText('Ajouter'), '', (label) =>
      callOperation('column_add', { label }))
    if (next) setSelected(next.columns.at(-1)?.id ?? null)
  }

  const rename = async (column: Column) => {
    await prompt(translateText('Renommer la colonne'), translateText('Renommer'), column.label, (label) =>
      callOperation('column_rename', { id: column.id, label }))
  }

  const remove = async (column: Column) => {
    const yes = await confirmDanger(
      translateText('Supprimer la colonne'),
      translateText(
        'Supprimer la colonne « {label} » et toutes ses valeurs ? Le champ {field} ne sera plus remplacé dans le message. Cette opération ne peut pas être annulée.',
        { label: column.label, field: field(column.label) },
      ),
      translateText('Supprimer'),
    )
    if (!yes) return
    try {
      onInfo(await callOperation('column_delete', { id: column.id }))
      setSelected(null)
      setError(null)
    } catch (e) {
      setError(errorText(e))
    }
  }

  const move = async (by: -1 | 1) => {
    const order = columns.map((c) => c.id)
    const other = index + by
    if (index < 0 || other < 0 || other >= order.length) return
    ;[order[index], order[other]] = [order[other], order[index]]
    try {
      onInfo(await callOperation('columns_reorder', { order }))
      setError(null)
    } catch (e) {
      setError(errorText(e))
    }
  }

  const onKeyDown = (e: KeyboardEvent) => {
    if (columns.length === 0) return
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault()
      const at = index < 0 ? 0 : Math.min(columns.length - 1, Math.max(0, index + (e.key === 'ArrowDown' ? 1 : -1)))
      setSelected(columns[at].id)
    } else if (e.key === 'Enter' && current) {
      e.preventDefault()
      void rename(current)
    }
  }

  return (
    <Dialog
      class="columns-dialog"
      title={translateText('Colonnes de la liste')}
      onClose={onClose}
      closeButton
      initialFocus="[role=listbox]"
      footer={<Button onClick={onClose}>{translateText('Fermer')}</Button>}
    >
      <div class="columns-body">
        <ul
          role="listbox"
          class="columns-list"
          aria-label={translateText('Colonnes de la liste')}
          tabIndex={0}
          aria-activedescendant={current ? `${id}-c${current.id}` : undefined}
          onKeyDown={onKeyDown}
        >
          <li role="option" aria-selected={false} aria-disabled="true" class="columns-fixed"
            title={translateText('Le numéro de téléphone ne peut être ni renommé ni supprimé ; champ de fusion {{phone}}')}>
            <span>{translateText('Téléphone')}</span>
            <span class="columns-merge">{translateText('(fixe)')}</span>
          </li>
          {columns.map((c) => (
            <li
              key={c.id}
              id={`${id}-c${c.id}`}
              role="option"
              aria-selected={c.id === selected}
              onClick={() => setSelected(c.id)}
              onDblClick={() => {
                setSelected(c.id)
                void rename(c)
              }}
            >
              <span>{c.label}</span>
              <span class="columns-merge">{field(c.label)}</span>
            </li>
          ))}
        </ul>
        <div class="columns-buttons">
          <Button onClick={add}>{translateText('Ajouter…')}</Button>
          <Button disabled={!current} onClick={() => current && rename(current)}>{translateText('Renommer…')}</Button>
          <Button disabled={!current} onClick={() => current && remove(current)}>{translateText('Supprimer')}</Button>
          <Button disabled={!current || index === 0} icon={<ArrowUp size={14} />} onClick={() => move(-1)}>{translateText('Monter')}</Button>
          <Button disabled={!current || index === columns.length - 1} icon={<ArrowDown size={14} />} onClick={() => move(1)}>
            {translateText('Descendre')}
          </Button>
        </div>
      </div>
      <p class="dialog-note">
        {translateText(
          'Vous pouvez choisir à votre convenance les noms des colonnes. Deux noms qui ne diffèrent que par la casse, les accents ou la ponctuation désignent le même champ de fusion : ils ne peuvent pas coexister.',
        )}
      </p>
      {error && <p class="tool-error" role="alert">{error}</p>}
    </Dialog>
  )
}
