// The application options, cached from the first read: options_get once, then the answer of each change.
// The file pickers take the campaigns folder from here.
import { signal } from '@preact/signals'
import { callOperation } from '../bridge'
import { setCampaignsFolderSource } from '../bridge/pickers'
import type { AppOptions, OptionsAnswer } from '../model/application'

/** The last options answer; null until they are read. */
export const options = signal<OptionsAnswer | null>(null)

export async function loadOptions(force = false): Promise<OptionsAnswer> {
  if (!options.value || force) options.value = await callOperation('options_get')
  return options.value
}

export async function saveOptions(newOptions: AppOptions, proxyPassword?: string): Promise<OptionsAnswer> {
  options.value = await callOperation('options_set', { options: newOptions, proxyPassword: proxyPassword ?? null })
  return options.value
}

export async function defaultSenderFor(account: string): Promise<string | null> {
  try {
    const answer = await loadOptions()
    return answer.options.defaultSenders?.[account] ?? null
  } catch {
    return null
  }
}

export async function setDefaultSender(account: string, sender: string | null): Promise<OptionsAnswer> {
  options.value = await callOperation('default_sender_set', { account, sender })
  return options.value
}

/** The campaigns folder of the cached options, without loading them. */
export function campaignsFolder(): string {
  return options.value?.options.campaignsFolder ?? ''
}

/** For tests and for a new sign-in: forget the cached options. */
export function resetOptionsCache(answer: OptionsAnswer | null = null): void {
  options.value = answer
}

setCampaignsFolderSource(campaignsFolder)
