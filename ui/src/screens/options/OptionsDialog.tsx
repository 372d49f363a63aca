// The options dialog: the application's options in five tabs, edited on a copy read afresh when it opens and
// stored in one piece on "OK" (with the proxy password argument); "Annuler" stores nothing. Clearing the
// recent campaigns happens at once, as its confirmation says.
import { useEffect, useId, useState } from 'preact/hooks'
import {
  accountPageUrl, callOperation, errorText, isInsideApp, openExternal, pickFolder, revealItem,
} from '../../bridge'
import { Button } from '../../components/Button'
import { Checkbox } from '../../components/Checkbox'
import { Dialog } from '../../components/Dialog'
import { Spinner } from '../../components/Spinner'
import { currentLanguage, renderWithSlots, translateText } from '../../i18n'
import type { AppOptions, OptionsAnswer } from '../../model/application'
import { notify, notifyError } from '../../state/notifications'
import { loadOptions, saveOptions } from '../../state/options'
import { confirmDanger } from '../../state/questions'
import type { OptionsTab } from '../frame/frameView'
import { DiagnosisSection } from './DiagnosisSection'
import { proxyPasswordArgument, readMonths } from './optionsEdit'
import { ProxySection } from './ProxySection'
import './OptionsDialog.css'

const TABS: OptionsTab[] = ['general', 'send', 'anonymize', 'connection', 'advanced']

function tabLabel(tab: OptionsTab): string {
  switch (tab) {
    case 'general':
      return translateText('Général')
    case 'send':
      return translateText('Envoi')
    case 'anonymize':
      return translateText('Anonymisation')
    case 'connection':
      return translateText('Connexion')
    case 'advanced':
      return translateText('Avancé')
  }
}

type Load = { kind: 'loading' } | { kind: 'failed'; error: string } | { kind: 'ready'; answer: OptionsAnswer }

/** Reads the options afresh for a dialog; the edited copy starts from them. */
export function useFreshOptions(): [Load, AppOptions | null, (o: AppOptions) => void] {
  const [load, setLoad] = useState<Load>({ kind: 'loading' })
  const [edited, setEdited] = useState<AppOptions | null>(null)
  useEffect(() => {
    let gone = false
    loadOptions(true).then(
      (answer) => {
        if (gone) return
        setLoad({ kind: 'ready', answer })
        setEdited(structuredClone(answer.options))
      },
      (e) => !gone && setLoad({ kind: 'failed', error: errorText(e) }),
    )
    return () => {
      gone = true
    }
  }, [])
  return [load, edited, setEdited]
}

interface TabProps {
  options: AppOptions
  set: (change: Partial<AppOptions>) => void
}

