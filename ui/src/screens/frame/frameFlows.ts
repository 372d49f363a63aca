// The frame's document flows and guards: new, open, save, save as, the conversion of an old campaign, the
// recovery offer at start, the anonymisation check, and the guards before a close, a sign-out, an account
// switch or the end of the program (a sending running, unsaved changes, the close itself). Every flow reads
// the newest snapshot after each wait; a failed step is shown as a long error notification and stops its flow.
import { signal } from '@preact/signals'
import {
  callOperation, errorText, isInsideApp, isLegacyCampaignPath, launchTake, listsAccountKey, pickCampaignSavePath,
  pickCampaignToOpen, windowModule,
} from '../../bridge'
import { focusWhenReady } from '../../components/focus'
import { markForTranslation, pluralText, translateText } from '../../i18n'
import { formatDate, formatDateTime } from '../../i18n/dates'
import type { DocInfo } from '../../model/document'
import type { LegacyReport } from '../../model/legacy'
import type { UserProfile } from '../../model/session'
import { applyInfo, snapshot, switchDocumentSnapshot } from '../../state/document'
import { notify, notifyError } from '../../state/notifications'
import { defaultSenderFor, loadOptions } from '../../state/options'
import { ask } from '../../state/questions'
import { endSession, switchSession } from '../../state/session'

export const SENDING_RUNS = markForTranslation(
  "Un envoi est en cours : attendez qu'il se termine avant de fermer ou de changer de campagne.",
)

export interface FrameFlows {
  busyLabel: ReturnType<typeof signal<string | null>>
  accountKey: string
  /** Where the Message page registers the function that stores its pending edit at once. */
  flushSlot: { current: (() => Promise<void>) | null }
  switchDocument(info: DocInfo): Promise<void>
  runBusy<T>(label: string, work: () => Promise<T>): Promise<T | undefined>
  saveCampaign(saveAs?: boolean): Promise<boolean>
  confirmDiscard(): Promise<boolean>
  refuseWhileSending(): Promise<boolean>
  closeCampaign(): Promise<boolean>
  newCampaign(): Promise<void>
  openCampaign(path: string): Promise<void>
  chooseAndOpen(): Promise<void>
  quitApplication(): Promise<void>
  signOut(): Promise<void>
  switchAccount(): Promise<void>
  offerRecovery(): Promise<boolean>
  /** Answers whether a crash copy was taken back. */
  startUp(): Promise<boolean>
  /** Closes the campaign for the home screen; a fresh untitled one takes its place unless it is one already. */
  goHome(): Promise<void>
  /** Where the frame registers how the home screen is shown. */
  showHome: { current: () => void }
  /** Where the frame registers how the conversion report of an old campaign is shown. */
  showLegacyReport: { current: (source: string, savedAs: string | null, report: LegacyReport) => void }
  openLaunchFile(): Promise<void>
  /** Called by switchDocument: the frame resets its workspace (banners, digest, page) and marks the numbers of
   * the account's block lists in the campaign; resolves once they are marked. */
  onSwitch: { current: () => Promise<void> | void }
}

const lastComponent = (path: string) => path.split(/[\\/]/).filter(Boolean).at(-1) ?? path

