// MySQL: the server and its port, the database, the user and password, TLS; "Connexion" lists the tables and
// views, one of which is read, or a read-only query typed instead.
import { useState } from 'preact/hooks'
import { callOperation } from '../../../bridge'
import { Checkbox } from '../../../components/Checkbox'
import { Field } from '../../../components/Field'
import { formatNumber, translateText } from '../../../i18n'
import type { Connection, MysqlTable } from '../../../model/importing'
import { ConnectButton } from './ConnectButton'
import { PickTable } from './PickTable'
import { filled, flag, loaderOf, text, useCall, useFirstFocus, useOffer, useSaved, type PanelProps } from './panelState'
import { PanelNote } from './PanelNote'
import { SaveBox } from './SaveBox'

export const DEFAULT_PORT = 3306

/** The digits typed; no port when none is left, or 0. */
export function readPort(typed: string): number | null {
  const digits = typed.replace(/\D/g, '')
  const n = digits === '' ? 0 : Number(digits)
  return n > 0 ? n : null
}

const kindLabel = (kind: string) => (kind === 'vue' ? translateText('vue') : kind === 'table' ? translateText('table') : kind)

export function MysqlPanel({ busy, onReady, onLoad }: PanelProps) {
  const [connection, setConnection] = useState<Connection>({
    host: '', port: DEFAULT_PORT, database: '', user: '', password: '', tls: false,
  })
  const [portText, setPortText] = useState(String(DEFAULT_PORT))
  const [tables, setTables] = useState<MysqlTable[] | null>(null)
  const [table, setTable] = useState<string | null>(null)
  const [useQuery, setUseQuery] = useState(false)
  const [query, setQuery] = useState('')
  const [save, setSave] = useSaved('mysql', (s) => {
    const port = typeof s.port === 'number' && s.port > 0 ? s.port : DEFAULT_PORT
    setConnection({ host: text(s.host), port, database: text(s.database), user: text(s.user), password: text(s.password), tls: flag(s.tls, false) })
    setPortText(String(port))
  })
  const call = useCall()
  const box = useFirstFocus()
  const off = busy || call.running

  // Any change of the connection forgets the tables it listed.
  const change = (fields: Partial<Connection>) => {
    setConnection((c) => ({ ...c, ...fields }))
    setTables(null)
    setTable(null)
  }
  const stageArgs = (chosen: string | null) =>
    useQuery ? (filled(query) ? { connection, table: null, query } : null) : chosen ? { connection, table: chosen, query: null } : null
  useOffer(onReady, 'import_stage_mysql', tables ? stageArgs(table) : null)

  const connect = () =>
    void call.run(() => callOperation('mysql_tables', { connection, save }), (list) => {
      setTables(Array.isArray(list) ? list : [])
      setTable(null)
    })
  const canConnect = filled(connection.host) && filled(connection.database) && filled(connection.user)

  return (
    <div class="connector-panel" ref={box}>
      <h3>MySQL</h3>
      <div class="connector-server">
        <Field label={translateText('Serveur :')} value={connection.host} onValue={(host) => change({ host })} disabled={off}
          placeholder="mysql.exemple.fr" spellcheck={false} data-first />
        <div class="field connector-port">
          <input type="text" inputMode="numeric" placeholder={String(DEFAULT_PORT)} title={translateText('Port')}
            aria-label={translateText('Port')}
            value={portText} disabled={off}
            onInput={(e) => {
              const el = e.target as HTMLInputElement
              const digits = el.value.replace(/\D/g, '')
              el.value = digits
              setPortText(digits)
              change({ port: readPort(digits) })
            }} />
        </div>
      </div>
      <Field label={translateText('Base de données :')} value={connection.database} onValue={(database) => change({ database })}
        disabled={off} spellcheck={false} />
      <Field label={translateText('Utilisateur :')} value={connection.user} onValue={(user) => change({ user })} disabled={off}
        spellcheck={false} />
      <Field label={translateText('Mot de passe :')} type="password" value={connection.password}
        onValue={(password) => change({ password })} disabled={off} />
      <div class="connector-row">
        <Checkbox checked={connection.tls} disabled={off} onChange={(tls) => change({ tls })}>
          {translateText('Connexion chiffrée (TLS)')}
        </Checkbox>
        <SaveBox checked={save} onChange={setSave} disabled={off} />
        <ConnectButton running={call.running} disabled={busy || !canConnect} onClick={connect} />
      </div>
      {call.error && <p class="connector-error connector-error-lines" role="alert">{call.error}</p>}
      {tables && (
        <>
          <Checkbox checked={useQuery} disabled={off} onChange={setUseQuery}>
            {translateText('Utiliser une requête SQL plutôt qu\'une table')}
          </Checkbox>
          {useQuery ? (
            <textarea class="connector-query" aria-label={translateText('Requête SQL')} spellcheck={false} disabled={off}
              placeholder="SELECT portable, nom, prenom FROM clients WHERE actif = 1" value={query}
              onInput={(e) => setQuery((e.target as HTMLTextAreaElement).value)} />
          ) : (
            <PickTable
              label={translateText('Table ({n})', { n: formatNumber(tables.length) })}
              headers={[translateText('Table ({n})', { n: formatNumber(tables.length) }), translateText('Type')]}
              rows={tables.map((t) => ({ key: t.name, cells: [t.name, kindLabel(t.kind)] }))}
              selected={table}
              disabled={off}
              onSelect={setTable}
              onLoad={(name) => {
                setTable(name)
                onLoad(loaderOf('import_stage_mysql', { connection, table: name, query: null })!)
              }}
            />
          )}
          <PanelNote
            note={translateText(
              'Lecture seule : rien n\'est jamais modifié dans la base. Une requête saisie doit être une lecture (SELECT…). La colonne du numéro se choisit à l\'étape suivante.',
            )}
            reading={busy ? translateText('Lecture des données MySQL…') : null}
          />
        </>
      )}
    </div>
  )
}
