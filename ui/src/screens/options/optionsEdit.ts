// The rules of the options being edited: what the proxy password argument of a save is, how typed numbers are
// read, which servers the network diagnosis tries and the report it gives to an IT department.
import { clientConfig, updateManifestUrl } from '../../bridge'
import { formatNumber, translateText } from '../../i18n'
import { formatDateTime } from '../../i18n/dates'
import type { DiagnoseResult, DiagnoseTarget, Proxy } from '../../model/application'
import { PAGE_BUILD, PAGE_VERSION } from '../signin/SignIn'

/** The proxy password to store: the typed one for a manual proxy with authentication (none typed keeps the
 * stored one: null); otherwise an empty text that deletes a stored password, or null when none is stored. */
export function proxyPasswordArgument(proxy: Proxy, typed: string, hasStored: boolean): string | null {
  if (proxy.mode === 'manual' && proxy.auth) return typed === '' ? null : typed
  return hasStored ? '' : null
}

/** The months of the anonymisation: an entry below 1 or not a number becomes 1. */
export function readMonths(text: string): number {
  const n = Math.trunc(Number(text))
  return text.trim() === '' || !Number.isFinite(n) || n < 1 ? 1 : n
}

/** The proxy port: anything not a number becomes 0. */
export function readPort(text: string): number {
  const n = Math.trunc(Number(text))
  return text.trim() === '' || !Number.isFinite(n) ? 0 : n
}

export function diagnosisTargets(): DiagnoseTarget[] {
  return [
    {
      name: translateText('Compte Corvane (connexion)'),
      url: `${clientConfig.issuerUrl.replace(/\/+$/, '')}/.well-known/jwks.json`,
    },
    { name: translateText('API Plumet'), url: `${clientConfig.apiUrl}/doc/` },
    { name: translateText('Mises à jour'), url: updateManifestUrl() },
  ]
}

function proxyWords(proxy: Proxy): string {
  if (proxy.mode === 'system') return translateText('réglages du système')
  if (proxy.mode === 'direct') return translateText('connexion directe')
  return `${translateText('proxy manuel')} ${proxy.kind} ${proxy.host}:${proxy.port}`
}

export function diagnosisReport(rows: DiagnoseResult[], proxy: Proxy, os: string | null, now: Date = new Date()): string {
  const lines = [
    `Plumet Desktop ${PAGE_VERSION} (${PAGE_BUILD})`,
    translateText('Système : {os}', { os: os || '–' }),
    translateText('Proxy : {proxy}', { proxy: proxyWords(proxy) }),
    translateText('Diagnostic du {date}', { date: formatDateTime(now) }),
    '',
    ...rows.map((r) => {
      const line = translateText('{name} : {address} : {message}', {
        name: r.name,
        address: r.ms !== null ? `${r.url} (${translateText('{ms} ms', { ms: formatNumber(r.ms) })})` : r.url,
        message: r.message,
      })
      return `${r.ok ? '✓' : '✗'} ${line}`
    }),
  ]
  return lines.join('\n')
}
