// The page's bridge to the native side, and its one entry: the application commands, the operations through
// doc_call, the framework calls (dialogs, opener, events, window), the client configuration and the local
// storage. Screens import from here and reach the native side in no other way.

export { isInsideApp } from './channel'
export { errorText, reshapeAnswer } from './answers'
export {
  authCancel, authLogin, authLogout, authRestore, launchTake, rollbackStart, updateCheck, updateInstall,
} from './commands'
export { callOperation } from './operations'
export {
  accountPageUrl, buildSettings, clientConfig, helpSiteUrl, hostOf, listsAccountKey, supportPhoneLink, updateManifestUrl,
  type ClientConfig,
} from './configuration'
export { copyText } from './clipboard'
export { forgetLegacyStorage, readStored, storageKeys, writeStored } from './storage'
export { eventModule, onLaunchFiles, openerModule, openExternal, revealItem, windowModule } from './framework'
export {
  isLegacyCampaignPath, joinFolder, pickCampaignSavePath, pickCampaignToOpen, pickExportPath, pickFolder, pickImportFile,
  setPathPrompt, type Filter, type ImportKind,
} from './pickers'
