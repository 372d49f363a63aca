import { afterEach, expect, it } from 'vitest'
import { pickCampaignSavePath, pickExportPath } from '../bridge'
import type { AppOptions } from '../model/application'
import { installFakeNative } from '../test/fakeNative'
import { campaignsFolder, defaultSenderFor, loadOptions, resetOptionsCache, saveOptions, setDefaultSender } from './options'

afterEach(() => {
  resetOptionsCache()
})

it('caches the options and reads default senders from them', async () => {
  const { sent } = installFakeNative({
    operations: {
      options_get: {
        options: { campaignsFolder: 'C:\\Campagnes\\', defaultSenders: { 'k@h': 'ACME' } }, hasProxyPassword: false, logDir: null,
      },
    },
  })
  await loadOptions()
  await loadOptions()
  expect(sent.length).toBe(1)
  expect(await defaultSenderFor('k@h')).toBe('ACME')
  expect(await defaultSenderFor('other')).toBeNull()
  installFakeNative({ commands: { 'plugin:dialog|save': (args) => args } })
  const save = await pickCampaignSavePath('Ma campagne.plumet')
  expect(save).toBeNull() // the dialog answered no path
  const { sent: dialogs } = installFakeNative({ commands: { 'plugin:dialog|save': 'C:\\Campagnes\\x.CSV' } })
  expect(await pickExportPath('csv', 'liste')).toBe('C:\\Campagnes\\x.CSV')
  expect((dialogs[0].args.options as { defaultPath: string }).defaultPath).toBe('C:\\Campagnes\\liste.csv')
  await pickCampaignSavePath('D:/autre/nom.plumet')
  expect((dialogs[1].args.options as { defaultPath: string }).defaultPath).toBe('D:/autre/nom.plumet')
})

const appOptions: AppOptions = {
  startup: 'home', campaignsFolder: '/campagnes', autoSaveOnSend: true, anonymize: { enabled: false, months: 12, ask: true },
  diagnosticLog: false, proxy: { mode: 'system', kind: 'http', host: '', port: 8080, auth: false, username: '' },
  checkUpdates: true, defaultSenders: {},
}

it.each([
  ['options_set', () => saveOptions(appOptions, 'secret'), { options: appOptions, proxyPassword: 'secret' }],
  ['default_sender_set', () => setDefaultSender('k@h', null), { account: 'k@h', sender: null }],
])('keeps the answer of %s as the cached options', async (name, change, args) => {
  const answer = { options: appOptions, hasProxyPassword: true, logDir: null }
  const { operations } = installFakeNative({ operations: { [name]: answer } })
  expect(campaignsFolder()).toBe('')
  await change()
  expect(campaignsFolder()).toBe('/campagnes')
  expect(await loadOptions()).toEqual(answer)
  expect(operations).toEqual([{ cmd: name, args }])
})
