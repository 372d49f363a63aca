// "Mes listes": the contact lists of the signed-in account; one is chosen and its contacts are copied.
import { useEffect, useState } from 'preact/hooks'
import { callOperation } from '../../../bridge'
import { Spinner } from '../../../components/Spinner'
import { formatNumber, translateText } from '../../../i18n'
import type { AccountList } from '../../../model/importing'
import { loaderOf, useCall, useOffer, type PanelProps } from './panelState'
import { PickTable } from './PickTable'

export function AccountListsPanel({ busy, onReady, onLoad }: PanelProps) {
  const [lists, setLists] = useState<AccountList[] | null>(null)
  const [chosen, setChosen] = useState<number | null>(null)
  const call = useCall()
  useEffect(() => void call.run(() => callOperation('api_lists'), (answer) => setLists(Array.isArray(answer) ? answer : [])), [])
  useOffer(onReady, 'import_stage_list', chosen === null ? null : { listId: chosen })

  return (
    <div class="connector-panel">
      <h3>{translateText('Choisissez une liste')}</h3>
      {call.running && (
        <p class="connector-reading" role="status"><Spinner /> {translateText('Lecture de vos listes…')}</p>
      )}
      {call.error && <p class="notice-banner" role="alert">{call.error}</p>}
      {lists && lists.length === 0 && <p class="connector-empty">{translateText('Aucune liste de contacts sur ce compte.')}</p>}
      {lists && lists.length > 0 && (
        <PickTable
          label={translateText('Choisissez une liste')}
          headers={[translateText('Liste'), translateText('Contacts avec un numéro')]}
          numeric={[1]}
          rows={lists.map((l) => ({
            key: String(l.ListId),
            cells: [l.ListName, typeof l.NbContacts === 'number' ? formatNumber(l.NbContacts) : '–'],
          }))}
          selected={chosen === null ? null : String(chosen)}
          disabled={busy}
          onSelect={(key) => setChosen(Number(key))}
          onLoad={(key) => {
            setChosen(Number(key))
            onLoad(loaderOf('import_stage_list', { listId: Number(key) })!)
          }}
        />
      )}
      <p class="connector-note">
        {translateText(
          'Les contacts sont copiés dans cette campagne : la liste du compte n\'est pas modifiée. Les désabonnés (STOP) et les numéros en échec (NPAI) sont déjà écartés.',
        )}
      </p>
    </div>
  )
}
