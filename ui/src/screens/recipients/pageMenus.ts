// The menus of the Recipients step: the toolbar's drop-downs (rows, tools, clean, highlight) and the grid's
// context menus, built from the snapshot, the selection and the page's actions.
import { createElement } from 'preact'
import { CopyPlus, Eraser, Eye, FileUp, Plus, Redo2, Search, SquareCheck, Trash2, Undo2 } from 'lucide-preact'
import { formatNumber, translateText, translateTextInContext } from '../../i18n'
import { highlightColours, highlightName, stateLabels } from '../../i18n/labels'
import type { DocInfo, RecipientCounts } from '../../model/document'
import type { Target } from '../../model/view'
import type { PopupItem } from '../../components/PopupMenu'
import type { PageActions } from './pageActions'

export type ListKind = 'blacklist' | 'bouncelist'
export type ListTool = 'export' | 'batch' | 'replace'

export interface MenuContext {
  info: DocInfo
  /** The number of rows selected. */
  selected: number
  target: Target
  actions: PageActions
  selectAll(): void
  openSearch(): void
  /** Absent while the import wizard is not available. */
  onImport?: () => void
  /** Absent while the message preview is not available. */
  onPreview?: (position: number) => void
  onListAction?: (kind: ListKind, add: boolean, target: Target) => void
  /** Absent for a tool that is not available. */
  openTool: (tool: ListTool) => (() => void) | undefined
  notify(text: string): void
  isMac: boolean
}

const icon = (I: typeof Plus) => createElement(I, { size: 15 })

export const STATE_ORDER = ['ok', 'duplicate', 'invalid', 'blacklist', 'bouncelist', 'filtered'] as const

export function undoShortcuts(isMac: boolean): { undo: string; redo: string } {
  return isMac ? { undo: '⌘Z', redo: '⇧⌘Z' } : { undo: 'Ctrl+Z', redo: 'Ctrl+Y' }
}

export function undoItems(c: MenuContext, separator = false): PopupItem[] {
  const keys = undoShortcuts(c.isMac)
  return [
    {
      label: c.info.undo ? translateText('Annuler {action}', { action: translateText(c.info.undo) }) : translateTextInContext('défaire', 'Annuler'),
      icon: icon(Undo2), shortcut: keys.undo, disabled: !c.info.undo, separatorBefore: separator, onClick: () => c.actions.undo(),
    },
    {
      label: c.info.redo ? translateText('Rétablir {action}', { action: translateText(c.info.redo) }) : translateText('Rétablir'),
      icon: icon(Redo2), shortcut: keys.redo, disabled: !c.info.redo, onClick: () => c.actions.redo(),
    },
  ]
}

export function rowItems(c: MenuContext): PopupItem[] {
  return [
    { label: translateText('Ajouter un destinataire'), icon: icon(Plus), shortcut: 'F2', onClick: () => c.actions.addRow() },
    {
      label: translateText('Supprimer la sélection'), icon: icon(Trash2), shortcut: translateText('Suppr.'),
      disabled: c.selected === 0, onClick: () => c.actions.deleteSelection(),
    },
    {
      label: translateText('Dupliquer le destinataire'), icon: icon(CopyPlus), shortcut: 'F4',
      disabled: c.selected === 0, onClick: () => c.actions.duplicate(),
    },
  ]
}

export function rowsMenu(c: MenuContext): PopupItem[] {
  return [
    ...rowItems(c),
    ...undoItems(c, true),
    { label: translateText('Sélectionner tout'), icon: icon(SquareCheck), shortcut: 'Ctrl+A', separatorBefore: true, onClick: c.selectAll },
  ]
}

export function highlightMenu(c: MenuContext): PopupItem[] {
  return [
    ...highlightColours.map((h) => ({
      label: highlightName(h.code, c.info.highlightLabels) ?? '', swatch: h.colour, disabled: c.selected === 0,
      onClick: () => c.actions.highlight(h.code),
    })),
    {
      label: translateText('Effacer le surlignage'), icon: icon(Eraser), separatorBefore: true, disabled: c.selected === 0,
      onClick: () => c.actions.highlight(null),
    },
  ]
}

export function listItems(c: MenuContext, kind: ListKind): PopupItem[] {
  const [add, remove] =
    kind === 'blacklist'
      ? [translateText('Ajouter la sélection aux désabonnés…'), translateText('Retirer la sélection des désabonnés…')]
      : [translateText('Ajouter la sélection à la liste des NPAI…'), translateText('Retirer la sélection de la liste des NPAI…')]
  const disabled = c.selected === 0 || !c.onListAction
  return [
    { label: add, disabled, onClick: () => c.onListAction?.(kind, true, c.target) },
    { label: remove, disabled, onClick: () => c.onListAction?.(kind, false, c.target) },
  ]
}

