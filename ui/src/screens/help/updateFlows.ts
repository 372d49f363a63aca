// The two flows that replace the running program: installing a newer version found by the update check, and
// going back to the previous version. Both pass the frame's guards (a sending running, unsaved changes, the
// close of the campaign) and reopen the campaign when the program is still running afterwards.
import { callOperation, rollbackStart, updateCheck, updateInstall } from '../../bridge'
import { translateText } from '../../i18n'
import type { DocInfo } from '../../model/document'
import { snapshot } from '../../state/document'
import { notify } from '../../state/notifications'
import { defaultSenderFor } from '../../state/options'
import { ask } from '../../state/questions'
import { PAGE_VERSION } from '../signin/SignIn'
import type { FrameFlows } from '../frame/frameFlows'

export interface UpdateInfo {
  version: string
  currentVersion: string
  notes?: string | null
}

type Guards = Pick<FrameFlows, 'accountKey' | 'refuseWhileSending' | 'confirmDiscard' | 'closeCampaign' | 'runBusy' | 'switchDocument'>

async function reopen(flows: Guards, path: string | null): Promise<DocInfo | undefined> {
  const info = await flows.runBusy(translateText('Ouverture…'), async () =>
    path
      ? callOperation('doc_open', { path })
      : callOperation('doc_new', { sender: await defaultSenderFor(flows.accountKey) }),
  )
  if (info) void flows.switchDocument(info)
  return info
}

export async function checkForUpdate(flows: Guards, manual: boolean): Promise<void> {
  let found: UpdateInfo | null
  const check = () => updateCheck<UpdateInfo>()
  if (manual) {
    const answer = await flows.runBusy(translateText("Recherche d'une mise à jour…"), async () => ({ found: await check() }))
    if (!answer) return
    found = answer.found
  } else {
    try {
      found = await check()
    } catch {
      return
    }
  }
  if (!found) {
    if (manual) notify(translateText('Plumet est à jour (version {version}).', { version: PAGE_VERSION }))
    return
  }
  let text = translateText('La version {version} est disponible (vous avez la {current}).', {
    version: found.version,
    current: found.currentVersion,
  })
  if (found.notes) text += `\n\n${found.notes}`
  text += `\n\n${translateText("L'installation ferme Plumet, puis le relance.")}`
  const answer = await ask({
    title: translateText('Nouvelle version de Plumet'),
    text,
    buttons: [
      { id: 'install', label: translateText('Installer maintenant'), primary: true },
      { id: 'later', label: translateText('Plus tard') },
    ],
  })
  if (answer !== 'install') return
  if ((await flows.refuseWhileSending()) || !(await flows.confirmDiscard())) return
  const path = snapshot.value?.path ?? null
  if (!(await flows.closeCampaign())) return
  await flows.runBusy(translateText('Installation de la mise à jour…'), () => updateInstall())
  // Still running: the installation did not replace the program.
  await reopen(flows, path)
}

export async function rollbackToOldVersion(
  flows: Guards,
  home: { shown: () => boolean; show: () => void },
): Promise<void> {
  if ((await flows.refuseWhileSending()) || !(await flows.confirmDiscard())) return
  const wasHome = home.shown()
  const path = snapshot.value?.path ?? null
  if (!(await flows.closeCampaign())) return
  await flows.runBusy(translateText("Téléchargement de l'ancienne version…"), () => rollbackStart())
  const info = await reopen(flows, path)
  if (info && wasHome) home.show()
}
