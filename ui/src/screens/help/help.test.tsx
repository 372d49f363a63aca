import { render, screen, waitFor } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { QuestionHost } from '../../components/QuestionHost'
import { setLanguage } from '../../i18n'
import type { AppInfo } from '../../model/application'
import { snapshot } from '../../state/document'
import { notes } from '../../state/notifications'
import { installFakeNative, type Answer } from '../../test/fakeNative'
import { docInfo, profile } from '../../test/fixtures'
import { AboutDialog } from './AboutDialog'
import { installationInfo, plainSupportMail } from './installation'
import { RollbackDialog, rollbackMail } from './RollbackDialog'
import { SupportDialog } from './SupportDialog'
import { checkForUpdate, rollbackToOldVersion } from './updateFlows'

const info: AppInfo = {
  version: '8.0.1', build: 'n42', os: 'Debian GNU/Linux 12', webview: '2.50.1', dataDir: '/home/marie/.local/share/plumet',
  logDir: null, userAgent: 'Mozilla/5.0 AppleWebKit/605.1.15',
}

afterEach(() => {
  setLanguage('fr')
  snapshot.value = null
})

describe('the installation information', () => {
  it('holds the versions, the account, the installation and the client, one line each', () => {
    expect(installationInfo(profile({ onBehalfOf: 'Client SA' }), info).split('\n')).toEqual([
      'Plumet Desktop 8.0.1 (n42)',
      'Build : 20261129104513',
      'Connecté en tant que : marie@example.org',
      "Compte ouvert : Client SA (pour le compte d'un client)",
      'Système : Debian GNU/Linux 12',
      "Moteur d'affichage : WebKit 2.50.1",
      'Dossier des données : /home/marie/.local/share/plumet',
      'Client : Mozilla/5.0 AppleWebKit/605.1.15',
    ])
    expect(installationInfo(profile(), null).split('\n').slice(0, 4)).toEqual([
      'Plumet Desktop 8.0.1 ()', 'Build : 20261129104513', 'Connecté en tant que : marie@example.org', 'Compte ouvert : T1',
    ])
  })

  it('writes its lines in English', () => {
    setLanguage('en')
    expect(installationInfo(profile({ onBehalfOf: 'Client SA' }), info).split('\n')).toEqual([
      'Plumet Desktop 8.0.1 (n42)',
      'Build: 20261129104513',
      'Signed in as: marie@example.org',
      'Account open: Client SA (on behalf of a client)',
      'System: Debian GNU/Linux 12',
      'Display engine: WebKit 2.50.1',
      'Data folder: /home/marie/.local/share/plumet',
      'Client: Mozilla/5.0 AppleWebKit/605.1.15',
    ])
  })

  it('makes mail links with the subject and the body percent-encoded', () => {
    const link = plainSupportMail(profile(), null)
    const [head, body] = link.split('&body=')
    expect(head).toBe('mailto:support@corvane.example?subject=Plumet%20Desktop')
    expect(decodeURIComponent(body).startsWith('Bonjour,\n\n\n\n---\nInformations sur mon installation :\nPlumet Desktop')).toBe(true)
    expect(decodeURIComponent(body).endsWith('Client : \n')).toBe(true)
  })

  it('sends no rollback mail for a blank answer, and the trimmed answer otherwise', () => {
    expect(rollbackMail('  \n ', 'info')).toBeNull()
    const mail = rollbackMail('  Trop lent.  ', 'info')!
    expect(decodeURIComponent(mail.split('&body=')[1])).toBe('Trop lent.\n\n---\nInformations sur mon installation :\ninfo\n')
    expect(decodeURIComponent(mail.split('&body=')[0])).toContain("Plumet Desktop : retour à l'ancienne version")
  })
})

describe('the about dialog', () => {
  it('adds the native build and enables the copy once app_info answered', async () => {
    let answer: (v: unknown) => void = () => {}
    installFakeNative({ operations: { app_info: () => new Promise((r) => (answer = r)) } })
    const writeText = vi.fn(async (_t: string) => {})
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } })
    render(<AboutDialog profile={profile()} onClose={() => {}} checkForUpdate={() => {}} />)
    const copy = screen.getByRole('button', { name: 'Copier les informations' }) as HTMLButtonElement
    expect(copy.disabled).toBe(true)
    expect(screen.getByText('Version 8.0.1')).toBeTruthy()
    expect(document.activeElement?.textContent).toBe('Fermer')
    answer(info)
    expect(await screen.findByText('Version 8.0.1 (n42)')).toBeTruthy()
    await userEvent.click(copy)
    expect(writeText.mock.calls[0][0]).toBe(installationInfo(profile(), info))
    expect(notes.value[0].text).toBe('Informations copiées : collez-les dans votre message au support.')
    writeText.mockRejectedValueOnce(new Error('refusé'))
    await userEvent.click(copy)
    await waitFor(() => expect(notes.value[0]).toMatchObject({ text: 'Copie impossible : sélectionnez le texte à la main.', important: true }))
  })

  it('closes, then looks for an update, from its button', async () => {
    installFakeNative({ operations: { app_info: info } })
    const order: string[] = []
    render(<AboutDialog profile={profile()} onClose={() => order.push('close')} checkForUpdate={() => order.push('check')} />)
    await userEvent.click(screen.getByRole('button', { name: 'Rechercher une mise à jour' }))
    expect(order).toEqual(['close', 'check'])
  })
})

