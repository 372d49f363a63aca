import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { beforeEach, describe, expect, it } from 'vitest'
import { QuestionHost } from '../../components/QuestionHost'
import { attachNotes, notes } from '../../state/notifications'
import { resetDocumentState } from '../../state/document'
import { resetOptionsCache } from '../../state/options'
import { session } from '../../state/session'
import { installFakeNative, type FakeTable } from '../../test/fakeNative'
import { docInfo, profile } from '../../test/fixtures'
import { Frame } from './Frame'

const saved = docInfo({ fileName: 'Relance.plumet', path: '/c/Relance.plumet' })
const dirty = docInfo({ fileName: 'Relance.plumet', path: '/c/Relance.plumet', dirty: true })
const untitledDirty = docInfo({ dirty: true, suggestedPath: '/c/Sans titre.plumet' })

/** The native side of a frame's start: no launch file, no crash copy, options asking for a new campaign. */
function native(extra: FakeTable = {}) {
  return installFakeNative({
    commands: {
      launch_take: [],
      'plugin:window|set_title': null,
      'plugin:window|destroy': null,
      ...extra.commands,
    },
    operations: {
      options_get: { options: { startup: 'new', defaultSenders: { 'T1@127.0.0.1:8443': 'MAIRIE' } }, hasProxyPassword: false, logDir: null },
      work_orphans: [],
      doc_new: docInfo(),
      api_user: { Credits: 10, Rates: [] },
      lists_status: [],
      lists_sync: { status: [] },
      blocks_refresh: { changed: false },
      steps: {},
      send_progress: null,
      doc_close: null,
      anonymize_check: { due: false, ask: false, months: 0, lastSendingAt: null, rows: 0 },
      ...extra.operations,
    },
  })
}

function showFrame() {
  return render(
    <>
      <Frame profile={profile()} />
      <QuestionHost />
    </>,
  )
}

const names = (list: { cmd: string }[]) => list.map((c) => c.cmd)

// The frame shown, an old campaign handed over by a second launch, and its conversion accepted.
async function convertLaunchedCampaign(fake: ReturnType<typeof native>) {
  showFrame()
  await screen.findByText('Sans titre.plumet')
  await waitFor(() => expect(fake.sent.filter((c) => c.cmd === 'plugin:event|listen')).toHaveLength(2))
  fake.emit('launch-files')
  await screen.findByRole('alertdialog', { name: "Campagne de l'ancienne version" })
  await userEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Convertir' }))
}

beforeEach(() => {
  resetDocumentState()
  localStorage.clear()
  resetOptionsCache()
  attachNotes('T1')
  session.value = null
})