function GeneralTab({ options, set }: TabProps) {
  const id = useId()
  const language = currentLanguage() === 'en' ? 'English' : 'Français'
  const choose = async () => {
    try {
      const folder = await pickFolder(options.campaignsFolder)
      if (folder) set({ campaignsFolder: folder })
    } catch (e) {
      notifyError(errorText(e))
    }
  }
  const clearRecents = async () => {
    const ok = await confirmDanger(
      translateText('Campagnes récentes'),
      translateText('Effacer la liste des campagnes récentes ? Les fichiers ne sont pas supprimés.'),
      translateText('Effacer'),
    )
    if (!ok) return
    try {
      await callOperation('recents_clear')
      notify(translateText('Liste des campagnes récentes effacée.'))
    } catch (e) {
      notifyError(errorText(e))
    }
  }
  const startups: Array<[AppOptions['startup'], string]> = [
    ['home', translateText('Afficher l\'accueil (campagnes récentes, envois planifiés, crédit)')],
    ['new', translateText('Ouvrir une nouvelle campagne')],
    ['last', translateText('Rouvrir la dernière campagne')],
  ]
  return (
    <>
      <section class="options-section" aria-labelledby={`${id}-lang`}>
        <h3 id={`${id}-lang`}>{translateText('Langue')}</h3>
        <div class="options-row">
          <span>{renderWithSlots('{language} (celle de votre compte)', { language: <strong>{language}</strong> })}</span>
          <Button
            onClick={() => openExternal(accountPageUrl('profile')).catch((e) => notifyError(errorText(e)))}
          >
            {translateText('Changer dans votre profil…')}
          </Button>
        </div>
        <p class="options-note">
          {translateText(
            'La langue suit votre compte Corvane. Changée dans votre profil, elle s\'applique à la prochaine connexion ou au prochain lancement de Plumet.',
          )}
        </p>
      </section>
      <section class="options-section" aria-labelledby={`${id}-start`}>
        <h3 id={`${id}-start`}>{translateText('Au démarrage')}</h3>
        <div role="radiogroup" aria-labelledby={`${id}-start`} class="options-choices">
          {startups.map(([value, label]) => (
            <label key={value} class="check">
              <input type="radio" name={`${id}-startup`} checked={options.startup === value} onChange={() => set({ startup: value })} />
              <span>{label}</span>
            </label>
          ))}
        </div>
      </section>
      <section class="options-section" aria-labelledby={`${id}-folder`}>
        <h3 id={`${id}-folder`}>{translateText('Dossier des campagnes')}</h3>
        <p class="options-note">
          {translateText('Proposé par « Ouvrir » et « Enregistrer sous ». Sans dossier choisi, c\'est le dernier utilisé.')}
        </p>
        <div class="options-row">
          <input
            class="options-path"
            type="text"
            readOnly
            aria-labelledby={`${id}-folder`}
            placeholder={translateText('(dernier dossier utilisé)')}
            value={options.campaignsFolder}
          />
          <Button onClick={choose}>{translateText('Choisir…')}</Button>
          {options.campaignsFolder && <Button onClick={() => set({ campaignsFolder: '' })}>{translateText('Retirer')}</Button>}
        </div>
      </section>
      <section class="options-section" aria-labelledby={`${id}-recents`}>
        <h3 id={`${id}-recents`}>{translateText('Campagnes récentes')}</h3>
        <Button onClick={clearRecents}>{translateText('Effacer la liste des campagnes récentes…')}</Button>
      </section>
      <section class="options-section" aria-labelledby={`${id}-updates`}>
        <h3 id={`${id}-updates`}>{translateText('Mises à jour')}</h3>
        <Checkbox checked={options.checkUpdates} onChange={(checkUpdates) => set({ checkUpdates })}>
          {translateText('Rechercher une nouvelle version au démarrage')}
        </Checkbox>
        <p class="options-note">
          {translateText(
            'Une nouvelle version est toujours proposée, jamais installée sans votre accord. « À propos » permet aussi de la rechercher.',
          )}
        </p>
      </section>
    </>
  )
}

function SendTab({ options, set }: TabProps) {
  return (
    <section class="options-section">
      <h3>{translateText('Enregistrement')}</h3>
      <Checkbox checked={options.autoSaveOnSend} onChange={(autoSaveOnSend) => set({ autoSaveOnSend })}>
        {translateText('Enregistrer automatiquement la campagne avant et après un envoi')}
      </Checkbox>
      <p class="options-note">
        {translateText(
          'L\'historique des envois est rangé dans le fichier de la campagne : l\'enregistrer tout de suite évite de le perdre. Une campagne jamais enregistrée ne l\'est pas automatiquement.',
        )}
      </p>
    </section>
  )
}

function AnonymizeTab({ options, set }: TabProps) {
  const a = options.anonymize
  const setA = (change: Partial<AppOptions['anonymize']>) => set({ anonymize: { ...a, ...change } })
  const [monthsText, setMonthsText] = useState(String(a.months))
  return (
    <section class="options-section">
      <h3>{translateText('Anonymisation des campagnes envoyées')}</h3>
      <p class="options-note">
        {translateText(
          'Pour les campagnes dont le dernier envoi est ancien, la liste des destinataires, les numéros de l\'historique et les réponses reçues sont effacés à l\'ouverture de la campagne. Les comptages d\'envoi restent ; les résultats détaillés par destinataire ne sont plus disponibles. La campagne est ensuite enregistrée.',
        )}
      </p>
      <Checkbox checked={a.enabled} onChange={(enabled) => setA({ enabled })}>
        {translateText('Activer l\'anonymisation')}
      </Checkbox>
      <label class={`options-months${a.enabled ? '' : ' check-disabled'}`}>
        {renderWithSlots('Pour les campagnes envoyées depuis plus de {months} mois', {
          months: (
            <input
              type="number"
              min={1}
              max={120}
              disabled={!a.enabled}
              value={monthsText}
              onInput={(e) => {
                const text = (e.target as HTMLInputElement).value
                setMonthsText(text)
                setA({ months: readMonths(text) })
              }}
              onBlur={() => setMonthsText(String(readMonths(monthsText)))}
            />
          ),
        })}
      </label>
      <Checkbox checked={a.ask} disabled={!a.enabled} onChange={(ask) => setA({ ask })}>
        {translateText('Poser la question à l\'ouverture de la campagne (sinon : automatique)')}
      </Checkbox>
    </section>
  )
}

