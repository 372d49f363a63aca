// The Recipients step: the toolbar, the filter bar, the grid with the search pane beside it, or the empty-list
// invitation; the popup menus and the list tools. It owns the selection and the row under the message
// preview; the view itself (sort, filters, search) lives in the document and survives a change of step.
import {
  Columns3, Download, Highlighter, ListChecks, Redo2, Search, SquareFunction, Undo2, Upload, Users, Wrench, X,
} from 'lucide-preact'
import { useEffect, useMemo, useRef, useState } from 'preact/hooks'
import { callOperation, errorText } from '../../bridge'
import { Button } from '../../components/Button'
import { openDialogCount } from '../../components/Dialog'
import { IconButton } from '../../components/IconButton'
import { PopupMenu, type PopupItem } from '../../components/PopupMenu'
import { ToolbarButton } from '../../components/ToolbarButton'
import { formatNumber, pluralText, translateText, translateTextInContext } from '../../i18n'
import { highlightColour } from './gridCells'
import { highlightName, stateLabels } from '../../i18n/labels'
import type { DocInfo } from '../../model/document'
import { isFinderActive, type Target } from '../../model/view'
import { questionQueue } from '../../state/questions'
import { createPageActions } from './pageActions'
import {
  cleanMenu, emptyAreaMenu, highlightMenu, rowMenu, rowsMenu, toolsMenu, undoShortcuts, type ListKind, type ListTool, type MenuContext,
} from './pageMenus'
import { RecipientsGrid, type GridCommand } from './RecipientsGrid'
import { recipientTool, registeredFunctionsDialog, type RecipientDialog, type ToolScope } from './recipientTools'
import { SearchPane } from './SearchPane'
import { SourceBanner } from './SourceBanner'
import { SourceSyncDialog } from './SourceSyncDialog'
import { emptySelection, selectionCount, selectionTarget, selectView, type FocusRequest, type Selection } from './selection'
import { TypeAhead } from './typeAhead'
import './RecipientsPage.css'

export interface RecipientsPageProps {
  info: DocInfo
  version: number
  onInfo: (info: DocInfo) => void
  /** Absent while the import wizard is not available. */
  onImport?: () => void
  /** Absent while the message preview is not available. */
  onPreview?: (position: number) => void
  onToast: (text: string, long?: boolean) => void
  onError: (text: string) => void
  onListAction?: (kind: ListKind, add: boolean, target: Target) => void
}

const isMac = () => (globalThis.navigator?.platform ?? '').toUpperCase().includes('MAC')

function typingTarget(el: Element | null): boolean {
  if (!el) return false
  const tag = el.tagName
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || (el as HTMLElement).isContentEditable
}