describe('start-up', () => {
  it('creates a campaign with the default sender and keeps the window title in step with the snapshot', async () => {
    const fake = native({ operations: { doc_new: saved } })
    showFrame()
    await screen.findByText('Relance.plumet')
    const titles = () => fake.sent.filter((c) => c.cmd === 'plugin:window|set_title').map((c) => c.args.value)
    await waitFor(() => expect(titles().at(-1)).toBe('Relance.plumet – Plumet'))
    expect(fake.operations.find((o) => o.cmd === 'doc_new')!.args).toEqual({ sender: null })
    expect(document.title).toBe('Relance.plumet – Plumet')
  })

  it('opens the first launch file over a new campaign', async () => {
    const fake = native({
      commands: { launch_take: ['/c/Relance.plumet', '/c/Autre.plumet'] },
      operations: { doc_open: saved },
    })
    showFrame()
    await screen.findByText('Relance.plumet')
    const docs = names(fake.operations).filter((n) => n.startsWith('doc_'))
    expect(docs).toEqual(['doc_new', 'doc_open'])
    expect(fake.operations.find((o) => o.cmd === 'doc_open')!.args).toEqual({ path: '/c/Relance.plumet' })
  })

  it('opens the last existing recent campaign, and a new one when that opening fails', async () => {
    const recents = [
      { path: '/c/Gone.plumet', exists: false },
      { path: '/c/Relance.plumet', exists: true },
    ]
    const last = native({
      operations: { options_get: { options: { startup: 'last' } }, recents_list: recents, doc_open: saved },
    })
    const { unmount } = showFrame()
    await screen.findByText('Relance.plumet')
    expect(last.operations.find((o) => o.cmd === 'doc_open')!.args).toEqual({ path: '/c/Relance.plumet' })
    expect(names(last.operations)).not.toContain('doc_new')
    unmount()
    resetOptionsCache()

    const failing = native({
      operations: { options_get: { options: { startup: 'last' } }, recents_list: recents, doc_open: new Error('Fichier verrouillé.') },
    })
    showFrame()
    await screen.findByText('Sans titre.plumet')
    expect(names(failing.operations).filter((n) => n.startsWith('doc_'))).toEqual(['doc_open', 'doc_new'])
  })

  it('asks about each crash copy in turn: "Plus tard" goes on to the next, recovering stops the questions', async () => {
    const copy = (id: string, fileName: string, rows: number) => ({ id, fileName, source: null, modifiedAt: null, rows })
    const fake = native({
      operations: {
        work_orphans: [copy('w1', 'A.plumet', 1), copy('w2', 'B.plumet', 2500), copy('w3', 'C.plumet', 3)],
        work_recover: (args) => docInfo({ fileName: args.id === 'w2' ? 'B.plumet' : '?', dirty: true }),
      },
    })
    showFrame()
    const first = await screen.findByRole('alertdialog', { name: 'Récupérer une campagne ?' })
    expect(first.textContent).toContain('« A.plumet » était ouverte (1 destinataire, dernière modification le date inconnue)')
    await userEvent.click(screen.getByRole('button', { name: 'Plus tard' }))
    await waitFor(() => expect(screen.getByRole('alertdialog').textContent).toMatch(/\(2\s500 destinataires/))
    await userEvent.click(screen.getByRole('button', { name: 'Récupérer' }))
    await screen.findByText('B.plumet (modifié)')
    expect(screen.queryByRole('alertdialog')).toBeNull()
    expect(fake.operations.filter((o) => o.cmd === 'work_recover').map((o) => o.args)).toEqual([{ id: 'w2' }])
    expect(names(fake.operations)).not.toContain('doc_new')
    expect(notes.value[0].text).toBe('« B.plumet » récupérée : enregistrez-la pour conserver ces modifications.')
  })
})

describe('the quit flow on the window close request', () => {
  it.each([
    ['"Annuler" keeps the window open', dirty, 'Annuler', {}, false],
    ['"Ne pas enregistrer" closes the campaign and the window', dirty, 'Ne pas enregistrer', {}, true],
    ['"Enregistrer" saves to the campaign file, then closes', dirty, 'Enregistrer', {}, true],
    ['"Enregistrer" on a never-saved campaign whose save dialog is cancelled keeps it open', untitledDirty, 'Enregistrer', { 'plugin:dialog|save': null }, false],
  ])('%s', async (_case, start, button, commands, destroyed) => {
    const fake = native({ commands, operations: { doc_new: start, doc_save: saved } })
    showFrame()
    await screen.findByText(start.fileName, { exact: false })
    await waitFor(() => expect(names(fake.sent)).toContain('plugin:event|listen'))
    fake.emit('close-requested')
    await screen.findByRole('alertdialog', { name: 'Enregistrer les modifications ?' })
    await userEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: button }))
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull())
    if (destroyed) await waitFor(() => expect(names(fake.sent)).toContain('plugin:window|destroy'))
    else {
      await act(() => new Promise((r) => setTimeout(r, 50)))
      expect(names(fake.sent)).not.toContain('plugin:window|destroy')
      expect(names(fake.operations)).not.toContain('doc_close')
    }
    if (start === untitledDirty && button === 'Enregistrer')
      expect(fake.sent.find((c) => c.cmd === 'plugin:dialog|save')!.args.options).toMatchObject({ defaultPath: '/c/Sans titre.plumet' })
  })

  it('refuses while a sending runs, and when closing the campaign fails', async () => {
    const running = { test: false, scheduled: false, phase: 'send', done: 1, total: 9, ok: 1, batch: 1, batches: 1 }
    const fake = native({ operations: { send_progress: (_a, n) => (n === 0 ? running : null), doc_close: new Error('Écriture impossible.') } })
    showFrame()
    await screen.findByText('Sans titre.plumet')
    await waitFor(() => expect(names(fake.sent)).toContain('plugin:event|listen'))
    fake.emit('close-requested')
    await waitFor(() => expect(notes.value[0]?.text).toBe("Un envoi est en cours : attendez qu'il se termine avant de fermer ou de changer de campagne."))
    expect(notes.value[0].level).toBe('error')
    fake.emit('close-requested')
    await waitFor(() => expect(notes.value[0]?.text).toBe('Écriture impossible.'))
    expect(names(fake.sent)).not.toContain('plugin:window|destroy')
  })
})

