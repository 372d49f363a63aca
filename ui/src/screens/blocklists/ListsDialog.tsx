// The window "Listes du compte": the account's two block lists as kept on this computer, one tab each. The
// list of any size is paged into a virtual grid (only the rows in view are drawn, their pages asked for once
// between reloads); it is searched, numbers are added (typed, pasted or from a file), the chosen ones removed
// (a typed confirmation and a backup copy for a mass removal), the list exported to CSV and read again from
// the server, the native work's progress shown while it runs. Every change gives the lists' status to the
// frame and lets it apply the lists to the open campaign.
import { RefreshCw, Search, ShieldBan } from 'lucide-preact'
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks'
import { callOperation, errorText, isInsideApp, pickExportPath, revealItem } from '../../bridge'
import { Button } from '../../components/Button'
import { Dialog } from '../../components/Dialog'
import { flagOf, formatNumber, markForTranslation, pluralText, translateText } from '../../i18n'
import { formatDate, formatDateTime } from '../../i18n/dates'
import { listKindLabels } from '../../i18n/labels'
import type { BlocklistEntry, BlocklistKind, BlocklistStatus } from '../../model/blockLists'
import type { ListsProgress } from '../../model/sending'
import { syncAge } from '../../state/blockLists'
import { notify, notifyError } from '../../state/notifications'
import { ask, confirmCount, confirmDanger, questionQueue } from '../../state/questions'
import type { RegisteredDialogProps } from '../frame/frameView'
import { AddNumbersDialog } from './AddNumbersDialog'
import {
  DEFAULT_GRID_HEIGHT, KINDS, LOAD_DELAY_MS, PAGE_SIZE, PROGRESS_EVERY_MS, ROW_HEIGHT, addedMessage, drawnRows,
  isMassRemoval, kindDescriptions, pagesFor, pressRow, removalQuestion, removalWarnings, removedMessage, sourceLabel,
  statusOf, totalLine, type Selection,
} from './listsLogic'
import { ListsProgressLine } from './ListsProgressLine'
import './ListsDialog.css'

const OLD_ENTRY = markForTranslation("Entrée ajoutée avant l'enregistrement de la date et de l'origine.")

function typing(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null
  if (!el || !el.tagName) return false
  if (el.tagName === 'INPUT') return (el as HTMLInputElement).type !== 'checkbox'
  return el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable
}

interface RowProps {
  position: number
  entry: BlocklistEntry
  selected: boolean
  onPress: (position: number, entry: BlocklistEntry, e: MouseEvent) => void
  onToggle: (entry: BlocklistEntry, position: number) => void
}

function EntryRow({ position, entry, selected, onPress, onToggle }: RowProps) {
  const source = sourceLabel(entry.source)
  const old = translateText(OLD_ENTRY)
  return (
    <div
      class={`lists-row${selected ? ' lists-row-selected' : ''}`}
      role="row"
      aria-rowindex={position + 2}
      aria-selected={selected}
      style={{ top: `${position * ROW_HEIGHT}px` }}
      onMouseDown={(e) => {
        if (e.shiftKey) e.preventDefault()
      }}
      onClick={(e) => onPress(position, entry, e)}
    >
      <span role="gridcell" class="lists-pos">{formatNumber(position + 1)}</span>
      <span role="gridcell" class="lists-check">
        <input
          type="checkbox"
          checked={selected}
          aria-label={translateText('Sélectionner {number}', { number: entry.display })}
          onClick={(e) => e.stopPropagation()}
          onChange={() => onToggle(entry, position)}
        />
      </span>
      <span role="gridcell" class="lists-country" title={entry.country}>{flagOf(entry.country) || entry.country}</span>
      <span role="gridcell" class="lists-number">{entry.display}</span>
      <span role="gridcell" class="lists-added" title={entry.addedAt ? formatDateTime(entry.addedAt, 'medium') : old}>
        {entry.addedAt ? formatDate(entry.addedAt, 'short') : '—'}
      </span>
      <span role="gridcell" class="lists-source" title={source ?? old}>
        {source ?? <span class="lists-muted">{translateText('Ajout ancien')}</span>}
      </span>
    </div>
  )
}