export function cleanMenu(c: MenuContext): PopupItem[] {
  const n = (s: keyof RecipientCounts) => formatNumber(c.info.counts[s])
  const items: PopupItem[] = [
    { label: translateText('Dédoublonner ({n})', { n: n('duplicate') }), onClick: () => c.actions.purge('duplicate') },
    { label: translateText('Supprimer les numéros invalides ({n})', { n: n('invalid') }), onClick: () => c.actions.purge('invalid') },
    { label: translateText('Supprimer les STOP ({n})', { n: n('blacklist') }), onClick: () => c.actions.purge('blacklist') },
    { label: translateText('Supprimer les NPAI ({n})', { n: n('bouncelist') }), onClick: () => c.actions.purge('bouncelist') },
  ]
  if (c.info.counts.filtered !== 0)
    items.push({
      label: translateText("Supprimer les numéros filtrés à l'envoi ({n})", { n: n('filtered') }),
      onClick: () => c.actions.purge('filtered'),
    })
  const only: PopupItem[] = [
    ...STATE_ORDER.map((s) => ({
      label: `${translateText(stateLabels[s])} (${n(s)})`, onClick: () => c.actions.stateFilter(s),
    })),
    ...highlightColours.map((h, i) => ({
      label: translateText('Surlignées : {name}', { name: highlightName(h.code, c.info.highlightLabels) }),
      swatch: h.colour, separatorBefore: i === 0, onClick: () => c.actions.highlightFilter(h.code),
    })),
  ]
  items.push({ label: translateText('Afficher uniquement…'), separatorBefore: true, submenu: only })
  return items
}

export function toolsMenu(c: MenuContext): PopupItem[] {
  const batch = c.openTool('batch')
  const replace = c.openTool('replace')
  const exporter = c.openTool('export')
  return [
    { label: translateText('Mise à jour groupée…'), disabled: c.info.columns.length === 0 || !batch, onClick: batch },
    { label: translateText('Rechercher / remplacer…'), disabled: !replace, onClick: replace },
    { label: translateText('Exporter la liste…'), disabled: !exporter, onClick: exporter },
  ]
}

function importItem(c: MenuContext): PopupItem {
  return {
    label: translateText('Importer un fichier…'), icon: icon(FileUp), shortcut: 'Ctrl+I', separatorBefore: true,
    disabled: !c.onImport, onClick: c.onImport,
  }
}

function searchItem(c: MenuContext): PopupItem {
  return { label: translateText('Rechercher…'), icon: icon(Search), shortcut: 'Ctrl+F', separatorBefore: true, onClick: c.openSearch }
}

/** The context menu of the grid's empty area. */
export function emptyAreaMenu(c: MenuContext): PopupItem[] {
  return [
    { label: translateText('Ajouter un destinataire'), icon: icon(Plus), onClick: () => c.actions.addRow() },
    ...undoItems(c, true),
    importItem(c),
    searchItem(c),
    {
      label: translateText('Sélectionner tout'), icon: icon(SquareCheck), shortcut: 'Ctrl+A', separatorBefore: true,
      disabled: c.info.viewLen === 0, onClick: c.selectAll,
    },
  ]
}

/** The context menu of a row at `position`. */
export function rowMenu(c: MenuContext, position: number): PopupItem[] {
  const none = c.selected === 0
  const batch = c.openTool('batch')
  return [
    ...rowItems(c),
    ...undoItems(c, true),
    importItem(c),
    { label: translateText('Surligner…'), separatorBefore: true, submenu: highlightMenu(c) },
    searchItem(c),
    {
      label: translateText('Aperçu du message pour ce destinataire…'), icon: icon(Eye), shortcut: 'Ctrl+P', separatorBefore: true,
      disabled: !c.onPreview, onClick: () => c.onPreview?.(position),
    },
    { label: translateText('Désabonnés (STOP)…'), separatorBefore: true, submenu: listItems(c, 'blacklist') },
    { label: translateText('Numéros invalides (NPAI)…'), submenu: listItems(c, 'bouncelist') },
    {
      label: translateText('Marquer…'), separatorBefore: true,
      submenu: [
        { label: translateText('Comme envoyé'), disabled: none, onClick: () => c.actions.setSent(true) },
        { label: translateText('Comme non envoyé'), disabled: none, onClick: () => c.actions.setSent(false) },
        { label: translateText('Comme destinataire de test'), separatorBefore: true, disabled: none, onClick: () => c.actions.addTestNumbers() },
      ],
    },
    {
      label: translateText('Mise à jour groupée…'), separatorBefore: true,
      disabled: none || c.info.columns.length === 0 || !batch, onClick: batch,
    },
    {
      label: translateText('Sélectionner…'), separatorBefore: true,
      onClick: () => {
        c.openSearch()
        c.notify(translateText('Choisissez les critères, puis « Sélectionner » en bas du volet.'))
      },
    },
    { label: translateText('Sélectionner tout'), icon: icon(SquareCheck), shortcut: 'Ctrl+A', onClick: c.selectAll },
  ]
}
