// The status bar: the program and its version, the campaign's file and its modified mark, the work running,
// the block lists' counts (a click opens the list), the credit when it needs attention (a click opens the
// account's credit page), the list size, and the light that tells whether the web API answers.
import { TriangleAlert } from 'lucide-preact'
import { Spinner } from '../../components/Spinner'
import { formatNumber, translateText } from '../../i18n'
import { formatPlainDate } from '../../i18n/dates'
import { stateLabels } from '../../i18n/labels'
import type { AccountUser } from '../../model/account'
import type { DocInfo } from '../../model/document'
import { syncAge, type BlocklistStatus } from '../../state/blockLists'
import { creditStatus, creditSummaryLine, creditWording } from '../../state/credit'
import { PAGE_VERSION } from '../signin/SignIn'
import './StatusBar.css'

export interface StatusBarProps {
  info: DocInfo
  busy: string | null
  blockLists: BlocklistStatus[] | null
  account: AccountUser | null
  accountError: string | null
  /** Opens the block-list dialog; the counts are plain text while no such dialog is provided. */
  onBlockLists?: () => void
  onCredit: () => void
}

const shortLabel = (kind: string) => translateText(stateLabels[kind === 'blacklist' ? 'blacklist' : 'bouncelist'])
const longLabel = (kind: string) =>
  kind === 'blacklist' ? translateText('Désabonnés (STOP)') : translateText('Numéros invalides (NPAI)')

function BlockLists({ lists, onClick }: { lists: BlocklistStatus[]; onClick?: () => void }) {
  const failed = lists.some((l) => l.error)
  const tooltip = lists
    .map((l) => {
      const line = translateText('{label} : {count}, {synced}', {
        label: longLabel(l.kind),
        count: formatNumber(l.count),
        synced: syncAge(l.syncedAt),
      })
      return l.error ? `${line} ${translateText('(erreur : {error})', { error: l.error })}` : line
    })
    .join('\n')
  const content = (
    <>
      {lists
        .map((l) => translateText('{label} : {count}', { label: shortLabel(l.kind), count: formatNumber(l.count) }))
        .join(' · ')}
      {failed && <span class="status-error"> {translateText('(erreur)')}</span>}
    </>
  )
  return onClick ? (
    <button type="button" class="status-item status-button" title={tooltip} onClick={onClick}>
      {content}
    </button>
  ) : (
    <span class="status-item" title={tooltip}>
      {content}
    </span>
  )
}

function Credit({ account, onClick }: { account: AccountUser; onClick: () => void }) {
  const status = creditStatus(account)
  if (status.alerts.length === 0) return null
  const date = formatPlainDate(status.end, 'short')
  const end = status.expired ? translateText('expiré le {date}', { date }) : translateText('expire le {date}', { date })
  const tooltip = [...status.alerts.map((a) => a.text), creditSummaryLine(status), translateText('Cliquez pour gérer votre crédit.')].join('\n')
  return (
    <button type="button" class="status-item status-button status-warning" title={tooltip} onClick={onClick}>
      <TriangleAlert size={14} aria-hidden="true" />
      {translateText('Crédit : {credit}', { credit: creditWording(status.credits) })} · {end}
    </button>
  )
}

export function StatusBar({ info, busy, blockLists, account, accountError, onBlockLists, onCredit }: StatusBarProps) {
  const online = account !== null && accountError === null
  const light = online
    ? translateText('API Plumet : {company}', { company: String(account.CompanyName ?? '') })
    : accountError
      ? translateText('API Plumet injoignable : {error}', { error: accountError })
      : translateText('API Plumet injoignable')
  return (
    <footer class="status-bar">
      <span class="status-item">Plumet Desktop {PAGE_VERSION}</span>
      <span class="status-item" title={info.path ?? translateText('Pas encore enregistrée')}>
        {info.fileName}
        {info.dirty && ` ${translateText('(modifié)')}`}
      </span>
      <span class="status-spacer" />
      {busy && (
        <span class="status-item" role="status">
          <Spinner size={14} />
          {busy}
        </span>
      )}
      {blockLists && blockLists.length > 0 && <BlockLists lists={blockLists} onClick={onBlockLists} />}
      {account && <Credit account={account} onClick={onCredit} />}
      <span class="status-item">{translateText('Destinataires : {count}', { count: formatNumber(info.counts.total) })}</span>
      <span class="status-item" title={light}>
        <span class={`status-light${online ? ' on' : ''}`} role="img" aria-label={light} />
      </span>
    </footer>
  )
}
