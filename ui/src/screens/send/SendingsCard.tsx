// The sendings card of the Send page: every sending made from the campaign, its batches together, with its
// status word, its sums and its cost; the batches of a scheduled sending that have not left yet are cancelled
// from here after a question, and their credit comes back.
import { callOperation } from '../../bridge'
import { Button } from '../../components/Button'
import { formatDecimal2, formatNumber, pluralText, translateText } from '../../i18n'
import { formatDateTime } from '../../i18n/dates'
import { ask } from '../../state/questions'
import { groupSendings, kindLabels, type SendingGroup } from './groupSendings'
import type { SendCardContext } from './sendCards'
import './sendCards.css'

function whenLine(group: SendingGroup): string | null {
  if (!group.firstAt) return null
  const first = formatDateTime(group.firstAt, 'short', '?')
  return group.lastAt && group.lastAt !== group.firstAt
    ? translateText('départs du {first} au {last}', { first, last: formatDateTime(group.lastAt, 'short', '?') })
    : translateText('prévu le {date}', { date: first })
}

function cancelText(group: SendingGroup): string {
  const name = group.campaignName
  if (group.upcoming > 1)
    return pluralText(
      group.upcoming,
      '{n} lot planifié de « {name} » ne partira pas. Le crédit correspondant est rendu ; ses destinataires redeviendront « pas encore envoyés ».',
      '{n} lots planifiés de « {name} » ne partiront pas. Le crédit correspondant est rendu ; leurs destinataires redeviendront « pas encore envoyés ».',
      { name },
    )
  return translateText("L'envoi « {name} » prévu le {date} ne partira pas. Le crédit correspondant est rendu.", {
    name,
    date: formatDateTime(group.firstAt, 'short', '?'),
  })
}

export function SendingsCard({ context }: { context: SendCardContext }) {
  const groups = groupSendings(context.send.sendings)
  const busy = context.busy ?? context.disabled

  const cancel = async (group: SendingGroup) => {
    const answer = await ask({
      title:
        group.upcoming > 1 ? translateText('Annuler les tranches à venir ?') : translateText("Annuler l'envoi planifié ?"),
      text: cancelText(group),
      warning: true,
      buttons: [
        { id: 'ok', label: translateText("Annuler l'envoi"), danger: true },
        { id: 'keep', label: translateText('Garder') },
      ],
    })
    if (answer !== 'ok') return
    await context.runBusy(translateText('Annulation…'), async () => {
      const done = await callOperation('scheduled_cancel', { group: group.id })
      context.takeAnswer(done)
      context.afterSend()
      const told = pluralText(done.cancelled, '{n} lot annulé.', '{n} lots annulés.')
      context.notify(done.errors.length > 0 ? `${told} ${done.errors.join(' ')}` : told, done.errors.length > 0)
    })
  }

  return (
    <section class="send-card sendings-card" aria-labelledby="sendings-card-title">
      <h3 id="sendings-card-title">{translateText('Historique des envois')}</h3>
      {groups.length === 0 ? (
        <p class="send-card-empty">{translateText('Aucun envoi pour cette campagne.')}</p>
      ) : (
        <table class="sendings-table">
          <thead>
            <tr>
              <th scope="col">{translateText('Date')}</th>
              <th scope="col">{translateText('Type')}</th>
              <th scope="col">{translateText('Statut')}</th>
              <th scope="col" class="sendings-number">{translateText('Demandés')}</th>
              <th scope="col" class="sendings-number">{translateText('Acceptés')}</th>
              <th scope="col" class="sendings-number">{translateText('Filtrés')}</th>
              <th scope="col" class="sendings-number">{translateText('Invalides')}</th>
              <th scope="col" class="sendings-number">{translateText('Coût')}</th>
              <th scope="col" aria-label={translateText('Actions')} />
            </tr>
          </thead>
          <tbody>
            {groups.map((g) => {
              const when = whenLine(g)
              const statusClass = g.error ? 'sendings-error' : g.upcoming > 0 ? 'sendings-upcoming' : undefined
              return (
                <tr key={g.id} title={g.error ?? g.campaignName}>
                  <td>
                    <span class="sendings-date">{formatDateTime(g.requestedAt, 'short', '–')}</span>
                    {when && <span class="sendings-sub">{when}</span>}
                    {g.batches.length > 1 && (
                      <span class="sendings-sub">{pluralText(g.batches.length, '{n} lot', '{n} lots')}</span>
                    )}
                  </td>
                  <td>{translateText(kindLabels[g.kind])}</td>
                  <td class={statusClass}>{g.status}</td>
                  <td class="sendings-number">{formatNumber(g.requested)}</td>
                  <td class="sendings-number">{formatNumber(g.ok)}</td>
                  <td class="sendings-number">{formatNumber(g.filtered)}</td>
                  <td class="sendings-number">{formatNumber(g.invalid)}</td>
                  <td class="sendings-number">{g.kind === 'legacy' ? '–' : formatDecimal2(g.cost)}</td>
                  <td class="sendings-action">
                    {g.upcoming > 0 && (
                      <Button disabled={busy} onClick={() => void cancel(g)}>
                        {translateText('Annuler')}
                      </Button>
                    )}
                  </td>
                </tr>
              )
            })}
          </tbody>
        </table>
      )}
    </section>
  )
}
