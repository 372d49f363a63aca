// What the program tells support about this installation: the account and installation lines, the text
// copied by the about dialog and joined to support mails, and the mail links themselves.
import { buildSettings } from '../../bridge'
import { translateText } from '../../i18n'
import type { AppInfo } from '../../model/application'
import type { UserProfile } from '../../model/session'
import { PAGE_BUILD, PAGE_VERSION } from '../signin/SignIn'

export interface InfoLine {
  label: string
  value: string
}

export function accountLines(profile: UserProfile): InfoLine[] {
  const account = profile.onBehalfOf
    ? translateText("{account} (pour le compte d'un client)", { account: profile.onBehalfOf })
    : profile.technicalId
  return [
    { label: translateText('Connecté en tant que'), value: profile.email },
    { label: translateText('Compte ouvert'), value: account },
  ]
}

export function installationLines(info: AppInfo | null): InfoLine[] {
  if (!info) return []
  const engine = /Edg\//.test(info.userAgent ?? '') ? 'WebView2' : 'WebKit'
  return [
    { label: translateText('Système'), value: info.os },
    { label: translateText("Moteur d'affichage"), value: info.webview ? `${engine} ${info.webview}` : '–' },
    { label: translateText('Dossier des données'), value: info.dataDir || '–' },
  ]
}

export function installationInfo(profile: UserProfile, info: AppInfo | null): string {
  const lines = [
    `Plumet Desktop ${PAGE_VERSION} (${info?.build ?? ''})`,
    translateText('Build : {build}', { build: PAGE_BUILD }),
    ...[...accountLines(profile), ...installationLines(info)].map((l) => translateText('{label} : {value}', { ...l })),
    translateText('Client : {userAgent}', { userAgent: info?.userAgent ?? '' }),
  ]
  return lines.join('\n')
}

export function supportMailLink(subject: string, body: string): string {
  return `mailto:${buildSettings.supportEmail}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`
}

/** The mail with the installation's details below the place left for the user's words. */
export function plainSupportMail(profile: UserProfile, info: AppInfo | null): string {
  const body = [
    translateText('Bonjour,'),
    '',
    '',
    '',
    '---',
    translateText('Informations sur mon installation :'),
    installationInfo(profile, info),
    '',
  ].join('\n')
  return supportMailLink('Plumet Desktop', body)
}
