// Recipients coming in: the import sources, the preview the native side reads from one and the mapping of
// its columns, the commit's report; the records of the connector panels; the list's link to its source and
// the plan of a synchronisation.

/** Where rows come from. A csv or excel field left null is settled by the native side (separator, character
 * set, header row, sheet); "staged" stands for the rows that the last connector fetch left on the native side. */
export type Source =
  | { kind: 'paste'; text: string }
  | { kind: 'csv'; path: string; delimiter: string | null; encoding: string | null; header: boolean | null }
  | { kind: 'excel'; path: string; sheet: string | null; header: boolean | null }
  | { kind: 'campaign'; path: string }
  | { kind: 'vcard'; path: string }
  | { kind: 'staged' }

/** What one source column becomes: nothing, the phone number, an existing column or a column to create. */
export type MappingTarget =
  | { kind: 'ignore' }
  | { kind: 'phone' }
  | { kind: 'column'; id: number }
  | { kind: 'newColumn'; label: string }

/** The first rows of a source with the native side's proposal of a mapping and the reading choices it settled. */
export interface ImportPreview {
  headers: string[]
  sample: string[][]
  totalRows: number
  mapping: MappingTarget[]
  header: boolean
  delimiter: string | null
  encoding: string | null
  sheets: string[]
  sheet: string | null
  /** Pasted free text reduced to the phone numbers found in it. */
  phonesOnly: boolean
}

/** What a commit added; `zeroAdded` counts nine-digit numbers given back their leading 0. */
export interface ImportResult {
  added: number
  invalid: number
  duplicate: number
  zeroAdded: number
  newColumns: string[]
  skippedEmpty: number
}

/** One contact list of the account, as the web API gives it. */
export interface AccountList {
  ListId: number
  ListName: string
  NbContacts: number | null
}

export interface IdName {
  id: string
  name: string
}

export interface HelloassoOrganization {
  slug: string
  name: string
}

export interface HelloassoForm {
  formType: string
  slug: string
  title: string
}

/** A table or view of a MySQL database; `kind` "table" or "vue". */
export interface MysqlTable {
  name: string
  kind: string
}

/** Every field as text; `start` is a date (YYYY-MM-DD) or empty. */
export interface WeezeventEvent {
  id: string
  name: string
  start: string
  participants: string
  status: string
}

/** A MySQL server; no port means 3306. */
export interface Connection {
  host: string
  port: number | null
  database: string
  user: string
  password: string
  tls: boolean
}

export interface AxonautKinds {
  customers: boolean
  prospects: boolean
  suppliers: boolean
}

export interface PrestashopOptions {
  newsletterOnly: boolean
  optinOnly: boolean
  advanced: string
}

export interface WoocommerceOptions {
  billing: boolean
  shipping: boolean
  metaFilter: string
  metaKeep: boolean
}

/** The connectors whose connection information the native side may keep. */
export type ConnectorName = 'axonaut' | 'edeal' | 'helloasso' | 'mysql' | 'prestashop' | 'weezevent' | 'woocommerce'

/** The list's link to its source, as the synchronisation answers it (the snapshot carries a part of it). */
export interface ListSourceRecord {
  label: string
  linkedAt: string
  lastSync: string | null
  removeMissing?: boolean
}

/** What reading the source again finds, or did. */
export interface SyncReport {
  sourceRows: number
  added: number
  updated: number
  unchanged: number
  missing: number
  skipped: number
  addedSample: string[]
  missingSample: string[]
}

/** The error text by which the native side refuses a link made on another workstation. */
export const FOREIGN_SOURCE = 'SOURCE_FOREIGN:'