export function createFrameFlows(profile: UserProfile): FrameFlows {
  const busyLabel = signal<string | null>(null)
  const flushSlot: FrameFlows['flushSlot'] = { current: null }
  const onSwitch: FrameFlows['onSwitch'] = { current: () => {} }
  const showHome: FrameFlows['showHome'] = { current: () => {} }
  const showLegacyReport: FrameFlows['showLegacyReport'] = { current: () => {} }
  const accountKey = listsAccountKey(profile.technicalId)

  const flush = async () => {
    try {
      await flushSlot.current?.()
    } catch (e) {
      notifyError(errorText(e))
    }
  }

  // Resolves once the block lists are marked in the new campaign (a flow that saves it next waits for them: a
  // marking answered after the save would leave it modified).
  const switchDocument = async (info: DocInfo): Promise<void> => {
    switchDocumentSnapshot(info)
    await onSwitch.current()
  }

  async function runBusy<T>(label: string, work: () => Promise<T>): Promise<T | undefined> {
    busyLabel.value = label
    try {
      return await work()
    } catch (e) {
      notifyError(errorText(e))
      return undefined
    } finally {
      busyLabel.value = null
    }
  }

  const savedText = (name: string) => translateText('« {name} » enregistré.', { name })

  async function saveCampaign(saveAs = false): Promise<boolean> {
    await flush()
    const info = snapshot.value
    if (!info) return false
    if (!saveAs && info.path) {
      const saved = await runBusy(translateText('Enregistrement…'), () => callOperation('doc_save', { path: null }))
      if (!saved) return false
      applyInfo(saved)
      notify(savedText(saved.fileName))
      return true
    }
    let path: string | null
    try {
      path = await pickCampaignSavePath(info.path ?? info.suggestedPath ?? info.fileName)
    } catch (e) {
      notifyError(errorText(e))
      return false
    }
    if (!path) return false
    const answer = await runBusy(translateText('Enregistrement…'), () => callOperation('doc_save_as', { path }))
    if (!answer) return false
    if (answer.cleared) {
      void switchDocument(answer.info)
      notify(
        translateText(
          '« {name} » enregistrée comme nouvelle campagne, sans les envois ni les résultats de « {source} », qui les garde.',
          { name: answer.info.fileName, source: info.fileName },
        ),
        true,
      )
    } else {
      applyInfo(answer.info)
      notify(savedText(answer.info.fileName))
    }
    return true
  }

  async function confirmDiscard(): Promise<boolean> {
    await flush()
    const info = snapshot.value
    if (!info || !info.dirty) return true
    const answer = await ask({
      title: translateText('Enregistrer les modifications ?'),
      text: translateText('La campagne « {name} » a été modifiée depuis le dernier enregistrement.', { name: info.fileName }),
      buttons: [
        { id: 'save', label: translateText('Enregistrer'), primary: true },
        { id: 'discard', label: translateText('Ne pas enregistrer') },
        { id: 'cancel', label: translateText('Annuler') },
      ],
    })
    if (answer === 'save') return saveCampaign()
    return answer === 'discard'
  }

  async function refuseWhileSending(): Promise<boolean> {
    const progress = await callOperation('send_progress').catch(() => null)
    if (!progress) return false
    notifyError(translateText(SENDING_RUNS))
    return true
  }

  async function closeCampaign(): Promise<boolean> {
    try {
      await callOperation('doc_close')
      return true
    } catch (e) {
      notifyError(errorText(e))
      return false
    }
  }

  const guardsPass = async () => !(await refuseWhileSending()) && (await confirmDiscard()) && (await closeCampaign())

  async function createCampaign(label = translateText('Nouvelle campagne…')): Promise<boolean> {
    const sender = await defaultSenderFor(accountKey)
    const info = await runBusy(label, () => callOperation('doc_new', { sender }))
    if (!info) return false
    void switchDocument(info)
    return true
  }

  async function newCampaign(): Promise<void> {
    if (!(await confirmDiscard())) return
    await createCampaign()
    // A new campaign starts with its list: the keyboard lands on the import.
    focusWhenReady(() => document.getElementById('rp-import-first'))
  }

  async function checkAnonymisation(): Promise<void> {
    const check = await callOperation('anonymize_check').catch(() => null)
    if (!check?.due) return
    if (check.ask) {
      const values = { when: formatDate(check.lastSendingAt, 'short', '?'), months: check.months }
      const answer = await ask({
        title: translateText('Anonymiser cette campagne ?'),
        warning: true,
        text: pluralText(
          check.rows,
          "Son dernier envoi date du {when} (plus de {months} mois). L'anonymisation efface la liste de {n} destinataire, les numéros de l'historique et les réponses reçues ; les comptages d'envoi restent. La campagne est ensuite enregistrée.",
          "Son dernier envoi date du {when} (plus de {months} mois). L'anonymisation efface la liste des {n} destinataires, les numéros de l'historique et les réponses reçues ; les comptages d'envoi restent. La campagne est ensuite enregistrée.",
          values,
        ),
        buttons: [
          { id: 'anonymize', label: translateText('Anonymiser'), danger: true },
          { id: 'later', label: translateText('Plus tard') },
        ],
      })
      if (answer !== 'anonymize') return
    }
    const done = await runBusy(translateText('Anonymisation…'), () => callOperation('anonymize_run'))
    if (!done) return
    applyInfo(done.info)
    notify(
      pluralText(done.removed, 'Campagne anonymisée : {n} destinataire effacé.', 'Campagne anonymisée : {n} destinataires effacés.'),
      true,
    )
  }

  async function convertLegacyCampaign(path: string): Promise<void> {
    const name = lastComponent(path)
    const newName = name.replace(/\.[^.]*$/, '') + '.plumet'
    const answer = await ask({
      title: translateText("Campagne de l'ancienne version"),
      text: translateText(
        "« {name} » a été créée avec l'ancienne version de Plumet. Le format des campagnes a changé : elle va être convertie, puis enregistrée dans un nouveau fichier (« {newName} » proposé). L'ancien fichier n'est pas modifié et reste lisible par l'ancienne version.",
        { name, newName },
      ),
      buttons: [
        { id: 'convert', label: translateText('Convertir'), primary: true },
        { id: 'cancel', label: translateText('Annuler') },
      ],
    })
    if (answer !== 'convert') return
    const converted = await runBusy(translateText("Conversion de l'ancienne campagne…"), () =>
      callOperation('legacy_import', { path }),
    )
    if (!converted) return
    await switchDocument(converted.info)
    const saved = await saveCampaign()
    const savedAs = saved ? (snapshot.value?.fileName ?? null) : null
    if (converted.report) showLegacyReport.current(name, savedAs, converted.report)
  }

  async function openCampaign(path: string): Promise<void> {
    if (!(await confirmDiscard())) return
    if (isLegacyCampaignPath(path)) return convertLegacyCampaign(path)
    const info = await runBusy(translateText('Ouverture…'), () => callOperation('doc_open', { path }))
    if (!info) return
    // The anonymisation saves the campaign: the block lists are marked first.
    await switchDocument(info)
    await checkAnonymisation()
  }

  async function chooseAndOpen(): Promise<void> {
    let path: string | null
    try {
      path = await pickCampaignToOpen()
    } catch (e) {
      notifyError(errorText(e))
      return
    }
    if (path) await openCampaign(path)
  }

  async function quitApplication(): Promise<void> {
    if (!isInsideApp()) {
      notify(translateText("Dans le navigateur, fermez simplement l'onglet."))
      return
    }
    if (!(await guardsPass())) return
    try {
      await (await windowModule()).destroyWindow()
    } catch (e) {
      notifyError(errorText(e))
    }
  }

  async function signOut(): Promise<void> {
    if (await guardsPass()) await endSession()
  }

  async function switchAccount(): Promise<void> {
    if (await guardsPass()) await switchSession()
  }

  async function offerRecovery(): Promise<boolean> {
    const copies = await callOperation('work_orphans').catch(() => [])
    for (const copy of copies) {
      const values = { name: copy.fileName, when: formatDateTime(copy.modifiedAt, 'short', translateText('date inconnue')) }
      const answer = await ask({
        title: translateText('Récupérer une campagne ?'),
        warning: true,
        text: pluralText(
          copy.rows,
          'Plumet ne s\'est pas fermé correctement alors que « {name} » était ouverte ({n} destinataire, dernière modification le {when}). Vous pouvez récupérer cette version, puis l\'enregistrer.',
          'Plumet ne s\'est pas fermé correctement alors que « {name} » était ouverte ({n} destinataires, dernière modification le {when}). Vous pouvez récupérer cette version, puis l\'enregistrer.',
          values,
        ),
        buttons: [
          { id: 'recover', label: translateText('Récupérer'), primary: true },
          { id: 'discard', label: translateText('Supprimer cette copie'), danger: true },
          { id: 'later', label: translateText('Plus tard') },
        ],
      })
      if (answer === 'recover') {
        const info = await runBusy(translateText('Récupération…'), () => callOperation('work_recover', { id: copy.id }))
        if (!info) continue
        void switchDocument(info)
        notify(translateText('« {name} » récupérée : enregistrez-la pour conserver ces modifications.', { name: info.fileName }), true)
        return true
      }
      if (answer === 'discard') {
        await callOperation('work_discard', { id: copy.id }).catch((e) => notifyError(errorText(e)))
      }
    }
    return false
  }

  async function firstLaunchFile(): Promise<string | null> {
    const paths = await launchTake().catch(() => [] as string[])
    return paths[0] ?? null
  }

  async function openLastOrNew(): Promise<void> {
    const recents = await callOperation('recents_list').catch(() => [])
    const last = recents.find((r) => r.exists)
    if (last) {
      busyLabel.value = translateText('Ouverture…')
      try {
        const info = await callOperation('doc_open', { path: last.path })
        busyLabel.value = null
        await switchDocument(info)
        await checkAnonymisation()
        return
      } catch {
        busyLabel.value = null
      }
    }
    await createCampaign()
  }

  async function startUp(): Promise<boolean> {
    const launch = await firstLaunchFile()
    const options = await loadOptions().catch(() => null)
    if (await offerRecovery()) {
      if (launch) await openCampaign(launch)
      return true
    }
    if (launch) {
      if (await createCampaign()) await openCampaign(launch)
    } else if (options?.options.startup === 'last') {
      await openLastOrNew()
    } else if ((await createCampaign()) && (!options || options.options.startup === 'home')) {
      showHome.current()
    }
    return false
  }

  async function goHome(): Promise<void> {
    if (!(await confirmDiscard())) return
    const info = snapshot.value
    if ((info && !info.path && !info.dirty && info.counts.total === 0) || (await createCampaign(translateText('Fermeture de la campagne…'))))
      homeInPlaceOfCampaign()
  }

  // The campaign (and the backstage or the question that led here) is gone: the keyboard goes on at the home
  // screen's first tile.
  function homeInPlaceOfCampaign(): void {
    showHome.current()
    focusWhenReady(() => document.querySelector<HTMLElement>('.home-tiles .home-tile'))
  }

  async function openLaunchFile(): Promise<void> {
    const launch = await firstLaunchFile()
    if (launch) await openCampaign(launch)
  }

  return {
    busyLabel, accountKey, flushSlot, onSwitch, switchDocument, runBusy, saveCampaign, confirmDiscard,
    refuseWhileSending, closeCampaign, newCampaign, openCampaign, chooseAndOpen, quitApplication, signOut,
    switchAccount, offerRecovery, startUp, openLaunchFile, goHome, showHome, showLegacyReport,
  }
}