export function RecipientsPage(props: RecipientsPageProps) {
  const { info, version } = props
  const latest = useRef(props)
  latest.current = props
  const [selection, setSelectionState] = useState<Selection>(emptySelection)
  const selectionRef = useRef(selection)
  const setSelection = (s: Selection) => {
    selectionRef.current = s
    setSelectionState(s)
  }
  const previewRow = useRef(0)
  const [menu, setMenu] = useState<{ items: PopupItem[]; x: number; y: number; serial: number } | null>(null)
  const menuSerial = useRef(0)
  const [searchOpen, setSearchOpen] = useState(false)
  const [searchFocus, setSearchFocus] = useState(0)
  const [dialog, setDialog] = useState<RecipientDialog | 'functions' | 'source' | null>(null)
  const [focusRequest, setFocusRequest] = useState<FocusRequest | null>(null)
  const nonce = useRef(0)
  const [typeAhead] = useState(() => new TypeAhead())
  useEffect(() => () => typeAhead.stop(), [])

  const actions = useMemo(
    () =>
      createPageActions({
        info: () => latest.current.info,
        selection: () => selectionRef.current,
        setSelection,
        onInfo: (i) => latest.current.onInfo(i),
        toast: (text, long) => latest.current.onToast(text, long),
        error: (text) => latest.current.onError(text),
        typeAhead,
        focus: (request) => setFocusRequest({ ...request, nonce: ++nonce.current }),
      }),
    [],
  )

  const count = selectionCount(selection, info.viewLen)
  const total = info.counts.total
  const view = info.view
  const searchActive = isFinderActive(view.finder) || view.search !== ''
  const filtered = searchActive || view.state !== null || view.highlight !== null
  const nameOf = (code: number) => highlightName(code, info.highlightLabels) ?? translateText('Couleur {code}', { code })

  const openSearch = () => {
    setSearchOpen(true)
    setSearchFocus((n) => n + 1)
  }
  const selectAll = () => setSelection(selectView)
  const openTool = (tool: ListTool) => (recipientTool(tool) ? () => setDialog(tool) : undefined)

  const menuContext = (): MenuContext => ({
    info,
    selected: count,
    target: selectionTarget(selection),
    actions,
    selectAll,
    openSearch,
    onImport: props.onImport,
    onPreview: props.onPreview,
    onListAction: props.onListAction,
    openTool,
    notify: (text) => props.onToast(text),
    isMac: isMac(),
  })

  const showMenu = (items: PopupItem[], x: number, y: number) => setMenu({ items, x, y, serial: ++menuSerial.current })
  const dropDown = (build: (c: MenuContext) => PopupItem[]) => (e: MouseEvent) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect()
    showMenu(build(menuContext()), r.left, r.bottom + 2)
  }

  // The page's shortcuts, anywhere while no dialog is open.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (openDialogCount.value > 0 || questionQueue.value.length > 0) return
      if (!(e.ctrlKey || e.metaKey) || e.altKey) return
      const key = e.key.toLowerCase()
      const p = latest.current
      if (key === 'f') openSearch()
      else if (key === 'i') {
        if (p.onImport) p.onImport()
      } else if (key === 'p') {
        if (p.onPreview) p.onPreview(previewRow.current)
      } else if (key === 'z' || key === 'y') {
        if (typingTarget(document.activeElement)) return
        if (key === 'z' && !e.shiftKey) actions.undo()
        else actions.redo()
      } else return
      e.preventDefault()
    }
    document.addEventListener('keydown', onKey)
    return () => document.removeEventListener('keydown', onKey)
  }, [])

  const onCommand = (name: GridCommand) => {
    if (name === 'selectAll') selectAll()
    else if (name === 'delete') actions.deleteSelection()
    else if (name === 'add') actions.addRow()
    else actions.duplicate()
  }

  const keys = undoShortcuts(isMac())
  const scope: ToolScope = {
    selection: count > 0 ? { target: selectionTarget(selection), count } : null,
    view: filtered ? info.viewLen : null,
    total,
  }
  const Tool = dialog && dialog !== 'functions' && dialog !== 'source' ? recipientTool(dialog) : undefined
  const Functions = registeredFunctionsDialog()
  const highlightTint = view.highlight !== null ? highlightColour(view.highlight) : null

  return (
    <div class="recipients-page">
      <div class="rp-toolbar" role="toolbar" aria-label={translateText('Destinataires')}>
        <ToolbarButton label={translateText('Importer…')} icon={<Upload size={16} />} show="import" disabled={!props.onImport} onClick={() => props.onImport?.()} />
        <ToolbarButton
          label={translateText('Exporter…')} icon={<Download size={16} />} disabled={total === 0 || !openTool('export')}
          onClick={() => openTool('export')?.()}
        />
        <IconButton
          label={translateTextInContext('défaire', 'Annuler')}
          title={info.undo ? translateText('Annuler {action} ({shortcut})', { action: translateText(info.undo), shortcut: keys.undo }) : translateText('Rien à annuler')}
          disabled={!info.undo}
          onClick={() => actions.undo()}
        >
          <Undo2 size={16} />
        </IconButton>
        <IconButton
          label={translateText('Rétablir')}
          title={info.redo ? translateText('Rétablir {action} ({shortcut})', { action: translateText(info.redo), shortcut: keys.redo }) : translateText('Rien à rétablir')}
          disabled={!info.redo}
          onClick={() => actions.redo()}
        >
          <Redo2 size={16} />
        </IconButton>
        <ToolbarButton label={translateText('Colonnes')} icon={<Columns3 size={16} />} disabled={!recipientTool('columns')} onClick={() => setDialog('columns')} />
        <ToolbarButton
          label={`${translateText('Fonctions')}${info.functions.length > 0 ? ` (${formatNumber(info.functions.length)})` : ''}`}
          title={translateText('Fonctions de personnalisation : un texte choisi selon chaque destinataire')}
          icon={<SquareFunction size={16} />}
          disabled={!Functions}
          onClick={() => setDialog('functions')}
        />
        <ToolbarButton label={translateText('Destinataires')} icon={<Users size={16} />} menu onClick={dropDown(rowsMenu)} />
        <ToolbarButton label={translateText('Outils')} icon={<Wrench size={16} />} menu onClick={dropDown(toolsMenu)} />
        <ToolbarButton label={translateText('Vérifier / nettoyer')} icon={<ListChecks size={16} />} menu show="clean" onClick={dropDown(cleanMenu)} />
        <ToolbarButton label={translateText('Surligner')} icon={<Highlighter size={16} />} menu disabled={count === 0} onClick={dropDown(highlightMenu)} />
        <ToolbarButton
          label={translateText('Rechercher')} icon={<Search size={16} />} pressed={searchOpen}
          onClick={() => (searchOpen ? setSearchOpen(false) : openSearch())}
        />
        <span class="rp-spacer" />
        {count > 0 && <span class="rp-count" role="status">{pluralText(count, '{n} sélectionné', '{n} sélectionnés')}</span>}
      </div>

      {filtered && (
        <div class="rp-filters" role="group" aria-label={translateText('Filtres de la liste')}>
          {searchActive && (
            <span class="rp-filter">
              {translateText('Recherche en cours')}
              <IconButton label={translateText('Effacer la recherche')} onClick={() => actions.search(null)}>
                <X size={12} />
              </IconButton>
            </span>
          )}
          {view.state !== null && (
            <span class="rp-filter">
              {translateText('Uniquement : {state}', { state: translateText(stateLabels[view.state] ?? view.state) })}
              <IconButton label={translateText('Retirer le filtre')} onClick={() => actions.stateFilter(null)}>
                <X size={12} />
              </IconButton>
            </span>
          )}
          {view.highlight !== null && (
            <span class="rp-filter">
              <span class="grid-swatch" style={highlightTint ? { background: highlightTint } : undefined} />
              {translateText('Surlignées : {name}', { name: nameOf(view.highlight) })}
              <IconButton label={translateText('Retirer le filtre')} onClick={() => actions.highlightFilter(null)}>
                <X size={12} />
              </IconButton>
            </span>
          )}
          <span class="rp-filter-count">
            {pluralText(info.viewLen, '{n} ligne sur {total}', '{n} lignes sur {total}', { total: formatNumber(total) })}
          </span>
        </div>
      )}

      <SourceBanner info={info} onOpen={() => setDialog('source')} />

      <div class="rp-main">
        {total === 0 ? (
          <div class="rp-empty">
            <h2>{translateText('Aucun destinataire')}</h2>
            <p>{translateText('Importez une liste, collez des numéros ou ajoutez une ligne (F2) pour commencer cette campagne.')}</p>
            <div class="rp-empty-actions">
              <Button id="rp-import-first" variant="primary" disabled={!props.onImport} onClick={() => props.onImport?.()}>
                {translateText('Importer des destinataires')}
              </Button>
              <Button onClick={() => actions.addRow()}>{translateText('Ajouter une ligne')}</Button>
            </div>
          </div>
        ) : (
          <RecipientsGrid
            columns={info.columns}
            viewLen={info.viewLen}
            version={version}
            sortBy={view.sortBy}
            sortAsc={view.sortAsc}
            selection={selection}
            focusRequest={focusRequest}
            typeAhead={typeAhead}
            onSelectionChange={setSelection}
            onSort={(key) => actions.sort(key)}
            onEdit={async (id, field, value) => latest.current.onInfo(await callOperation('row_update', { id, field, value }))}
            onWidth={(id, width) =>
              callOperation('column_width', { id, width }).then(
                (i) => latest.current.onInfo(i),
                (e) => latest.current.onError(errorText(e)),
              )
            }
            onContextMenu={(x, y, position) => {
              const c = menuContext()
              if (position === null) showMenu(emptyAreaMenu(c), x, y)
              else {
                previewRow.current = position
                showMenu(rowMenu({ ...c, selected: selectionCount(selectionRef.current, info.viewLen), target: selectionTarget(selectionRef.current) }, position), x, y)
              }
            }}
            onRowFocus={(position) => (previewRow.current = position)}
            onSent={(id, mark) => actions.setSent(mark, id)}
            onCommand={onCommand}
            onError={(text) => latest.current.onError(text)}
          />
        )}
        {searchOpen && (
          <SearchPane
            columns={info.columns}
            finder={view.finder}
            results={info.viewLen}
            total={total}
            highlightName={nameOf}
            onChange={(finder) => actions.search(finder)}
            onSelectAll={selectAll}
            onClose={() => setSearchOpen(false)}
            focusNonce={searchFocus}
            version={version}
          />
        )}
      </div>

      {menu && <PopupMenu key={menu.serial} items={menu.items} x={menu.x} y={menu.y} onClose={() => setMenu(null)} />}
      {Tool && (
        <Tool info={info} scope={scope} onInfo={props.onInfo} onToast={props.onToast} onClose={() => setDialog(null)} highlightName={nameOf} />
      )}
      {dialog === 'source' && info.listSource && (
        <SourceSyncDialog info={info} onInfo={props.onInfo} onToast={props.onToast} onClose={() => setDialog(null)} />
      )}
      {dialog === 'functions' && Functions && (
        <Functions columns={info.columns} dateFields={info.dateFields} onInfo={props.onInfo} onClose={() => setDialog(null)} />
      )}
    </div>
  )
}
