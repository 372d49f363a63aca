// The proxy settings being edited: the system's, a direct connection or a manual proxy with its type, server,
// port and optional Basic authentication. The password field is never filled from storage.
import { useId } from 'preact/hooks'
import { Checkbox } from '../../components/Checkbox'
import { translateText } from '../../i18n'
import type { Proxy } from '../../model/application'
import { readPort } from './optionsEdit'

export interface ProxySectionProps {
  proxy: Proxy
  onProxy: (proxy: Proxy) => void
  password: string
  onPassword: (password: string) => void
  hasStoredPassword: boolean
}

export function ProxySection({ proxy, onProxy, password, onPassword, hasStoredPassword }: ProxySectionProps) {
  const id = useId()
  const set = (change: Partial<Proxy>) => onProxy({ ...proxy, ...change })
  const modes: Array<[Proxy['mode'], string]> = [
    ['system', translateText('Utiliser les réglages du système (recommandé)')],
    ['direct', translateText('Connexion directe, sans proxy')],
    ['manual', translateText('Proxy manuel')],
  ]
  return (
    <section class="options-section" aria-labelledby={`${id}-h`}>
      <h3 id={`${id}-h`}>{translateText('Proxy')}</h3>
      <p class="options-note">
        {translateText(
          'Utilisé pour toutes les connexions de l\'application : votre compte Corvane, l\'API Plumet et les imports en ligne.',
        )}
      </p>
      <div role="radiogroup" aria-labelledby={`${id}-h`} class="options-choices">
        {modes.map(([mode, label]) => (
          <label key={mode} class="check">
            <input type="radio" name={`${id}-mode`} checked={proxy.mode === mode} onChange={() => set({ mode })} />
            <span>{label}</span>
          </label>
        ))}
      </div>
      {proxy.mode === 'manual' && (
        <div class="options-manual">
          <div class="field">
            <label for={`${id}-kind`}>{translateText('Type')}</label>
            <select
              id={`${id}-kind`}
              value={proxy.kind}
              onChange={(e) => set({ kind: (e.target as HTMLSelectElement).value as Proxy['kind'] })}
            >
              <option value="http">{translateText('HTTP (HTTPS par tunnel)')}</option>
              <option value="socks5">SOCKS5</option>
            </select>
          </div>
          <div class="field">
            <label for={`${id}-host`}>{translateText('Serveur')}</label>
            <input
              id={`${id}-host`}
              type="text"
              spellcheck={false}
              placeholder="proxy.entreprise.fr"
              value={proxy.host}
              onInput={(e) => set({ host: (e.target as HTMLInputElement).value })}
            />
          </div>
          <div class="field options-port">
            <label for={`${id}-port`}>{translateText('Port')}</label>
            <input
              id={`${id}-port`}
              type="number"
              value={String(proxy.port)}
              onInput={(e) => set({ port: readPort((e.target as HTMLInputElement).value) })}
            />
          </div>
          <Checkbox checked={proxy.auth} onChange={(auth) => set({ auth })}>
            {translateText('Ce serveur demande une authentification')}
          </Checkbox>
          {proxy.auth && (
            <>
              <div class="field">
                <label for={`${id}-user`}>{translateText('Identifiant')}</label>
                <input
                  id={`${id}-user`}
                  type="text"
                  spellcheck={false}
                  autocomplete="off"
                  value={proxy.username}
                  onInput={(e) => set({ username: (e.target as HTMLInputElement).value })}
                />
              </div>
              <div class="field">
                <label for={`${id}-password`}>{translateText('Mot de passe')}</label>
                <input
                  id={`${id}-password`}
                  type="password"
                  autocomplete="new-password"
                  placeholder={hasStoredPassword ? translateText('(enregistré : laissez vide pour le garder)') : undefined}
                  value={password}
                  onInput={(e) => onPassword((e.target as HTMLInputElement).value)}
                />
              </div>
              <p class="options-note">
                {translateText('Authentification Basic ; le mot de passe est rangé dans le trousseau du système.')}
              </p>
            </>
          )}
        </div>
      )}
    </section>
  )
}