export function ListsDialog({ on, onClose, frame }: RegisteredDialogProps<'blocklist'>) {
  const account = frame.accountKey
  const statuses = frame.blockLists.value
  const [kind, setKind] = useState<BlocklistKind>(on)
  const [search, setSearch] = useState('')
  const [reloads, setReloads] = useState(0)
  const [total, setTotal] = useState(0)
  const [loaded, setLoaded] = useState(false)
  const [, setTick] = useState(0)
  const [selection, setSelection] = useState<Selection>({ chosen: new Set(), anchor: null })
  const [scrollTop, setScrollTop] = useState(0)
  const [height, setHeight] = useState(DEFAULT_GRID_HEIGHT)
  const [busy, setBusy] = useState<string | null>(null)
  const [progress, setProgress] = useState<ListsProgress | null>(null)
  const [adding, setAdding] = useState(false)
  const [syncing, setSyncing] = useState(false)

  const entries = useRef(new Map<number, BlocklistEntry>())
  const asked = useRef(new Set<number>())
  // Raised at every reload: answers asked for before it are dropped.
  const generation = useRef(0)
  // The kind and search of the shown entries, once their first page came; null while none did.
  const shownQuery = useRef<{ kind: BlocklistKind; search: string } | null>(null)
  const grid = useRef<HTMLDivElement>(null)
  const searchBox = useRef<HTMLInputElement>(null)
  const working = useRef(false)
  const alive = useRef(true)
  useEffect(() => () => void (alive.current = false), [])

  const status: BlocklistStatus | null = statusOf(statuses, kind)
  const listCount = status?.count ?? total
  const searching = search.trim() !== ''

  // Loading: each change of the kind, the search or the reload counter restarts the delay.
  useEffect(() => {
    const gen = ++generation.current
    shownQuery.current = null
    const timer = setTimeout(() => {
      asked.current = new Set([0])
      const query = { kind, search }
      callOperation('lists_page', { account, kind, search, offset: 0, limit: PAGE_SIZE }).then(
        (page) => {
          if (!alive.current || gen !== generation.current) return
          const next = new Map<number, BlocklistEntry>()
          page.entries.forEach((e, i) => next.set(i, e))
          entries.current = next
          shownQuery.current = query
          setTotal(page.total)
          setLoaded(true)
          setSelection({ chosen: new Set(), anchor: null })
          if (grid.current) grid.current.scrollTop = 0
          setScrollTop(0)
          setTick((t) => t + 1)
        },
        (e) => alive.current && gen === generation.current && notifyError(errorText(e)),
      )
    }, LOAD_DELAY_MS)
    return () => clearTimeout(timer)
  }, [account, kind, search, reloads])

  const { first, end } = drawnRows(scrollTop, height, total)

  // The pages of the first and the last drawn rows, each asked for once between reloads.
  useEffect(() => {
    const query = shownQuery.current
    if (!query || end <= first) return
    const gen = generation.current
    for (const page of pagesFor(first, end)) {
      if (asked.current.has(page)) continue
      asked.current.add(page)
      callOperation('lists_page', { account, kind: query.kind, search: query.search, offset: page * PAGE_SIZE, limit: PAGE_SIZE }).then(
        (answer) => {
          if (!alive.current || gen !== generation.current) return
          answer.entries.forEach((e, i) => entries.current.set(page * PAGE_SIZE + i, e))
          setTick((t) => t + 1)
        },
        // The rows stay shown as loading until the next reload.
        () => {},
      )
    }
  })

  // The grid's height, measured once it is drawn (it is not while the list is empty).
  useLayoutEffect(() => {
    const h = grid.current?.clientHeight
    if (h) setHeight(h)
  }, [loaded && total > 0])

  const onScroll = () => {
    const el = grid.current
    if (!el) return
    setScrollTop(el.scrollTop)
    if (el.clientHeight) setHeight(el.clientHeight)
  }

  /** Runs an action under its busy label, reading the native progress meanwhile; undefined when it failed. */
  async function run<T>(label: string, work: () => Promise<T>): Promise<T | undefined> {
    if (working.current) return undefined
    working.current = true
    setBusy(label)
    setProgress(null)
    let polling = true
    let timer: ReturnType<typeof setTimeout> | undefined
    const poll = () => {
      callOperation('lists_progress').then(
        (p) => {
          if (!polling || !alive.current) return
          setProgress(p)
          timer = setTimeout(poll, PROGRESS_EVERY_MS)
        },
        () => {
          if (polling && alive.current) timer = setTimeout(poll, PROGRESS_EVERY_MS)
        },
      )
    }
    poll()
    try {
      return await work()
    } catch (e) {
      if (alive.current) notifyError(errorText(e))
      return undefined
    } finally {
      polling = false
      clearTimeout(timer)
      working.current = false
      if (alive.current) {
        setBusy(null)
        setProgress(null)
      }
    }
  }

  /** After a change: the frame's status, the list read again, the lists applied to the campaign. */
  const changed = (next: BlocklistStatus[]) => {
    frame.blockLists.value = next
    setSelection({ chosen: new Set(), anchor: null })
    setReloads((r) => r + 1)
    void frame.applyBlockLists()
  }

  const synchronise = async () => {
    setSyncing(true)
    const answer = await run(translateText('Synchronisation…'), () => callOperation('lists_sync', { account, force: true }))
    if (!alive.current) return
    setSyncing(false)
    if (!answer) return
    changed(answer.status)
    if (!answer.done) notify(translateText('Une synchronisation était déjà en cours : la liste sera à jour dans un instant.'))
  }

  const remove = async () => {
    if (working.current) return
    const chosen = [...selection.chosen]
    const n = chosen.length
    if (n === 0) return
    const mass = isMassRemoval(n, listCount)
    const warning = translateText(removalWarnings[kind])
    const confirmed = mass
      ? await confirmCount({
          title: translateText('Retrait massif'),
          text: translateText(
            'Vous allez retirer {n} entrées. Ce retrait est définitif : une entrée réajoutée revient en « Ajout manuel », sans sa date ni son origine.',
            { n: formatNumber(n) },
          ),
          note: translateText('Une copie de ces entrées est enregistrée sur cet ordinateur avant le retrait.'),
          label: translateText("Pour confirmer, tapez le nombre d'entrées : {n}", { n: formatNumber(n) }),
          notice: warning,
          count: n,
          action: translateText('Retirer définitivement'),
        })
      : await confirmDanger(removalQuestion(kind, n), translateText('La liste est mise à jour sur le serveur.'), translateText('Retirer'), warning)
    if (!confirmed || !alive.current) return
    const answer = await run(translateText('Retrait…'), () =>
      callOperation('lists_remove', { account, kind, entries: chosen, ...(mass ? { confirm: n } : {}) }),
    )
    if (!answer || !alive.current) return
    changed(answer.status)
    const message = removedMessage(kind, answer.count)
    if (!answer.backup) {
      notify(message)
      return
    }
    const backup = answer.backup
    const choice = await ask({
      title: translateText('Retrait massif'),
      text: `${message}\n\n${translateText('Copie des entrées retirées : {path}', { path: backup })}`,
      buttons: [
        ...(isInsideApp() ? [{ id: 'reveal', label: translateText('Afficher la copie') }] : []),
        { id: 'close', label: translateText('Fermer'), primary: true },
      ],
      focus: 'close',
    })
    if (choice === 'reveal') revealItem(backup).catch((e) => notifyError(errorText(e)))
  }

  const exportList = async () => {
    if (working.current) return
    const path = await pickExportPath('csv', kind === 'blacklist' ? translateText('Désabonnés') : translateText('Liste NPAI'))
    if (!path || !alive.current) return
    const answer = await run(translateText('Export…'), () => callOperation('lists_export', { account, kind, path }))
    if (answer) notify(pluralText(answer.rows, '{n} numéro exporté.', '{n} numéros exportés.'))
  }

  const submitAdd = async (what: { text: string } | { file: string }) => {
    const answer = await run(translateText('Ajout…'), () => callOperation('lists_add', { account, kind, ...what }))
    if (!answer || !alive.current) return
    setAdding(false)
    changed(answer.status)
    const message = addedMessage(kind, answer.count, answer.rejected ?? [])
    notify(message.text, message.long)
  }

  const selectAll = () => {
    const query = shownQuery.current
    if (working.current || total === 0 || !query) return
    const gen = generation.current
    callOperation('lists_numbers', { account, kind: query.kind, search: query.search }).then(
      (numbers) => {
        if (alive.current && gen === generation.current) setSelection((s) => ({ chosen: new Set(numbers), anchor: s.anchor }))
      },
      (e) => alive.current && notifyError(errorText(e)),
    )
  }

  const openAdd = () => {
    if (!working.current) setAdding(true)
  }

  // The window's keys, read from the document so that they work wherever the focus is in the window.
  const keys = useRef({ selectAll, remove, openAdd, adding })
  keys.current = { selectAll, remove, openAdd, adding }
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (keys.current.adding || questionQueue.value.length > 0 || typing(e.target)) return
      const ctrl = e.ctrlKey || e.metaKey
      const key = e.key.toLowerCase()
      if (ctrl && key === 'a') keys.current.selectAll()
      else if (ctrl && key === 'f') searchBox.current?.focus()
      else if (!ctrl && (e.key === 'Delete' || e.key === 'Backspace')) void keys.current.remove()
      else if (!ctrl && e.key === 'F2') keys.current.openAdd()
      else return
      e.preventDefault()
    }
    document.addEventListener('keydown', onKey)
    return () => document.removeEventListener('keydown', onKey)
  }, [])

  const escape = () => {
    if (busy || adding) return
    if (selection.chosen.size > 0) setSelection({ chosen: new Set(), anchor: selection.anchor })
    else onClose()
  }

  const loadedNumber = (position: number) => entries.current.get(position)?.msisdn
  const press = (position: number, entry: BlocklistEntry, e: MouseEvent) =>
    setSelection((s) => pressRow(s, position, entry.msisdn, { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey }, loadedNumber))
  const toggle = (entry: BlocklistEntry, position: number) =>
    setSelection((s) => pressRow(s, position, entry.msisdn, { ctrl: true, shift: false }, loadedNumber))

  const rows = []
  for (let i = first; i < end; i++) {
    const entry = entries.current.get(i)
    rows.push(
      entry ? (
        <EntryRow key={i} position={i} entry={entry} selected={selection.chosen.has(entry.msisdn)} onPress={press} onToggle={toggle} />
      ) : (
        <div key={i} class="lists-row lists-row-loading" role="row" aria-rowindex={i + 2} style={{ top: `${i * ROW_HEIGHT}px` }}>
          <span role="gridcell" class="lists-pos">{formatNumber(i + 1)}</span>
          <span role="gridcell" class="lists-muted">{translateText('Chargement…')}</span>
        </div>
      ),
    )
  }

  const selected = selection.chosen.size
  const empty = loaded && total === 0
  const emptyText = searching
    ? translateText('Aucun numéro ne contient « {search} ».', { search: search.trim() })
    : status?.syncedAt
      ? translateText('Liste vide.')
      : translateText('Liste pas encore synchronisée.')
  const busyView = busy ? { label: busy, progress } : null

  return (
    <Dialog
      class="lists-dialog"
      icon={<ShieldBan size={20} />}
      title={translateText('Listes du compte')}
      onClose={busy ? undefined : onClose}
      onEscape={escape}
      closeButton
      closeDisabled={!!busy}
      footer={
        <>
          <p class="lists-summary">
            {totalLine(total, searching)}
            {selected > 0 && ` · ${pluralText(selected, '{n} sélectionné', '{n} sélectionnés')}`}
            {status && ` · ${syncAge(status.syncedAt)}`}
            {status?.error && (
              <>
                {' · '}
                <span class="lists-error">{translateText('dernière synchronisation en erreur : {error}', { error: status.error })}</span>
              </>
            )}
          </p>
          {busyView && <ListsProgressLine {...busyView} />}
          <Button
            variant="primary"
            disabled={!!busy}
            title={busy ? translateText('Opération en cours : attendez la fin pour fermer la fenêtre.') : undefined}
            onClick={onClose}
          >
            {translateText('Fermer')}
          </Button>
        </>
      }
    >
      <div class="lists-tabs" role="tablist" aria-label={translateText('Listes du compte')}>
        {KINDS.map((k) => {
          const s = statusOf(statuses, k)
          return (
            <button
              key={k}
              type="button"
              role="tab"
              aria-selected={k === kind}
              class={`lists-tab${k === kind ? ' lists-tab-on' : ''}`}
              disabled={!!busy}
              onClick={() => k !== kind && setKind(k)}
            >
              {translateText(listKindLabels[k])}
              {s && ` (${formatNumber(s.count)})`}
            </button>
          )
        })}
      </div>
      <p class="lists-description">{translateText(kindDescriptions[kind])}</p>
      <div class="lists-toolbar">
        <Button disabled={!!busy} title={translateText('Ajouter des numéros (F2)')} onClick={openAdd}>
          {translateText('Ajouter…')}
        </Button>
        <Button disabled={!!busy || selected === 0} title={translateText('Retirer les numéros cochés (Suppr.)')} onClick={() => void remove()}>
          {selected > 0 ? translateText('Retirer ({n})', { n: formatNumber(selected) }) : translateText('Retirer')}
        </Button>
        <label class="lists-search">
          <Search size={16} aria-hidden="true" />
          <input
            ref={searchBox}
            type="search"
            value={search}
            placeholder={translateText('Rechercher un numéro (Ctrl+F)')}
            aria-label={translateText('Rechercher un numéro (Ctrl+F)')}
            onInput={(e) => setSearch((e.target as HTMLInputElement).value)}
          />
        </label>
        <span class="lists-spacer" />
        <Button disabled={!!busy || listCount === 0} onClick={() => void exportList()}>
          {translateText('Exporter…')}
        </Button>
        <Button
          disabled={!!busy}
          title={translateText('Relire la liste sur le serveur')}
          icon={<RefreshCw size={16} class={syncing ? 'lists-turning' : undefined} />}
          onClick={() => void synchronise()}
        >
          {translateText('Synchroniser')}
        </Button>
      </div>
      {empty ? (
        <p class="lists-grid lists-empty">{emptyText}</p>
      ) : (
        <div class="lists-grid" role="grid" aria-label={translateText(listKindLabels[kind])} aria-rowcount={total + 1} aria-multiselectable="true">
          <div class="lists-head" role="row" aria-rowindex={1}>
            <span class="lists-pos" aria-hidden="true" />
            <span class="lists-check" aria-hidden="true" />
            <span role="columnheader" class="lists-country">{translateText('Pays')}</span>
            <span role="columnheader" class="lists-number">{translateText('Numéro')}</span>
            <span role="columnheader" class="lists-added">{translateText('Ajouté le')}</span>
            <span role="columnheader" class="lists-source">{translateText('Origine')}</span>
          </div>
          <div class="lists-scroll" ref={grid} onScroll={onScroll}>
            <div class="lists-rows" role="rowgroup" style={{ height: `${total * ROW_HEIGHT}px` }}>
              {rows}
            </div>
          </div>
        </div>
      )}
      {adding && (
        <AddNumbersDialog kind={kind} busy={busyView} onSubmit={(what) => void submitAdd(what)} onClose={() => setAdding(false)} />
      )}
    </Dialog>
  )
}
