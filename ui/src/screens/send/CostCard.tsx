// The estimate of a sending's cost against the account's rates: the figures, the warnings (credit short,
// destinations not covered, Unicode and too long messages) and the cost by destination.
import { Button } from '../../components/Button'
import { formatDecimal2, formatNumber, pluralText, translateText } from '../../i18n'
import { formatPlainDate } from '../../i18n/dates'
import type { CostEstimate } from '../../model/sending'

/** The answer of `cost_estimate`, the balance read as a number. */
export interface Estimate {
  estimate: CostEstimate
  credits: number | null
  validBefore: string | null
}

function Figure({ value, label, error }: { value: string; label: string; error?: boolean }) {
  return (
    <div class="cost-figure">
      <strong class={error ? 'error-text' : undefined}>{value}</strong>
      <span>{label}</span>
    </div>
  )
}

export function CostCard({ estimate: e, onCredits }: { estimate: Estimate; onCredits: () => void }) {
  const est = e.estimate
  const short = e.credits !== null && est.cost > e.credits
  return (
    <div class="cost-card">
      <div class="cost-figures">
        <Figure value={formatNumber(est.sms)} label={translateText('SMS')} />
        <Figure
          value={formatDecimal2(est.cost)}
          label={pluralText(est.cost, 'crédit estimé', 'crédits estimés')}
          error={short}
        />
        <Figure
          value={e.credits === null ? '–' : formatDecimal2(e.credits)}
          label={
            e.validBefore
              ? translateText("solde (valable jusqu'au {date})", { date: formatPlainDate(e.validBefore, 'short', e.validBefore) })
              : translateText('solde')
          }
        />
        <Figure
          value={
            est.minParts === est.maxParts
              ? formatNumber(est.maxParts)
              : translateText('{min} à {max}', { min: formatNumber(est.minParts), max: formatNumber(est.maxParts) })
          }
          label={translateText('SMS par destinataire')}
        />
      </div>
      {short && (
        <p class="cost-warning" role="alert">
          {translateText('Crédit insuffisant pour cet envoi.')}{' '}
          <Button variant="link" onClick={onCredits}>
            {translateText('Obtenir du crédit')}
          </Button>
        </p>
      )}
      {est.notCovered > 0 && (
        <p class="cost-warning">
          {pluralText(
            est.notCovered,
            '{n} numéro vers des destinations non couvertes par votre compte ({countries}) : il sera écarté.',
            '{n} numéros vers des destinations non couvertes par votre compte ({countries}) : ils seront écartés.',
            { countries: est.notCoveredCountries.join(', ') },
          )}
        </p>
      )}
      {est.unicode > 0 && (
        <p class="cost-note">
          {pluralText(
            est.unicode,
            '{n} message en Unicode (70 caractères par SMS au lieu de 160).',
            '{n} messages en Unicode (70 caractères par SMS au lieu de 160).',
          )}
        </p>
      )}
      {est.tooLong > 0 && (
        <p class="cost-note error-text">
          {pluralText(
            est.tooLong,
            '{n} message dépasse 8 SMS : raccourcissez le message.',
            '{n} messages dépassent 8 SMS : raccourcissez le message.',
          )}
        </p>
      )}
      {est.byDestination.length > 0 && (
        <table class="cost-table">
          <thead>
            <tr>
              <th scope="col">{translateText('Destination')}</th>
              <th scope="col">{translateText('Destinataires')}</th>
              <th scope="col">{translateText('SMS')}</th>
              <th scope="col">{translateText('Crédits')}</th>
            </tr>
          </thead>
          <tbody>
            {est.byDestination.map((d) => (
              <tr key={d.prefix}>
                <td>
                  {/* The destination's name as the account's server writes it, in its language. */}
                  <span data-source="server" translate={false}>
                    {d.country}
                  </span>{' '}
                  <span class="muted">+{d.prefix}</span>
                </td>
                <td>{formatNumber(d.recipients)}</td>
                <td>{formatNumber(d.sms)}</td>
                <td>{formatDecimal2(d.cost)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <p class="muted cost-foot">
        {translateText(
          "Estimation avec les tarifs de votre compte ; le coût exact est calculé par le serveur juste avant l'envoi.",
        )}
      </p>
    </div>
  )
}