describe('during the session', () => {
  it('asks about unsaved changes before opening a file another launch hands over', async () => {
    const fake = native({
      commands: { launch_take: (_a, n) => (n === 0 ? [] : ['/c/Autre.plumet']) },
      operations: { doc_new: dirty, doc_open: docInfo({ fileName: 'Autre.plumet' }) },
    })
    showFrame()
    await screen.findByText('Relance.plumet', { exact: false })
    await waitFor(() => expect(fake.sent.filter((c) => c.cmd === 'plugin:event|listen')).toHaveLength(2))
    fake.emit('launch-files')
    await screen.findByRole('alertdialog', { name: 'Enregistrer les modifications ?' })
    expect(names(fake.operations)).not.toContain('doc_open')
    await userEvent.click(screen.getByRole('button', { name: 'Ne pas enregistrer' }))
    await screen.findByText('Autre.plumet')
  })

  it('asks for a conversion instead of opening an old campaign, whatever the case of its extension', async () => {
    const fake = native({ commands: { launch_take: (_a, n) => (n === 0 ? [] : ['/c/Vieille.SMS']) } })
    showFrame()
    await screen.findByText('Sans titre.plumet')
    await waitFor(() => expect(fake.sent.filter((c) => c.cmd === 'plugin:event|listen')).toHaveLength(2))
    fake.emit('launch-files')
    const dialog = await screen.findByRole('alertdialog', { name: "Campagne de l'ancienne version" })
    expect(dialog.textContent).toContain('(« Vieille.plumet » proposé)')
    await userEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Annuler' }))
    expect(names(fake.operations)).not.toContain('doc_open')
    expect(names(fake.operations)).not.toContain('legacy_import')
  })

  it.each([
    ['saved where the save dialog proposes', '/c/Vieille.plumet', "Enregistrée dans « Vieille.plumet »."],
    ['not saved when the save dialog is cancelled', null, 'Pas encore enregistrée'],
  ])('converts an old campaign, offers to save it, then shows the report: %s', async (_case, chosen, shown) => {
    const converted = docInfo({ fileName: 'Vieille.plumet', suggestedPath: '/c/Vieille.plumet', dirty: true })
    const report = {
      rows: 2, columns: ['Nom'], renamed: [], invalid: 0, duplicate: 0, highlighted: 0, unknownColors: 0, blacklist: 0,
      bouncelist: 0, alreadySent: 0, sendings: 1, message: true, unconvertedFields: [], functions: 0,
      functionsToRedo: [], testNumbers: 0, stopRuleChanged: false, skippedRows: 0,
    }
    const fake = native({
      commands: { launch_take: (_a, n) => (n === 0 ? [] : ['/c/Vieille.sms']), 'plugin:dialog|save': chosen },
      operations: {
        legacy_import: { info: converted, report },
        doc_save_as: { info: docInfo({ fileName: 'Vieille.plumet', path: '/c/Vieille.plumet' }), cleared: false },
      },
    })
    await convertLaunchedCampaign(fake)
    const dialog = await screen.findByRole('dialog', { name: 'Bilan de la conversion de Vieille.sms' })
    expect(dialog.textContent).toContain(shown)
    expect(fake.operations.find((o) => o.cmd === 'legacy_import')!.args).toEqual({ path: '/c/Vieille.sms' })
    expect(fake.sent.find((c) => c.cmd === 'plugin:dialog|save')!.args.options).toMatchObject({ defaultPath: '/c/Vieille.plumet' })
    expect(names(fake.operations).includes('doc_save_as')).toBe(chosen !== null)
    await userEvent.click(within(dialog).getByRole('button', { name: 'OK' }))
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Bilan de la conversion de Vieille.sms' })).toBeNull())
    // The keyboard goes on in the converted campaign (here without rows: at its import).
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Importer des destinataires' })))
  })

  it('marks the blocked numbers of a converted campaign before saving it: saved, it is not left modified', async () => {
    const converted = docInfo({ fileName: 'Vieille.plumet', suggestedPath: '/c/Vieille.plumet', dirty: true })
    const marked = docInfo({ fileName: 'Vieille.plumet', suggestedPath: '/c/Vieille.plumet', dirty: true, counts: { ...converted.counts, blacklist: 1 } })
    const report = {
      rows: 2, columns: ['Nom'], renamed: [], invalid: 0, duplicate: 0, highlighted: 0, unknownColors: 0, blacklist: 0,
      bouncelist: 0, alreadySent: 0, sendings: 0, message: true, unconvertedFields: [], functions: 0,
      functionsToRedo: [], testNumbers: 0, stopRuleChanged: false, skippedRows: 0,
    }
    // The marking of the converted campaign answers late: once the campaign is saved if the save comes first,
    // else after a while. Its snapshot is the campaign as it stood then, unsaved.
    let saveSent: () => void = () => {}
    const saveCame = new Promise<void>((ok) => (saveSent = ok))
    const fake = native({
      commands: { launch_take: (_a, n) => (n === 0 ? [] : ['/c/Vieille.sms']), 'plugin:dialog|save': '/c/Vieille.plumet' },
      operations: {
        legacy_import: { info: converted, report },
        blocks_refresh: () => {
          if (!names(fake.operations).includes('legacy_import')) return { changed: false }
          return Promise.race([saveCame, new Promise((ok) => setTimeout(ok, 100))]).then(() => ({ changed: true, info: marked }))
        },
        doc_save_as: () => {
          saveSent()
          return { info: docInfo({ fileName: 'Vieille.plumet', path: '/c/Vieille.plumet', counts: marked.counts }), cleared: false }
        },
      },
    })
    await convertLaunchedCampaign(fake)
    await screen.findByRole('dialog', { name: 'Bilan de la conversion de Vieille.sms' })
    await act(() => new Promise((r) => setTimeout(r, 200)))
    const ops = names(fake.operations)
    expect(ops.lastIndexOf('blocks_refresh')).toBeGreaterThan(ops.indexOf('legacy_import'))
    expect(document.title).toBe('Vieille.plumet – Plumet')
  })

  it('saves on Ctrl+S, and does nothing while a question dialog is open', async () => {
    const fake = native({ operations: { doc_new: dirty, doc_save: saved, work_orphans: [] } })
    showFrame()
    await screen.findByText('Relance.plumet', { exact: false })
    fake.emit('close-requested')
    await screen.findByRole('alertdialog')
    fireEvent.keyDown(document.activeElement!, { key: 's', ctrlKey: true })
    await act(() => new Promise((r) => setTimeout(r, 50)))
    expect(names(fake.operations)).not.toContain('doc_save')
    await userEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Annuler' }))
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull())
    fireEvent.keyDown(document.body, { key: 's', ctrlKey: true })
    await waitFor(() => expect(notes.value[0]?.text).toBe('« Relance.plumet » enregistré.'))
    expect(fake.operations.find((o) => o.cmd === 'doc_save')!.args).toEqual({ path: null })
  })

  it('opens the online help on F1, and says so when no browser opens it', async () => {
    const fake = native({ commands: { 'plugin:opener|open_url': new Error('Operation not supported') } })
    showFrame()
    await screen.findByText('Sans titre.plumet', { exact: false })
    fireEvent.keyDown(document.body, { key: 'F1' })
    await waitFor(() =>
      expect(notes.value[0]).toMatchObject({
        text: expect.stringMatching(/^Impossible d'ouvrir le navigateur : Operation not supported\nAdresse à ouvrir vous-même : https:/),
        level: 'error',
      }),
    )
    expect(fake.sent.filter((s) => s.cmd === 'plugin:opener|open_url')).toHaveLength(1)
  })

  it('stores the message typed on the Message page before a save within 400 ms, and opens the preview from it', async () => {
    const fake = native({
      operations: {
        doc_new: saved,
        doc_save: saved,
        api_senders: { OK: [] },
        sms_analyze: { analysis: null, gsm: '' },
        message_set: (a) => docInfo({ ...saved, dirty: true, message: a.message as typeof saved.message }),
        message_preview: null,
      },
    })
    showFrame()
    const nav = await screen.findByRole('navigation', { name: 'Étapes de la campagne' })
    await userEvent.click(within(nav).getByRole('button', { name: /^Message/ }))
    await userEvent.type(await screen.findByRole('textbox', { name: 'Texte du SMS' }), 'Salut')
    fireEvent.keyDown(document.body, { key: 's', ctrlKey: true })
    await waitFor(() => expect(names(fake.operations)).toContain('doc_save'))
    const order = names(fake.operations).filter((c) => c === 'message_set' || c === 'doc_save')
    expect(order).toEqual(['message_set', 'doc_save'])
    expect((fake.operations.find((o) => o.cmd === 'message_set')!.args.message as { text: string }).text).toBe('Salut')
    await userEvent.click(screen.getByRole('button', { name: 'Aperçu par destinataire' }))
    expect(await screen.findByText('Aucun destinataire dans la liste affichée.')).toBeTruthy()
    expect(screen.getByRole('dialog', { name: 'Aperçu par destinataire' })).toBeTruthy()
  })

  it('shows a session that expired during work as the failure of the flow, and keeps the campaign', async () => {
    const expired = 'Votre session a expiré : reconnectez-vous.'
    native({ operations: { doc_new: dirty, doc_save: new Error(expired) } })
    showFrame()
    await screen.findByText('Relance.plumet', { exact: false })
    fireEvent.keyDown(document.body, { key: 's', ctrlKey: true })
    await waitFor(() => expect(notes.value[0]).toMatchObject({ text: expired, level: 'error', important: true }))
    expect(screen.getByText('Relance.plumet', { exact: false }).textContent).toBe('Relance.plumet (modifié)')
  })
})
