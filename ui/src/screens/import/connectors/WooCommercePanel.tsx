// WooCommerce: the site's address and its two REST keys, the address columns to add and a filter on the
// customers' metadata.
import { useId, useState } from 'preact/hooks'
import { Button } from '../../../components/Button'
import { Checkbox } from '../../../components/Checkbox'
import { Field } from '../../../components/Field'
import { translateText } from '../../../i18n'
import type { WoocommerceOptions } from '../../../model/importing'
import { filled, flag, text, useFirstFocus, useOffer, useSaved, type PanelProps } from './panelState'
import { PanelNote } from './PanelNote'
import { SaveBox } from './SaveBox'

export function WooCommercePanel({ busy, onReady }: PanelProps) {
  const id = useId()
  const [site, setSite] = useState('')
  const [key, setKey] = useState('')
  const [secret, setSecret] = useState('')
  const [options, setOptions] = useState<WoocommerceOptions>({ billing: true, shipping: false, metaFilter: '', metaKeep: true })
  const [more, setMore] = useState(false)
  const [save, setSave] = useSaved('woocommerce', (s) => {
    setSite(text(s.site))
    setKey(text(s.key))
    setSecret(text(s.secret))
    const saved = {
      billing: flag(s.billing, true), shipping: flag(s.shipping, false), metaFilter: text(s.metaFilter), metaKeep: flag(s.metaKeep, true),
    }
    setOptions(saved)
    if (saved.metaFilter !== '' || saved.shipping || !saved.billing) setMore(true)
  })
  const box = useFirstFocus()
  const set = (change: Partial<WoocommerceOptions>) => setOptions({ ...options, ...change })
  useOffer(onReady, 'import_stage_woocommerce',
    filled(site) && filled(key) && filled(secret) ? { site, key, secret, options, save } : null)

  return (
    <div class="connector-panel" ref={box}>
      <h3>WooCommerce</h3>
      <Field label={translateText('Adresse de votre site :')} value={site} onValue={setSite} disabled={busy}
        placeholder="https://www.ma-boutique.fr" spellcheck={false} data-first />
      <Field label={translateText('Clé client (consumer key) :')} type="password" value={key} onValue={setKey} disabled={busy}
        placeholder="ck_…" />
      <Field label={translateText('Clé secrète (consumer secret) :')} type="password" value={secret} onValue={setSecret}
        disabled={busy} placeholder="cs_…" />
      {more ? (
        <>
          <fieldset class="connector-choices">
            <legend>{translateText('Importer aussi :')}</legend>
            <Checkbox checked={options.billing} disabled={busy} onChange={(billing) => set({ billing })}>
              {translateText("L'adresse de facturation")}
            </Checkbox>
            <Checkbox checked={options.shipping} disabled={busy} onChange={(shipping) => set({ shipping })}>
              {translateText("L'adresse de livraison")}
            </Checkbox>
          </fieldset>
          <div class="field">
            <label id={`${id}-meta`}>{translateText('Filtrer sur les métadonnées :')}</label>
            <div class="connector-row">
              <select aria-labelledby={`${id}-meta`} value={options.metaKeep ? 'keep' : 'drop'} disabled={busy}
                onChange={(e) => set({ metaKeep: (e.target as HTMLSelectElement).value === 'keep' })}>
                <option value="keep">{translateText('Garder')}</option>
                <option value="drop">{translateText('Exclure')}</option>
              </select>
              <input type="text" class="connector-grow" aria-labelledby={`${id}-meta`} value={options.metaFilter} disabled={busy}
                placeholder={translateText('les clients dont les métadonnées contiennent ce texte')} spellcheck={false}
                onInput={(e) => set({ metaFilter: (e.target as HTMLInputElement).value })} />
            </div>
          </div>
        </>
      ) : (
        <Button variant="link" disabled={busy} onClick={() => setMore(true)}>{translateText("Plus d'options…")}</Button>
      )}
      <SaveBox checked={save} onChange={setSave} disabled={busy} />
      <PanelNote
        note={translateText(
          'Les clés se créent dans WooCommerce, Réglages puis Avancé puis API REST (droits en lecture). Une ligne par client qui a un numéro de téléphone : celui de facturation, à défaut celui de livraison ; un client sans numéro est écarté. Les cases ci-dessus ajoutent les colonnes de l\'adresse.',
        )}
        reading={busy ? translateText('Lecture des clients WooCommerce…') : null}
      />
    </div>
  )
}
