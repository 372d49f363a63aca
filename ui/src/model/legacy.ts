// The report of an old campaign's conversion, as legacy_import answers it beside the new document.
export interface LegacyReport {
  rows: number
  columns: string[]
  /** [old column name, label given] */
  renamed: [string, string][]
  invalid: number
  duplicate: number
  highlighted: number
  unknownColors: number
  blacklist: number
  bouncelist: number
  alreadySent: number
  sendings: number
  message: boolean
  unconvertedFields: string[]
  functions: number
  functionsToRedo?: string[]
  testNumbers: number
  stopRuleChanged: boolean
  skippedRows: number
}
