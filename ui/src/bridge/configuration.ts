// The client configuration that the sign-in and doc_call carry, and the build settings' addresses (the same
// file, config/build-settings.json, configures the native side).
import settings from '@build-settings'

export interface ClientConfig {
  issuerUrl: string
  clientId: string
  redirectPort: number
  apiUrl: string
}

export const clientConfig: ClientConfig = {
  issuerUrl: settings.issuerUrl,
  clientId: 'plumet-desktop',
  redirectPort: 47822,
  apiUrl: settings.apiUrl,
}

export const buildSettings = {
  helpSite: settings.helpSite,
  supportSite: settings.supportSite,
  supportEmail: settings.supportEmail,
  supportPhone: settings.supportPhone,
  updateHost: settings.updateHost,
  /** The short address of the opt-out mention, also the host of the link shortener's short links. */
  optOutAddress: settings.optOutAddress,
  weezeventApiUrl: settings.weezeventApiUrl,
}

/** The "tel:" link of the support telephone number: its "+" and digits only. */
export function supportPhoneLink(): string {
  return `tel:${buildSettings.supportPhone.replace(/[^+\d]/g, '')}`
}

/** The update manifest's address, the same as the updater's endpoint. */
export function updateManifestUrl(): string {
  return `https://${buildSettings.updateHost}/desktop/plumet/latest.json`
}

/** The host name of an address; the address itself when it cannot be read. */
export function hostOf(url: string): string {
  try {
    return new URL(url).host || url
  } catch {
    return url
  }
}

const trimSlashes = (s: string) => s.replace(/\/+$/, '')

/** The account service's page of a kind: "profile", or the product page for every other kind. */
export function accountPageUrl(kind: string): string {
  return trimSlashes(clientConfig.issuerUrl) + (kind === 'profile' ? '/profile' : '/plumet')
}

export function helpSiteUrl(language: string): string {
  return `${trimSlashes(buildSettings.helpSite)}/${language}/`
}

/** The account of the block lists: technicalId "@" the web API's host (with its port); "api" when unparsable. */
export function listsAccountKey(technicalId: string, apiUrl: string = clientConfig.apiUrl): string {
  let host = 'api'
  try {
    const parsed = new URL(apiUrl)
    if (parsed.host) host = parsed.host
  } catch {
    // keeps "api"
  }
  return `${technicalId}@${host}`
}
