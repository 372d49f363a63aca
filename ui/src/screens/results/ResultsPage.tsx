// The Results step: the delivery statuses and replies of the campaign's real sendings, read from the server
// through the native side and shown by send group (a sending with all its batches), with the statuses of
// the selected group and the replies in two tabs. The groups are read and refreshed once on each arrival;
// afterwards only the refresh button reads the server again.
import { MessageSquareReply, RefreshCw } from 'lucide-preact'
import { useEffect, useRef, useState } from 'preact/hooks'
import { callOperation, errorText } from '../../bridge'
import { Button } from '../../components/Button'
import { Spinner } from '../../components/Spinner'
import { formatDecimal2, formatNumber, formatReplies, pluralText, translateText, translateTextInContext } from '../../i18n'
import { formatDateTimeOrDash } from '../../i18n/dates'
import type { DocInfo } from '../../model/document'
import type { SendingGroup } from '../../model/results'
import type { ResultsFilter } from '../../model/view'
import { DeliveryBar } from './DeliveryBar'
import { RepliesCard } from './RepliesCard'
import { latestRefresh } from './resultsText'
import { StatusesCard } from './StatusesCard'
import './ResultsPage.css'

export interface ResultsPageProps {
  info: DocInfo
  onInfo: (info: DocInfo) => void
  /** The frame's notification: its text, and whether it stays long. */
  onToast: (text: string, long?: boolean) => void
  /** Shows the recipient list filtered on a result of a group. */
  onShowInList?: (filter: ResultsFilter) => void
}

type Tab = 'statuses' | 'replies'

function GroupRow({ group, selected, onSelect }: { group: SendingGroup; selected: boolean; onSelect: () => void }) {
  const c = group.counts
  const notes = [group.campaignName]
  if (group.batches > 1) notes.push(pluralText(group.batches, '{n} lot', '{n} lots'))
  if (group.scheduledFor) notes.push(translateText('planifié'))
  return (
    <tr class={selected ? 'results-selected' : ''} onClick={onSelect}>
      <td>
        <button type="button" class="results-pick" aria-pressed={selected}>
          <span class="nowrap">{formatDateTimeOrDash(group.scheduledFor ?? group.requestedAt)}</span>
          <span class="muted">{notes.join(' · ')}</span>
        </button>
      </td>
      <td class="num">{formatNumber(c.sent)}</td>
      <td class="num results-delivered">{formatNumber(c.delivered)}</td>
      <td class="num">{formatNumber(c.pending)}</td>
      <td class="num results-failed">{formatNumber(c.failed)}</td>
      <td class="num">{formatNumber(c.unknown)}</td>
      <td class="num">{c.repliers > 0 ? formatReplies(c.replies, c.repliers) : formatNumber(0)}</td>
      <td class="num">{formatDecimal2(c.cost)}</td>
      <td><DeliveryBar counts={c} /></td>
    </tr>
  )
}

