// The window "Crédit et tarifs": the account's balance, how long it lasts and the name of the account, then
// the price of one SMS per destination with a search on the country or its calling code; it leads to the
// account's page for buying credit.
import { Wallet } from 'lucide-preact'
import { useEffect, useRef, useState } from 'preact/hooks'
import { accountPageUrl, callOperation, errorText, openExternal } from '../../bridge'
import { Button } from '../../components/Button'
import { Dialog } from '../../components/Dialog'
import { Spinner } from '../../components/Spinner'
import { formatDecimal2, translateText } from '../../i18n'
import { formatPlainDate } from '../../i18n/dates'
import type { AccountUser } from '../../model/account'
import { creditStatus } from '../../state/credit'
import { notifyError } from '../../state/notifications'
import type { RegisteredDialogProps } from '../frame/frameView'
import { findRates, sortedRates } from './accountLogic'
import './AccountDialogs.css'

export function CreditDialog({ onClose }: RegisteredDialogProps<'credit'>) {
  const [account, setAccount] = useState<AccountUser | null>(null)
  const [error, setError] = useState<string | null>(null)
  const [reading, setReading] = useState(false)
  const [search, setSearch] = useState('')
  const asked = useRef(0)
  const alive = useRef(true)
  useEffect(() => () => void (alive.current = false), [])

  const read = () => {
    const mine = ++asked.current
    setReading(true)
    callOperation('api_user').then(
      (user) => {
        if (!alive.current || mine !== asked.current) return
        setAccount(user)
        setError(null)
        setReading(false)
      },
      (e) => {
        if (!alive.current || mine !== asked.current) return
        setError(errorText(e))
        setReading(false)
      },
    )
  }
  useEffect(read, [])

  const buy = () => openExternal(accountPageUrl('credits')).catch((e) => notifyError(errorText(e)))

  const status = account ? creditStatus(account) : null
  const rates = account ? findRates(sortedRates(account.Rates), search) : []
  const company = typeof account?.CompanyName === 'string' ? account.CompanyName : ''

  return (
    <Dialog
      class="account-dialog credit-dialog"
      icon={<Wallet size={20} />}
      title={translateText('Crédit et tarifs')}
      onClose={onClose}
      closeButton
      footer={
        <>
          <Button disabled={reading} icon={reading ? <Spinner size={14} /> : undefined} onClick={read}>
            {translateText('Actualiser')}
          </Button>
          <Button title={translateText('Page du compte, dans le navigateur')} onClick={buy}>
            {translateText('Acheter du crédit')}
          </Button>
          <span class="account-spacer" />
          <Button variant="primary" onClick={onClose}>
            {translateText('Fermer')}
          </Button>
        </>
      }
    >
      {error && (
        <p class="account-error" role="alert">
          {error}
        </p>
      )}
      {!account ? (
        !error && <p class="account-loading">{translateText('Chargement…')}</p>
      ) : (
        <>
          <dl class="credit-figures">
            <div>
              <dt>{translateText('Crédit disponible')}</dt>
              <dd class={status!.credits <= 0 ? 'account-bad' : undefined}>{formatDecimal2(status!.credits)}</dd>
            </div>
            <div>
              <dt>{translateText("Valable jusqu'au")}</dt>
              <dd class={status!.expired ? 'account-bad' : undefined}>{status!.end ? formatPlainDate(status!.end, 'long') : '–'}</dd>
            </div>
            {company && (
              <div>
                <dt>{translateText('Compte')}</dt>
                <dd>{company}</dd>
              </div>
            )}
          </dl>
          <p class="account-note">
            {translateText(
              "Un SMS de 160 caractères (70 avec des caractères spéciaux ou des émojis) coûte le tarif de sa destination ; un SMS plus long en compte plusieurs. Une destination absente du tableau n'est pas couverte par votre compte : ses numéros sont écartés à l'envoi.",
            )}
          </p>
          <input
            class="account-search"
            type="search"
            value={search}
            placeholder={translateText('Pays ou indicatif')}
            aria-label={translateText('Pays ou indicatif')}
            onInput={(e) => setSearch((e.target as HTMLInputElement).value)}
          />
          <div class="account-table-box">
            <table class="account-table">
              <thead>
                <tr>
                  <th scope="col">{translateText('Destination')}</th>
                  <th scope="col">{translateText('Indicatif')}</th>
                  <th scope="col" class="account-num">{translateText('Crédits par SMS')}</th>
                </tr>
              </thead>
              <tbody>
                {rates.length === 0 ? (
                  <tr>
                    <td colSpan={3} class="account-muted">
                      {search.trim() ? translateText('Aucune destination ne correspond.') : translateText('Aucun tarif sur ce compte.')}
                    </td>
                  </tr>
                ) : (
                  rates.map((r) => (
                    <tr key={`${r.code}-${r.country}`}>
                      <td>
                        {/* The destination's name as the account's server writes it, in its language. */}
                        <span data-source="server" translate={false}>
                          {r.country}
                        </span>
                      </td>
                      <td>{r.code ? `+${r.code}` : ''}</td>
                      <td class="account-num">{formatDecimal2(r.cost)}</td>
                    </tr>
                  ))
                )}
              </tbody>
            </table>
          </div>
        </>
      )}
    </Dialog>
  )
}