function AdvancedTab({ options, set, logDir }: TabProps & { logDir: string | null }) {
  const reveal = async () => {
    if (!logDir) return
    if (!isInsideApp()) {
      notify(translateText('Journal : {path}', { path: logDir }), true)
      return
    }
    try {
      await revealItem(logDir)
    } catch (e) {
      notifyError(errorText(e))
    }
  }
  return (
    <section class="options-section">
      <h3>{translateText('Journal de diagnostic')}</h3>
      <Checkbox checked={options.diagnosticLog} onChange={(diagnosticLog) => set({ diagnosticLog })}>
        {translateText('Activer le journal de diagnostic')}
      </Checkbox>
      <p class="options-note">
        {translateText(
          'Note les échanges avec l\'API (adresse, résultat, durée) et les erreurs, sans aucune donnée de destinataire ni mot de passe. À activer si le support Corvane vous le demande.',
        )}
      </p>
      <Button disabled={!logDir} onClick={reveal}>
        {translateText('Ouvrir le dossier du journal')}
      </Button>
    </section>
  )
}

export function OptionsDialog({ tab: firstTab, onClose }: { tab: OptionsTab; onClose: () => void }) {
  const [tab, setTab] = useState<OptionsTab>(firstTab)
  const [load, edited, setEdited] = useFreshOptions()
  const [password, setPassword] = useState('')
  const [saving, setSaving] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const id = useId()

  const set = (change: Partial<AppOptions>) => edited && setEdited({ ...edited, ...change })
  const stored = load.kind === 'ready' ? load.answer : null

  const ok = async () => {
    if (!edited || !stored) return
    setSaving(true)
    setError(null)
    try {
      await saveOptions(edited, proxyPasswordArgument(edited.proxy, password, stored.hasProxyPassword) ?? undefined)
      onClose()
    } catch (e) {
      setError(errorText(e))
      setSaving(false)
    }
  }

  const onTabKey = (e: KeyboardEvent) => {
    const at = TABS.indexOf(tab)
    const to = e.key === 'ArrowDown' ? at + 1 : e.key === 'ArrowUp' ? at - 1 : null
    if (to === null) return
    e.preventDefault()
    const next = TABS[(to + TABS.length) % TABS.length]
    setTab(next)
    ;(e.currentTarget as HTMLElement).querySelector<HTMLElement>(`[data-tab="${next}"]`)?.focus()
  }

  return (
    <Dialog
      class="options-dialog"
      title={translateText('Plumet : options')}
      onClose={saving ? undefined : onClose}
      closeButton
      closeDisabled={saving}
      footer={
        <>
          {error && (
            <p class="options-error options-footer-error" role="alert">
              {error}
            </p>
          )}
          <Button variant="primary" disabled={saving || !edited} onClick={ok}>
            {translateText('OK')}
          </Button>
          <Button disabled={saving} onClick={onClose}>
            {translateText('Annuler')}
          </Button>
        </>
      }
    >
      {load.kind === 'loading' ? (
        <p class="options-loading">
          <Spinner /> {translateText('Chargement…')}
        </p>
      ) : load.kind === 'failed' ? (
        <p class="options-error" role="alert">
          {load.error}
        </p>
      ) : (
        edited && (
          <div class="options-body">
            <div role="tablist" aria-orientation="vertical" class="options-tabs" onKeyDown={onTabKey}>
              {TABS.map((t) => (
                <button
                  key={t}
                  type="button"
                  role="tab"
                  id={`${id}-${t}`}
                  data-tab={t}
                  aria-selected={t === tab}
                  aria-controls={`${id}-panel`}
                  tabIndex={t === tab ? 0 : -1}
                  onClick={() => setTab(t)}
                >
                  {tabLabel(t)}
                </button>
              ))}
            </div>
            <div role="tabpanel" id={`${id}-panel`} aria-labelledby={`${id}-${tab}`} class={`options-page options-page-${tab}`}>
              {tab === 'general' && <GeneralTab options={edited} set={set} />}
              {tab === 'send' && <SendTab options={edited} set={set} />}
              {tab === 'anonymize' && <AnonymizeTab options={edited} set={set} />}
              {tab === 'connection' && (
                <>
                  <ProxySection
                    proxy={edited.proxy}
                    onProxy={(proxy) => set({ proxy })}
                    password={password}
                    onPassword={setPassword}
                    hasStoredPassword={stored!.hasProxyPassword}
                  />
                  <DiagnosisSection proxy={edited.proxy} />
                </>
              )}
              {tab === 'advanced' && <AdvancedTab options={edited} set={set} logDir={stored!.logDir} />}
            </div>
          </div>
        )
      )}
    </Dialog>
  )
}
