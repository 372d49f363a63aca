// Axonaut: the API key and the kinds of companies whose contacts are read.
import { useState } from 'preact/hooks'
import { Checkbox } from '../../../components/Checkbox'
import { Field } from '../../../components/Field'
import { translateText } from '../../../i18n'
import type { AxonautKinds } from '../../../model/importing'
import { filled, flag, text, useFirstFocus, useOffer, useSaved, type PanelProps } from './panelState'
import { PanelNote } from './PanelNote'
import { SaveBox } from './SaveBox'

export function AxonautPanel({ busy, onReady }: PanelProps) {
  const [key, setKey] = useState('')
  const [kinds, setKinds] = useState<AxonautKinds>({ customers: true, prospects: true, suppliers: false })
  const [save, setSave] = useSaved('axonaut', (s) => {
    setKey(text(s.key))
    setKinds({ customers: flag(s.customers, true), prospects: flag(s.prospects, true), suppliers: flag(s.suppliers, false) })
  })
  const box = useFirstFocus()
  const some = kinds.customers || kinds.prospects || kinds.suppliers
  useOffer(onReady, 'import_stage_axonaut', filled(key) && some ? { key, kinds, save } : null)
  const kind = (k: keyof AxonautKinds, label: string) => (
    <Checkbox checked={kinds[k]} disabled={busy} onChange={(v) => setKinds({ ...kinds, [k]: v })}>{label}</Checkbox>
  )

  return (
    <div class="connector-panel" ref={box}>
      <h3>Axonaut</h3>
      <Field label={translateText("Clé d'API :")} type="password" value={key} onValue={setKey} disabled={busy} data-first />
      <fieldset class="connector-choices">
        <legend>{translateText('Importer :')}</legend>
        {kind('customers', translateText('Les clients'))}
        {kind('prospects', translateText('Les prospects'))}
        {kind('suppliers', translateText('Les fournisseurs'))}
      </fieldset>
      <SaveBox checked={save} onChange={setSave} disabled={busy} />
      <PanelNote
        note={translateText(
          'La clé se trouve dans Axonaut, Paramètres puis API. Une ligne par contact des sociétés choisies qui a un numéro de téléphone (le mobile d\'abord, à défaut le fixe) ; un contact sans numéro est écarté. Une société à la fois cliente et prospect n\'est lue qu\'une fois.',
        )}
        reading={busy ? translateText('Lecture des sociétés Axonaut…') : null}
      />
    </div>
  )
}
