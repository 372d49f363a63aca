// HelloAsso: the API client's identifier and secret; "Connexion" lists the organisations (one alone is chosen
// at once), an organisation lists its forms, and one form is chosen.
import { useId, useState } from 'preact/hooks'
import { callOperation } from '../../../bridge'
import { Field } from '../../../components/Field'
import { markForTranslation, translateText } from '../../../i18n'
import type { HelloassoForm, HelloassoOrganization } from '../../../model/importing'
import { ConnectButton } from './ConnectButton'
import { PickTable } from './PickTable'
import { filled, loaderOf, text, useCall, useFirstFocus, useOffer, useSaved, type PanelProps } from './panelState'
import { PanelNote } from './PanelNote'
import { SaveBox } from './SaveBox'

export const FORM_TYPES: Record<string, string> = {
  Membership: markForTranslation('Adhésion'),
  Event: markForTranslation('Billetterie'),
  Donation: markForTranslation('Don'),
  PaymentForm: markForTranslation('Vente'),
  Checkout: markForTranslation('Paiement'),
  Crowdfunding: markForTranslation('Collecte'),
  Shop: markForTranslation('Boutique'),
}

const formKey = (f: HelloassoForm) => `${f.formType}/${f.slug}`

export function HelloassoPanel({ busy, onReady, onLoad }: PanelProps) {
  const id = useId()
  const [clientId, setClientId] = useState('')
  const [secret, setSecret] = useState('')
  const [organizations, setOrganizations] = useState<HelloassoOrganization[] | null>(null)
  const [org, setOrg] = useState('')
  const [forms, setForms] = useState<HelloassoForm[] | null>(null)
  const [chosen, setChosen] = useState<HelloassoForm | null>(null)
  const [save, setSave] = useSaved('helloasso', (s) => {
    setClientId(text(s.clientId))
    setSecret(text(s.secret))
  })
  const call = useCall()
  const box = useFirstFocus()
  const off = busy || call.running
  const argsOf = (f: HelloassoForm) => ({ clientId, secret, org, formType: f.formType, formSlug: f.slug, formTitle: f.title })
  useOffer(onReady, 'import_stage_helloasso', chosen ? argsOf(chosen) : null)

  const chooseOrganization = (slug: string) => {
    setOrg(slug)
    setForms(null)
    setChosen(null)
    if (slug === '') return
    void call.run(() => callOperation('helloasso_forms', { clientId, secret, org: slug }), (list) => setForms(Array.isArray(list) ? list : []))
  }
  const connect = () => {
    setOrganizations(null)
    setOrg('')
    setForms(null)
    setChosen(null)
    void call.run(() => callOperation('helloasso_organizations', { clientId, secret, save }), (list) => {
      const all = Array.isArray(list) ? list : []
      setOrganizations(all)
      if (all.length === 1) chooseOrganization(all[0].slug)
    })
  }
  const find = (key: string) => forms?.find((f) => formKey(f) === key) ?? null

  return (
    <div class="connector-panel" ref={box}>
      <h3>HelloAsso</h3>
      <Field label={translateText('Identifiant client (client ID) :')} value={clientId} onValue={setClientId} disabled={off}
        spellcheck={false} data-first />
      <Field label={translateText('Secret client :')} type="password" value={secret} onValue={setSecret} disabled={off} />
      <div class="connector-row">
        <SaveBox checked={save} onChange={setSave} disabled={off} />
        <ConnectButton running={call.running} disabled={busy || !filled(clientId) || !filled(secret)} onClick={connect} />
      </div>
      {organizations && (
        <div class="field">
          <label for={`${id}-org`}>{translateText('Organisation :')}</label>
          <select id={`${id}-org`} value={org} disabled={off} onChange={(e) => chooseOrganization((e.target as HTMLSelectElement).value)}>
            <option value="">{translateText('(choisir)')}</option>
            {organizations.map((o) => (
              <option key={o.slug} value={o.slug}>{o.name || o.slug}</option>
            ))}
          </select>
        </div>
      )}
      {call.error && <p class="connector-error" role="alert">{call.error}</p>}
      {forms && forms.length === 0 && <p class="connector-empty">{translateText('Aucun formulaire pour cette organisation.')}</p>}
      {forms && forms.length > 0 && (
        <PickTable
          label={translateText('Formulaire')}
          headers={[translateText('Formulaire'), translateText('Type')]}
          rows={forms.map((f) => ({
            key: formKey(f),
            cells: [f.title || f.slug, FORM_TYPES[f.formType] ? translateText(FORM_TYPES[f.formType]) : f.formType],
          }))}
          selected={chosen ? formKey(chosen) : null}
          disabled={off}
          onSelect={(key) => setChosen(find(key))}
          onLoad={(key) => {
            const f = find(key)
            if (!f) return
            setChosen(f)
            onLoad(loaderOf('import_stage_helloasso', argsOf(f))!)
          }}
        />
      )}
      <PanelNote
        note={translateText(
          'Le client API se crée dans HelloAsso, Mon compte puis Intégrations et API. Une ligne par inscription qui a un numéro de téléphone, pris dans une question du formulaire (« Portable », « Mobile » d\'abord, puis « Téléphone ») ; avec le nom de l\'inscrit, l\'adresse du payeur et les champs du formulaire. Une inscription sans numéro est écartée.',
        )}
        reading={busy ? translateText('Lecture des inscriptions HelloAsso…') : null}
      />
    </div>
  )
}
