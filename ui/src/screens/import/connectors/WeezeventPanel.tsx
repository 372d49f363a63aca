// Weezevent: the API key with the account's user and password; "Connexion" lists the events (the ended ones
// on request), one of which is chosen.
import { useState } from 'preact/hooks'
import { buildSettings, callOperation, hostOf } from '../../../bridge'
import { Checkbox } from '../../../components/Checkbox'
import { Field } from '../../../components/Field'
import { translateText } from '../../../i18n'
import { formatPlainDate } from '../../../i18n/dates'
import type { WeezeventEvent } from '../../../model/importing'
import { ConnectButton } from './ConnectButton'
import { PickTable } from './PickTable'
import { filled, flag, loaderOf, text, useCall, useFirstFocus, useOffer, useSaved, type PanelProps } from './panelState'
import { PanelNote } from './PanelNote'
import { SaveBox } from './SaveBox'

export function WeezeventPanel({ busy, onReady, onLoad }: PanelProps) {
  const [apiKey, setApiKey] = useState('')
  const [user, setUser] = useState('')
  const [password, setPassword] = useState('')
  const [withClosed, setWithClosed] = useState(false)
  const [events, setEvents] = useState<WeezeventEvent[] | null>(null)
  const [chosen, setChosen] = useState<WeezeventEvent | null>(null)
  const [save, setSave] = useSaved('weezevent', (s) => {
    setApiKey(text(s.apiKey))
    setUser(text(s.user))
    setPassword(text(s.password))
    setWithClosed(flag(s.withClosed, false))
  })
  const call = useCall()
  const box = useFirstFocus()
  const off = busy || call.running
  const argsOf = (e: WeezeventEvent) => ({ apiKey, user, password, eventId: e.id, eventName: e.name })
  useOffer(onReady, 'import_stage_weezevent', chosen ? argsOf(chosen) : null)

  const list = (closed: boolean) => {
    setEvents(null)
    setChosen(null)
    void call.run(() => callOperation('weezevent_events', { apiKey, user, password, withClosed: closed, save }),
      (answer) => setEvents(Array.isArray(answer) ? answer : []))
  }
  const find = (key: string) => events?.find((e) => e.id === key) ?? null

  return (
    <div class="connector-panel" ref={box}>
      <h3>Weezevent</h3>
      <Field label={translateText("Clé d'API :")} type="password" value={apiKey} onValue={setApiKey} disabled={off} data-first />
      <Field label={translateText('Utilisateur :')} value={user} onValue={setUser} disabled={off} spellcheck={false} />
      <Field label={translateText('Mot de passe :')} type="password" value={password} onValue={setPassword} disabled={off} />
      <div class="connector-row">
        <SaveBox checked={save} onChange={setSave} disabled={off} />
        <ConnectButton running={call.running} disabled={busy || !filled(apiKey) || !filled(user) || password === ''}
          onClick={() => list(withClosed)} />
      </div>
      {call.error && <p class="connector-error" role="alert">{call.error}</p>}
      {events && (
        <>
          <Checkbox checked={withClosed} disabled={off} onChange={(v) => {
            setWithClosed(v)
            list(v)
          }}>
            {translateText('Afficher aussi les événements terminés')}
          </Checkbox>
          <PickTable
            label={translateText('Événement')}
            headers={[translateText('Événement'), translateText('Date'), translateText('Participants'), translateText('Ventes')]}
            numeric={[2]}
            rows={events.map((e) => ({ key: e.id, cells: [e.name, formatPlainDate(e.start), e.participants, e.status] }))}
            selected={chosen?.id ?? null}
            disabled={off}
            onSelect={(key) => setChosen(find(key))}
            onLoad={(key) => {
              const e = find(key)
              if (!e) return
              setChosen(e)
              onLoad(loaderOf('import_stage_weezevent', argsOf(e))!)
            }}
          />
        </>
      )}
      <PanelNote
        note={translateText(
          'La clé d\'API se demande à Weezevent ; elle donne accès à {host}. Une ligne par participant qui a un numéro de téléphone (celui du détenteur du billet, ou une question « Portable » ou « Téléphone » du formulaire d\'achat) ; les billets supprimés et un second billet au même numéro sont écartés.',
          { host: hostOf(buildSettings.weezeventApiUrl) },
        )}
        reading={busy ? translateText('Lecture des participants Weezevent…') : null}
      />
    </div>
  )
}
