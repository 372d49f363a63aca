// The export choices the user made last, kept in the web view's local storage: read over the defaults (a key
// missing or holding an unusable value keeps its default, an unreadable text gives the defaults) and
// written at each export.
import { readStored, storageKeys, writeStored } from '../../bridge'
import type { ExportSpec } from '../../model/results'

export interface ExportChoices {
  format: 'csv' | 'xlsx'
  separator: ';' | ',' | '\t'
  encoding: 'utf8Bom' | 'utf8' | 'windows1252'
  country: boolean
  state: boolean
  highlight: boolean
  sent: boolean
}

export const defaultExportChoices: ExportChoices = {
  format: 'csv', separator: ';', encoding: 'utf8Bom', country: false, state: false, highlight: false, sent: false,
}

const ALLOWED: { [K in keyof ExportChoices]: ReadonlyArray<ExportChoices[K]> } = {
  format: ['csv', 'xlsx'],
  separator: [';', ',', '\t'],
  encoding: ['utf8Bom', 'utf8', 'windows1252'],
  country: [true, false],
  state: [true, false],
  highlight: [true, false],
  sent: [true, false],
}

export function readExportChoices(): ExportChoices {
  const stored = readStored<unknown>(storageKeys.exportChoices, null)
  const out = { ...defaultExportChoices }
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return out
  const record = stored as Record<string, unknown>
  for (const key of Object.keys(ALLOWED) as Array<keyof ExportChoices>) {
    const value = record[key]
    if ((ALLOWED[key] as readonly unknown[]).includes(value)) (out as Record<string, unknown>)[key] = value
  }
  return out
}

export function writeExportChoices(choices: ExportChoices): void {
  writeStored(storageKeys.exportChoices, choices)
}

/** What the export is asked to write: the choices, the file and the highlight names of codes 1 to 10. */
export function exportSpec(choices: ExportChoices, path: string, highlightName: (code: number) => string): ExportSpec {
  const highlightNames: Record<string, string> = {}
  for (let code = 1; code <= 10; code++) highlightNames[String(code)] = highlightName(code)
  return { ...choices, path, highlightNames }
}
