// The sign-in screen: the brand panel (logo, tagline, version and build) and the sign-in card. Signing in runs
// in the user's own browser; the card waits for it and offers to cancel. After an account switch it starts
// signing in by itself, once.
import { ExternalLink } from 'lucide-preact'
import { useEffect } from 'preact/hooks'
import logo from '../../assets/logo-plumet.svg'
import { authCancel, clientConfig, isInsideApp } from '../../bridge'
import { Button } from '../../components/Button'
import { Spinner } from '../../components/Spinner'
import { fillPlaceholders, markForTranslation, translateText, translateTextInContext } from '../../i18n'
import { autoStart, restoreError, restoreSession, signIn, signInState } from '../../state/session'
import './SignIn.css'

export const PAGE_VERSION = '8.0.1'
export const PAGE_BUILD = '20261129104513'

const WAITING_TEXT = markForTranslation(
  'Une page {host} vient de s\'ouvrir : connectez-vous si besoin, vérifiez le compte à ouvrir, puis cliquez sur « Autoriser ». Plumet s\'ouvrira automatiquement.',
)

function issuerHost(): string {
  try {
    return new URL(clientConfig.issuerUrl).host
  } catch {
    return clientConfig.issuerUrl
  }
}

export function SignIn({ onNetwork }: { onNetwork?: () => void }) {
  const inside = isInsideApp()
  const state = signInState.value
  const restoreFailure = restoreError.value

  useEffect(() => {
    if (autoStart.value && inside) {
      autoStart.value = false
      signIn()
    }
  }, [])

  return (
    <div class="signin">
      <aside class="signin-brand">
        <div class="signin-logo">
          <img src={logo} alt="" width={56} height={56} />
        </div>
        <h1>Plumet</h1>
        <p class="signin-tagline">{translateText('Vos campagnes SMS, vos listes, votre poste.')}</p>
        <ul>
          <li>{translateText('Destinataires gérés en local, une liste par campagne')}</li>
          <li>{translateText('Envoi, crédit et résultats via votre compte Corvane')}</li>
          <li>{translateText("Reprise des campagnes de l'ancienne version")}</li>
        </ul>
        <p class="signin-version">
          <span>{translateText('Version {version}', { version: PAGE_VERSION })}</span>
          <br />
          <span>{translateText('Build : {build}', { build: PAGE_BUILD })}</span>
        </p>
      </aside>
      <main class="signin-main">
        <section class="signin-card" aria-live="polite">
          {state.kind === 'waiting' ? (
            <>
              <Spinner size={28} />
              <h2>{translateText('Terminez la connexion dans votre navigateur')}</h2>
              <p>{fillPlaceholders(translateText(WAITING_TEXT), { host: issuerHost() })}</p>
              <Button onClick={() => authCancel().catch(() => {})}>{translateText('Annuler')}</Button>
            </>
          ) : (
            <>
              <h2>{translateTextInContext('écran de connexion', 'Connexion')}</h2>
              <p>
                {translateText(
                  'Utilisez votre compte Corvane. La connexion se fait dans votre navigateur habituel ; votre mot de passe n\'est jamais saisi dans l\'application.',
                )}
              </p>
              {state.kind === 'error' && (
                <p class="alert-error" role="alert">
                  {state.text}
                </p>
              )}
              {state.kind !== 'error' && restoreFailure ? (
                <>
                  <p class="alert-error" role="alert">
                    {restoreFailure}
                  </p>
                  <Button variant="primary" size="large" disabled={!inside} onClick={() => restoreSession()}>
                    {translateText('Réessayer')}
                  </Button>
                  <Button disabled={!inside} onClick={() => signIn()}>
                    {translateText('Se reconnecter dans le navigateur')}
                  </Button>
                </>
              ) : (
                <Button
                  variant="primary"
                  size="large"
                  disabled={!inside}
                  icon={<ExternalLink size={18} />}
                  onClick={() => signIn()}
                >
                  {translateText('Se connecter avec mon compte Corvane')}
                </Button>
              )}
              {!inside && (
                <p class="signin-hint">{translateText("La connexion SSO n'est disponible que dans l'application installée.")}</p>
              )}
              <Button variant="link" class="signin-network" onClick={onNetwork}>
                {translateText('Réseau et diagnostic')}
              </Button>
            </>
          )}
        </section>
      </main>
    </div>
  )
}
