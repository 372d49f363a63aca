// E-deal: the API address and the security token; "Connexion" lists the person populations, one of which is
// chosen (a search narrows the list).
import { useState } from 'preact/hooks'
import { callOperation } from '../../../bridge'
import { Field } from '../../../components/Field'
import { formatNumber, translateText } from '../../../i18n'
import type { IdName } from '../../../model/importing'
import { ConnectButton } from './ConnectButton'
import { PickTable } from './PickTable'
import { filled, loaderOf, text, useCall, useFirstFocus, useOffer, useSaved, type PanelProps } from './panelState'
import { SaveBox } from './SaveBox'

export function EdealPanel({ busy, onReady, onLoad }: PanelProps) {
  const [url, setUrl] = useState('')
  const [token, setToken] = useState('')
  const [populations, setPopulations] = useState<IdName[] | null>(null)
  const [chosen, setChosen] = useState<IdName | null>(null)
  const [search, setSearch] = useState('')
  const [save, setSave] = useSaved('edeal', (s) => {
    setUrl(text(s.url))
    setToken(text(s.token))
  })
  const call = useCall()
  const box = useFirstFocus()
  const off = busy || call.running
  const argsOf = (p: IdName) => ({ url, token, populationId: p.id, populationName: p.name })
  useOffer(onReady, 'import_stage_edeal', chosen ? argsOf(chosen) : null)

  const connect = () => {
    setPopulations(null)
    setChosen(null)
    void call.run(() => callOperation('edeal_populations', { url, token, save }), (list) => setPopulations(Array.isArray(list) ? list : []))
  }
  const wanted = search.trim().toLowerCase()
  const shown = (populations ?? []).filter((p) => p.name.toLowerCase().includes(wanted))
  const find = (key: string) => shown.find((p) => p.id === key) ?? null

  return (
    <div class="connector-panel" ref={box}>
      <h3>E-deal</h3>
      <Field label={translateText("Adresse d'accès à l'API :")} value={url} onValue={setUrl} disabled={off}
        placeholder="https://api.e-deal.net/…" spellcheck={false} data-first />
      <Field label={translateText('Jeton de sécurité :')} type="password" value={token} onValue={setToken} disabled={off} />
      <div class="connector-row">
        <SaveBox checked={save} onChange={setSave} disabled={off} />
        <ConnectButton running={call.running} disabled={busy || !filled(url) || !filled(token)} onClick={connect} />
      </div>
      {call.error && <p class="connector-error" role="alert">{call.error}</p>}
      {populations && (
        <>
          <input class="connector-search" type="search" aria-label={translateText('Rechercher une population…')}
            placeholder={translateText('Rechercher une population…')} value={search} disabled={off}
            onInput={(e) => setSearch((e.target as HTMLInputElement).value)} />
          <PickTable
            label={translateText('Population ({n})', { n: formatNumber(populations.length) })}
            headers={[translateText('Population ({n})', { n: formatNumber(populations.length) })]}
            rows={shown.map((p) => ({ key: p.id, cells: [p.name] }))}
            selected={chosen?.id ?? null}
            disabled={off}
            onSelect={(key) => setChosen(find(key))}
            onLoad={(key) => {
              const p = find(key)
              if (!p) return
              setChosen(p)
              onLoad(loaderOf('import_stage_edeal', argsOf(p))!)
            }}
          />
          <p class="connector-note">
            {translateText(
              'Une ligne par personne qui a un numéro de téléphone (le mobile d\'abord, à défaut le téléphone) ; une personne sans numéro est écartée. La lecture d\'une grande population peut prendre un moment.',
            )}
          </p>
        </>
      )}
    </div>
  )
}