it.each([
  ['fr', 'https://aide.corvane.example/fr/'],
  ['en', 'https://aide.corvane.example/en/'],
] as const)('the support dialog opens the help site in the interface language (%s)', async (language, url) => {
  setLanguage(language)
  installFakeNative({ operations: { app_info: info } })
  const openLink = vi.fn()
  render(<SupportDialog profile={profile()} onClose={() => {}} openLink={openLink} />)
  const faq = screen.getByRole('button', { name: /aide\.corvane\.example/ })
  await userEvent.click(faq)
  await userEvent.click(screen.getByRole('button', { name: /\+33 1 00 00 00 00/ }))
  expect(openLink.mock.calls).toEqual([[url], ['tel:+33100000000']])
})

it('the rollback dialog starts the rollback without any mail for a blank answer, after closing', async () => {
  installFakeNative({ operations: { app_info: info } })
  const order: string[] = []
  render(
    <RollbackDialog profile={profile()} onClose={() => order.push('close')} openLink={(u) => order.push(u)} rollback={() => order.push('rollback')} />,
  )
  expect(document.activeElement?.textContent).toBe('Annuler')
  await userEvent.type(screen.getByRole('textbox'), '   ')
  await userEvent.click(screen.getByRole('button', { name: "Revenir à l'ancienne version" }))
  expect(order).toEqual(['close', 'rollback'])
})

describe('the update check and the rollback', () => {
  function flows(extra: Record<string, Answer> = {}, commands: Record<string, Answer> = {}) {
    const fake = installFakeNative({
      operations: { send_progress: null, doc_close: null, doc_open: docInfo({ fileName: 'Relance.plumet' }), doc_new: docInfo(), options_get: { options: {} }, ...extra },
      commands,
    })
    const busy: string[] = []
    const f = {
      accountKey: 'T1@h',
      refuseWhileSending: vi.fn(async () => false),
      confirmDiscard: vi.fn(async () => true),
      closeCampaign: vi.fn(async () => true),
      switchDocument: vi.fn(),
      runBusy: async <T,>(label: string, work: () => Promise<T>) => {
        busy.push(label)
        try {
          return await work()
        } catch (e) {
          notes.value = [{ id: 1, at: '', text: String((e as Error).message), level: 'error', important: true, campaign: null, action: null }]
          return undefined
        }
      },
    }
    return { fake, f, busy }
  }

  it.each([
    ['manual: no newer version is said', true, null, 'Plumet est à jour (version 8.0.1).'],
    ['silent: no newer version says nothing', false, null, null],
    ['manual: a failure is shown', true, new Error('Serveur injoignable.'), 'Serveur injoignable.'],
    ['silent: a failure says nothing', false, new Error('Serveur injoignable.'), null],
  ])('%s', async (_case, manual, answer, note) => {
    notes.value = []
    const { f } = flows({}, { update_check: answer as Answer })
    await checkForUpdate(f, manual)
    expect(notes.value[0]?.text ?? null).toBe(note)
  })

  it('offers a newer version with its notes, and installs it after the guards, reopening the campaign when still running', async () => {
    snapshot.value = docInfo({ path: '/c/Relance.plumet' })
    const { fake, f, busy } = flows({}, {
      update_check: { version: '8.1.0', currentVersion: '8.0.1', notes: 'Corrections.' },
      update_install: null,
    })
    render(<QuestionHost />)
    const done = checkForUpdate(f, true)
    const question = await screen.findByRole('alertdialog', { name: 'Nouvelle version de Plumet' })
    expect(question.textContent).toContain(
      "La version 8.1.0 est disponible (vous avez la 8.0.1).\n\nCorrections.\n\nL'installation ferme Plumet, puis le relance.",
    )
    await userEvent.click(screen.getByRole('button', { name: 'Installer maintenant' }))
    await done
    expect(busy).toEqual(["Recherche d'une mise à jour…", 'Installation de la mise à jour…', 'Ouverture…'])
    expect(f.closeCampaign).toHaveBeenCalledOnce()
    expect(fake.operations.filter((o) => o.cmd === 'doc_open').map((o) => o.args)).toEqual([{ path: '/c/Relance.plumet' }])
    expect(f.switchDocument).toHaveBeenCalledOnce()
  })

  it('installs nothing while a sending runs, nor after "Plus tard"', async () => {
    const { fake, f } = flows({}, { update_check: { version: '8.1.0', currentVersion: '8.0.1' } })
    render(<QuestionHost />)
    f.refuseWhileSending.mockResolvedValueOnce(true)
    let done = checkForUpdate(f, false)
    await userEvent.click(await screen.findByRole('button', { name: 'Installer maintenant' }))
    await done
    done = checkForUpdate(f, false)
    await userEvent.click(await screen.findByRole('button', { name: 'Plus tard' }))
    await done
    expect(f.closeCampaign).not.toHaveBeenCalled()
    expect(fake.sent.map((c) => c.cmd)).not.toContain('update_install')
  })

  it('reports that the rollback exists only elsewhere, then opens a new campaign and the home screen again', async () => {
    const { fake, f, busy } = flows({}, { rollback_start: new Error("Le retour à l'ancienne version n'existe que sous Windows.") })
    const show = vi.fn()
    await rollbackToOldVersion(f, { shown: () => true, show })
    expect(busy).toEqual(["Téléchargement de l'ancienne version…", 'Ouverture…'])
    expect(notes.value[0].text).toBe("Le retour à l'ancienne version n'existe que sous Windows.")
    expect(fake.operations.map((o) => o.cmd)).toContain('doc_new')
    expect(show).toHaveBeenCalledOnce()
  })
})
