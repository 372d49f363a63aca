// File pickers: the native open and save dialogs, titled with what they are for; outside the application, a
// text prompt.
import { markForTranslation, translateText } from '../i18n'
import { invoke, isInsideApp } from './channel'

export interface Filter {
  name: string
  extensions: string[]
}

type Prompt = (title: string, label: string, initial: string) => Promise<string | null>

let prompt: Prompt = async (title, label, initial) => window.prompt(`${title}\n${label}`, initial)

/** The text prompt used outside the application (the shared dialogs install theirs). */
export function setPathPrompt(p: Prompt): void {
  prompt = p
}

let folderSource: () => string = () => ''

/** Where the pickers read the campaigns folder (the options cache). */
export function setCampaignsFolderSource(source: () => string): void {
  folderSource = source
}

const FILE_LABEL = markForTranslation('Chemin complet du fichier (navigateur de développement) :')
const FOLDER_LABEL = markForTranslation('Chemin complet du dossier (navigateur de développement) :')

/** The folder joined with a name: "\" when the folder holds one, else "/", trailing separators removed. */
export function joinFolder(folder: string, name: string): string {
  const sep = folder.includes('\\') ? '\\' : '/'
  return `${folder.replace(/[\\/]+$/, '')}${sep}${name}`
}

async function openDialog(title: string, options: Record<string, unknown>, label = FILE_LABEL): Promise<string | null> {
  if (!isInsideApp()) {
    const answer = await prompt(translateText(title), translateText(label), String(options.defaultPath ?? ''))
    return answer ? answer : null
  }
  const answer = await invoke<string | null>('plugin:dialog|open', {
    options: { multiple: false, title: translateText(title), ...options },
  })
  return typeof answer === 'string' ? answer : null
}

async function saveDialog(title: string, options: Record<string, unknown>): Promise<string | null> {
  if (!isInsideApp()) {
    const answer = await prompt(translateText(title), translateText(FILE_LABEL), String(options.defaultPath ?? ''))
    return answer ? answer : null
  }
  const answer = await invoke<string | null>('plugin:dialog|save', { options: { title: translateText(title), ...options } })
  return typeof answer === 'string' ? answer : null
}

const named = (f: Filter): Filter => ({ name: translateText(f.name), extensions: f.extensions })

export async function pickCampaignToOpen(): Promise<string | null> {
  const folder = folderSource()
  return openDialog(markForTranslation('Ouvrir une campagne'), {
    directory: false,
    filters: [named({ name: markForTranslation('Campagnes Plumet'), extensions: ['plumet', 'sms', 'save'] })],
    ...(folder ? { defaultPath: folder } : {}),
  })
}

export async function pickCampaignSavePath(fileName: string): Promise<string | null> {
  const folder = folderSource()
  const defaultPath = folder && !/[\\/]/.test(fileName) ? joinFolder(folder, fileName) : fileName
  return saveDialog(markForTranslation('Enregistrer la campagne'), {
    defaultPath,
    filters: [named({ name: markForTranslation('Campagne Plumet'), extensions: ['plumet'] })],
  })
}

export type ImportKind = 'csv' | 'excel' | 'campaign' | 'vcard'

const IMPORT_KINDS: Record<ImportKind, { title: string; filter: Filter }> = {
  csv: {
    title: markForTranslation('Importer un fichier CSV'),
    filter: { name: markForTranslation('Fichiers CSV ou texte'), extensions: ['csv', 'txt', 'tsv'] },
  },
  excel: {
    title: markForTranslation('Importer un classeur Excel'),
    filter: {
      name: markForTranslation('Classeurs Excel ou OpenDocument'),
      extensions: ['xlsx', 'xlsm', 'xls', 'xlsb', 'ods'],
    },
  },
  campaign: {
    title: markForTranslation("Contacts d'une autre campagne"),
    filter: { name: markForTranslation('Campagnes Plumet'), extensions: ['plumet', 'sms'] },
  },
  vcard: {
    title: markForTranslation('Importer des fiches vCard'),
    filter: { name: markForTranslation('Fiches de contact vCard'), extensions: ['vcf', 'vcard'] },
  },
}

export async function pickImportFile(kind: ImportKind): Promise<string | null> {
  const k = IMPORT_KINDS[kind]
  return openDialog(k.title, { directory: false, filters: [named(k.filter)] })
}

export async function pickExportPath(format: 'csv' | 'xlsx', baseName: string): Promise<string | null> {
  const folder = folderSource()
  const name = `${baseName}.${format}`
  const filter =
    format === 'csv'
      ? { name: markForTranslation('Fichier CSV'), extensions: ['csv'] }
      : { name: markForTranslation('Classeur Excel'), extensions: ['xlsx'] }
  const chosen = await saveDialog(markForTranslation('Exporter la liste'), {
    defaultPath: folder ? joinFolder(folder, name) : name,
    filters: [named(filter)],
  })
  if (!chosen) return null
  return chosen.toLowerCase().endsWith(`.${format}`) ? chosen : `${chosen}.${format}`
}

export async function pickFolder(current: string): Promise<string | null> {
  return openDialog(
    markForTranslation('Dossier des campagnes'),
    { directory: true, ...(current ? { defaultPath: current } : {}) },
    FOLDER_LABEL,
  )
}

/** A legacy campaign (".sms", ".save"), converted instead of opened. */
export function isLegacyCampaignPath(path: string): boolean {
  const name = path.split(/[\\/]/).pop() ?? ''
  const dot = name.lastIndexOf('.')
  if (dot < 0) return false
  const ext = name.slice(dot + 1).toLowerCase()
  return ext === 'sms' || ext === 'save'
}
