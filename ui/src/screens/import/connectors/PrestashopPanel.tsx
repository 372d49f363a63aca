// Prestashop: the shop's address and its webservice key, which customers to read, and an advanced filter.
import { useState } from 'preact/hooks'
import { Button } from '../../../components/Button'
import { Checkbox } from '../../../components/Checkbox'
import { Field } from '../../../components/Field'
import { translateText } from '../../../i18n'
import type { PrestashopOptions } from '../../../model/importing'
import { filled, flag, text, useFirstFocus, useOffer, useSaved, type PanelProps } from './panelState'
import { PanelNote } from './PanelNote'
import { SaveBox } from './SaveBox'

export function PrestashopPanel({ busy, onReady }: PanelProps) {
  const [shop, setShop] = useState('')
  const [key, setKey] = useState('')
  const [options, setOptions] = useState<PrestashopOptions>({ newsletterOnly: true, optinOnly: false, advanced: '' })
  const [more, setMore] = useState(false)
  const [save, setSave] = useSaved('prestashop', (s) => {
    setShop(text(s.shop))
    setKey(text(s.key))
    const advanced = text(s.advanced)
    setOptions({ newsletterOnly: flag(s.newsletterOnly, true), optinOnly: flag(s.optinOnly, false), advanced })
    if (advanced !== '') setMore(true)
  })
  const box = useFirstFocus()
  useOffer(onReady, 'import_stage_prestashop', filled(shop) && filled(key) ? { shop, key, options, save } : null)

  return (
    <div class="connector-panel" ref={box}>
      <h3>Prestashop</h3>
      <Field label={translateText('Adresse de votre boutique :')} value={shop} onValue={setShop} disabled={busy}
        placeholder="https://www.ma-boutique.fr" spellcheck={false} data-first />
      <Field label={translateText('Clé du webservice :')} type="password" value={key} onValue={setKey} disabled={busy} />
      <fieldset class="connector-choices">
        <legend>{translateText('Importer :')}</legend>
        <Checkbox checked={options.newsletterOnly} disabled={busy} onChange={(newsletterOnly) => setOptions({ ...options, newsletterOnly })}>
          {translateText('Uniquement les inscrits à la newsletter')}
        </Checkbox>
        <Checkbox checked={options.optinOnly} disabled={busy} onChange={(optinOnly) => setOptions({ ...options, optinOnly })}>
          {translateText('Uniquement les opt-in (recommandé)')}
        </Checkbox>
      </fieldset>
      {more ? (
        <Field label={translateText('Filtre avancé :')} value={options.advanced} disabled={busy} spellcheck={false}
          placeholder="filter[id_default_group]=[3]" onValue={(advanced) => setOptions({ ...options, advanced })} />
      ) : (
        <Button variant="link" disabled={busy} onClick={() => setMore(true)}>{translateText("Plus d'options…")}</Button>
      )}
      <SaveBox checked={save} onChange={setSave} disabled={busy} />
      <PanelNote
        note={translateText(
          'La clé se crée dans Prestashop, Paramètres avancés puis Webservice (webservice activé, « customers » et « addresses » en lecture). Une ligne par client qui a un numéro dans ses adresses (le mobile d\'abord) ; un client sans numéro est écarté, les clients supprimés ne sont jamais importés.',
        )}
        reading={busy ? translateText('Lecture des clients Prestashop…') : null}
      />
    </div>
  )
}
