// The network diagnosis: each server the program uses tried from this computer with the proxy as edited (the
// stored password for its authentication), one row per server, and the report copied for an IT department.
// Any change of the proxy clears the rows, and drops the answer of a diagnosis still running.
import { CircleCheck, CircleX } from 'lucide-preact'
import { useEffect, useId, useRef, useState } from 'preact/hooks'
import { callOperation, clientConfig, copyText, errorText } from '../../bridge'
import { Button } from '../../components/Button'
import { Spinner } from '../../components/Spinner'
import { formatNumber, translateText } from '../../i18n'
import type { DiagnoseResult, Proxy } from '../../model/application'
import { diagnosisReport, diagnosisTargets } from './optionsEdit'

export function DiagnosisSection({ proxy }: { proxy: Proxy }) {
  const id = useId()
  const [rows, setRows] = useState<DiagnoseResult[] | null>(null)
  const [running, setRunning] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const [copied, setCopied] = useState(false)
  const [os, setOs] = useState<string | null>(null)
  const asked = useRef(0)
  const proxyKey = JSON.stringify(proxy)

  useEffect(() => {
    let gone = false
    callOperation('app_info').then((i) => !gone && setOs(i.os), () => {})
    return () => {
      gone = true
    }
  }, [])

  // Only a change clears: the effect's first run comes after the first paint, when a click may already have
  // started a diagnosis for this very proxy.
  const shownFor = useRef(proxyKey)
  useEffect(() => {
    if (shownFor.current === proxyKey) return
    shownFor.current = proxyKey
    asked.current += 1
    setRows(null)
    setCopied(false)
    setError(null)
    setRunning(false)
  }, [proxyKey])

  const run = async () => {
    const ask = ++asked.current
    setRunning(true)
    setError(null)
    setCopied(false)
    try {
      const answer = await callOperation('network_diagnose', {
        proxy,
        targets: diagnosisTargets(),
        callbackPort: clientConfig.redirectPort,
      })
      if (ask === asked.current) setRows(answer)
    } catch (e) {
      if (ask === asked.current) setError(errorText(e))
    } finally {
      if (ask === asked.current) setRunning(false)
    }
  }

  const copy = async () => {
    if (!rows) return
    try {
      await copyText(diagnosisReport(rows, proxy, os))
      setCopied(true)
    } catch (e) {
      setError(errorText(e))
    }
  }

  return (
    <section class="options-section" aria-labelledby={`${id}-h`}>
      <h3 id={`${id}-h`}>{translateText('Diagnostic')}</h3>
      <p class="options-note">
        {translateText(
          'Vérifie que chaque serveur utilisé par l\'application est joignable depuis ce poste, avec les réglages ci-dessus, avant même de les enregistrer (et, pour l\'authentification, le mot de passe déjà enregistré).',
        )}
      </p>
      <div class="options-row">
        <Button onClick={run} disabled={running} icon={running ? <Spinner size={14} /> : undefined}>
          {translateText('Lancer le diagnostic')}
        </Button>
        {rows && rows.length > 0 && (
          <Button onClick={copy}>{copied ? translateText('Rapport copié') : translateText('Copier le rapport')}</Button>
        )}
      </div>
      {error && (
        <p class="options-error" role="alert">
          {error}
        </p>
      )}
      {rows && (
        <ul class="diagnosis-rows">
          {rows.map((r, i) => (
            <li key={i} class={r.ok ? 'ok' : 'failed'}>
              {r.ok ? (
                <CircleCheck size={16} aria-label={translateText('Joignable')} />
              ) : (
                <CircleX size={16} aria-label={translateText('Injoignable')} />
              )}
              <div>
                <p>
                  <strong>{r.name}</strong>
                  {r.ms !== null && ` · ${translateText('{ms} ms', { ms: formatNumber(r.ms) })}`}
                </p>
                <small class="diagnosis-url">{r.url}</small>
                <p class={r.ok ? 'diagnosis-message' : 'diagnosis-message options-error'}>{r.message}</p>
              </div>
            </li>
          ))}
        </ul>
      )}
      {rows?.some((r) => !r.ok) && (
        <p class="options-note">
          {translateText(
            'En entreprise, transmettez le rapport à votre service informatique : il indique les adresses à autoriser. Vous pouvez aussi l\'envoyer au support Corvane.',
          )}
        </p>
      )}
    </section>
  )
}
