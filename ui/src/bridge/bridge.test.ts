import { describe, expect, it, vi } from 'vitest'
import { setLanguage } from '../i18n'
import { installFakeNative } from '../test/fakeNative'
import {
  callOperation, errorText, isInsideApp, openExternal, isLegacyCampaignPath, launchTake, listsAccountKey, pickCampaignSavePath, pickExportPath, pickFolder,
  reshapeAnswer,
  setPathPrompt, updateCheck, clientConfig,
} from './index'

describe('outside the application', () => {
  it('answers what the development page needs', async () => {
    expect(isInsideApp()).toBe(false)
    expect(await launchTake()).toEqual([])
    await expect(callOperation('doc_info')).rejects.toThrow('Cette fonction nécessite l\'application Plumet.')
    await expect(updateCheck()).rejects.toThrow('Mises à jour : appli de bureau uniquement.')
  })
  it('asks pickers through the text prompt', async () => {
    const prompt = vi.fn(async () => '/tmp/x')
    setPathPrompt(prompt)
    expect(await pickExportPath('csv', 'liste')).toBe('/tmp/x.csv')
    expect(prompt).toHaveBeenCalledWith('Exporter la liste', 'Chemin complet du fichier (navigateur de développement) :', 'liste.csv')
  })
})

describe('inside the application', () => {
  it('sends operations through doc_call with apiUrl and keeps error texts unchanged', async () => {
    const { sent } = installFakeNative({
      operations: { doc_info: { ok: 1 }, bad: new Error('Paramètres invalides : x') },
    })
    expect(await callOperation('doc_info')).toEqual({ ok: 1 })
    expect(sent[0]).toEqual({ cmd: 'doc_call', args: { cmd: 'doc_info', args: {}, apiUrl: clientConfig.apiUrl } })
    // @ts-expect-error an operation that the map does not hold, sent all the same
    const failure = await callOperation('bad').catch((e) => errorText(e))
    expect(failure).toBe('Paramètres invalides : x')
  })
  it('titles the native dialogs with what they are for', async () => {
    const { sent } = installFakeNative({
      commands: { 'plugin:dialog|save': '/tmp/Relances.plumet', 'plugin:dialog|open': null },
    })
    expect(await pickCampaignSavePath('Sans titre.plumet')).toBe('/tmp/Relances.plumet')
    expect(await pickFolder('')).toBeNull()
    expect(sent.map((s) => [s.cmd, (s.args.options as { title: string }).title])).toEqual([
      ['plugin:dialog|save', 'Enregistrer la campagne'],
      ['plugin:dialog|open', 'Dossier des campagnes'],
    ])
  })
})

describe('the opener', () => {
  it.each([
    ['fr', "Impossible d'ouvrir le navigateur : Operation not supported\nAdresse à ouvrir vous-même : https://aide.example/fr"],
    ['en', "Couldn't open the browser: Operation not supported\nAddress to open yourself: https://aide.example/fr"],
  ] as const)('says in its own sentence that an address could not be opened, with the address to copy (%s)', async (lang, text) => {
    setLanguage(lang)
    try {
      installFakeNative({ commands: { 'plugin:opener|open_url': new Error('Operation not supported') } })
      await expect(openExternal('https://aide.example/fr')).rejects.toThrow(text)
    } finally {
      setLanguage('fr')
    }
  })
})

describe('records and reshaping', () => {
  it('keys block lists by account and host', () => {
    expect(listsAccountKey('T1', 'https://api.example:8443/v1')).toBe('T1@api.example:8443')
    expect(listsAccountKey('T1', 'not a url')).toBe('T1@api')
  })
  it('reshapes the account answers', () => {
    expect(reshapeAnswer('api_user', { Credits: '12,5', Rates: [{ Cost: 'abc' }, { Cost: 0.04 }] })).toEqual({
      Credits: 12.5, Rates: [{ Cost: 0 }, { Cost: 0.04 }],
    })
    expect(reshapeAnswer('api_user', { Credits: 3 })).toEqual({ Credits: 3, Rates: [] })
    expect(reshapeAnswer('api_senders', { OK: ['A'] })).toEqual({ ok: ['A'], pending: [], blocked: [] })
    expect(reshapeAnswer('api_history', { data: { Campaign: 'x' } })).toEqual([{ Campaign: 'x' }])
    expect(reshapeAnswer('api_history', {})).toEqual([])
    const sorted = reshapeAnswer('api_scheduled', [
      { ScheduledDateTime: '2024-07-02 10:00' }, { ScheduledDateTime: 'n/a' }, { ScheduledDateTime: '2024-07-01 10:00' },
    ]) as Array<{ ScheduledDateTime: string }>
    expect(sorted.map((s) => s.ScheduledDateTime)).toEqual(['n/a', '2024-07-01 10:00', '2024-07-02 10:00'])
  })
  it('tells legacy paths', () => {
    expect(isLegacyCampaignPath('C:\\a\\B.SMS')).toBe(true)
    expect(isLegacyCampaignPath('/a/b.save')).toBe(true)
    expect(isLegacyCampaignPath('/a.sms/b.plumet')).toBe(false)
  })
  it('gives error texts', () => {
    expect(errorText('t')).toBe('t')
    expect(errorText(new Error('m'))).toBe('m')
    expect(errorText(42)).toBe('42')
  })
})