export function ResultsPage({ info, onInfo, onToast, onShowInList }: ResultsPageProps) {
  const [groups, setGroups] = useState<SendingGroup[] | null>(null)
  const [selected, setSelected] = useState<number | null>(null)
  const [tab, setTab] = useState<Tab>('statuses')
  const [refreshing, setRefreshing] = useState(false)
  const [refreshErrors, setRefreshErrors] = useState<string[]>([])
  const latest = useRef({ onInfo, onToast })
  latest.current = { onInfo, onToast }
  const gone = useRef(false)
  const refreshSerial = useRef(0)

  const refresh = async () => {
    const mine = ++refreshSerial.current
    setRefreshing(true)
    setRefreshErrors([])
    try {
      const answer = await callOperation('results_refresh', { group: null })
      if (gone.current || mine !== refreshSerial.current) return
      latest.current.onInfo(answer.info)
      setGroups(answer.groups)
      setSelected((current) =>
        answer.groups.some((g) => g.groupId === current) ? current : (answer.groups[0]?.groupId ?? null),
      )
      setRefreshErrors(answer.errors ?? [])
      if (answer.replies > 0)
        latest.current.onToast(pluralText(answer.replies, '{n} nouvelle réponse.', '{n} nouvelles réponses.'))
    } catch (e) {
      if (gone.current || mine !== refreshSerial.current) return
      setRefreshErrors([translateText('Lecture des résultats impossible : {error}', { error: errorText(e) })])
    } finally {
      if (!gone.current && mine === refreshSerial.current) setRefreshing(false)
    }
  }

  useEffect(() => {
    gone.current = false
    callOperation('results_groups').then(
      (read) => {
        if (gone.current) return
        // A refresh that answered first is newer than this reading.
        if (refreshSerial.current > 0) return
        setGroups(read)
        setSelected(read[0]?.groupId ?? null)
        if (read.length > 0) void refresh()
      },
      (e) => !gone.current && latest.current.onToast(errorText(e), true),
    )
    return () => {
      gone.current = true
    }
  }, [])

  const group = groups?.find((g) => g.groupId === selected) ?? null
  const last = latestRefresh(groups)

  return (
    <div class="results-page">
      <header class="results-head">
        <div>
          <h1>{translateText('Résultats')}</h1>
          <p class="muted">{translateText('Statut de remise de chaque SMS et réponses reçues, lus sur le serveur.')}</p>
        </div>
        <div class="results-refresh">
          <Button variant="primary" disabled={refreshing || !groups?.length} onClick={() => void refresh()}
            icon={<RefreshCw size={16} class={refreshing ? 'spinner' : ''} />}>
            {translateText('Actualiser les résultats')}
          </Button>
          {last && <span class="muted">{translateText('Dernière actualisation : {date}', { date: formatDateTimeOrDash(last) })}</span>}
        </div>
      </header>
      {refreshErrors.length > 0 && (
        <div class="results-warning" role="alert">
          {refreshErrors.map((text, i) => (
            <p key={i}>{text}</p>
          ))}
        </div>
      )}
      {groups === null ? (
        <Spinner />
      ) : groups.length === 0 ? (
        <p class="results-empty">
          {info.hasSendings
            ? translateText('Aucun envoi réel à suivre.')
            : translateText('Aucun envoi réel pour cette campagne : les résultats apparaîtront ici après le premier envoi.')}
        </p>
      ) : (
        <>
          <section class="results-card" aria-labelledby="results-groups-title">
            <h2 id="results-groups-title">{translateText('Envois')}</h2>
            <table class="results-table results-groups">
              <thead>
                <tr>
                  <th scope="col">{translateText('Envoi')}</th>
                  <th scope="col" class="num">{translateText('Envoyés')}</th>
                  <th scope="col" class="num">{translateText('Remis')}</th>
                  <th scope="col" class="num">{translateText('En attente')}</th>
                  <th scope="col" class="num">{translateText('Échecs')}</th>
                  <th scope="col" class="num">{translateText('Inconnus')}</th>
                  <th scope="col" class="num">{translateText('Réponses')}</th>
                  <th scope="col" class="num">{translateText('Coût')}</th>
                  <th scope="col">{translateTextInContext("remise d'un SMS", 'Remise')}</th>
                </tr>
              </thead>
              <tbody>
                {groups.map((g) => (
                  <GroupRow key={g.groupId} group={g} selected={g.groupId === selected} onSelect={() => setSelected(g.groupId)} />
                ))}
              </tbody>
            </table>
          </section>
          <div class="results-tabs" role="tablist" aria-label={translateText('Résultats')}
            onKeyDown={(e) => {
              if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return
              const next: Tab = tab === 'statuses' ? 'replies' : 'statuses'
              setTab(next)
              document.getElementById(`results-tab-${next}`)?.focus()
            }}>
            <button type="button" role="tab" id="results-tab-statuses" aria-controls="results-panel" aria-selected={tab === 'statuses'}
              tabIndex={tab === 'statuses' ? 0 : -1} onClick={() => setTab('statuses')}>
              {translateText("Statuts de l'envoi")}
            </button>
            <button type="button" role="tab" id="results-tab-replies" aria-controls="results-panel" aria-selected={tab === 'replies'}
              tabIndex={tab === 'replies' ? 0 : -1} onClick={() => setTab('replies')}>
              <MessageSquareReply size={14} aria-hidden="true" /> {translateText('Réponses')}
            </button>
          </div>
          <div id="results-panel" role="tabpanel" aria-labelledby={`results-tab-${tab}`}>
            {tab === 'statuses' ? (
              group && (
                <StatusesCard key={`${group.groupId}-${group.statusesAt ?? ''}`} group={group}
                  onLongToast={(text) => latest.current.onToast(text, true)} onShowInList={onShowInList} />
              )
            ) : (
              <RepliesCard key={`${selected ?? ''}-${last ?? ''}`} group={selected} onToast={(t, long) => latest.current.onToast(t, long)} />
            )}
          </div>
        </>
      )}
    </div>
  )
}
