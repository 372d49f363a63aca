// The one map of the native side's operations: each name with the arguments it reads and the answer the page
// gets (after the bridge's reshaping). callOperation is typed from it; a name, an argument or an answer that
// is not here does not compile. Operations that the native side does not carry out yet have loose types,
// named so, until they are.
import type { AccountUser, ScheduledCancellation, ScheduledSending, Senders, WebApiAnswer, WebApiRecord } from './account'
import type {
  AppInfo, AppOptions, DiagnoseResult, DiagnoseTarget, OptionsAnswer, Proxy, RecentItem, RecentSummary, RecoveryCopy,
} from './application'
import type {
  DeliveryState, DocInfo, RecipientRow, ReplaceResult, RowIn, ViewIndex, WithInfo,
} from './document'
import type {
  AccountList, AxonautKinds, Connection, ConnectorName, HelloassoForm, HelloassoOrganization, IdName, ImportPreview,
  ImportResult, ListSourceRecord, MappingTarget, MysqlTable, PrestashopOptions, Source, SyncReport, WeezeventEvent,
  WoocommerceOptions,
} from './importing'
import type { LegacyReport } from './legacy'
import type { BlocklistPage, BlocklistStatus, ListsEditAnswer, ListsExportAnswer, ListsSyncAnswer } from './blockLists'
import type {
  ExportResult, ExportSpec, HistoryExportResult, ReplyRow, ResultRow, ResultsRefresh, SendingGroup,
} from './results'
import type { AiArgs, Message, MergeFunction, MessagePreview, PhoneCheck, ShortenedLinks, SmsAnalysis } from './message'
import type {
  BatchPlan,
  Batches,
  BlocklistKind,
  ChecklistAnswer,
  CostEstimateAnswer,
  Filters,
  GroupCancellation,
  ListsProgress,
  SendProgress,
  SendResult,
  SendState,
  ServerPrice,
  StepsDigest,
} from './sending'
import type { Field, Replace, Rule, Target, ViewSpec } from './view'

/** An operation that reads no arguments. */
export type NoArgs = Record<string, never>

/** The arguments of an operation that the native side does not carry out yet. */
export type ArgsNotYetTyped = Record<string, unknown>

/** The answer of an operation that the native side does not carry out yet. */
export type AnswerNotYetTyped = unknown

type Op<A, R> = { args: A; answer: R }
type Untyped = Op<ArgsNotYetTyped, AnswerNotYetTyped>

export interface Operations {
  // Documents, recents and application.
  doc_new: Op<{ sender?: string | null }, DocInfo>
  doc_open: Op<{ path: string }, DocInfo>
  /** No path: the document's own file. */
  doc_save: Op<{ path?: string | null }, DocInfo>
  doc_save_as: Op<{ path: string }, WithInfo<'cleared', boolean>>
  doc_close: Op<NoArgs, null>
  doc_info: Op<NoArgs, DocInfo>
  legacy_import: Op<{ path: string }, { info: DocInfo; report: LegacyReport | null }>
  legacy_status: Op<NoArgs, { notice: boolean; rollback: boolean }>
  legacy_notice_dismiss: Op<NoArgs, true>
  recents_list: Op<NoArgs, RecentItem[]>
  recents_clear: Op<NoArgs, null>
  recents_summary: Op<{ paths: string[] }, RecentSummary[]>
  recents_forget: Op<{ path: string }, null>
  work_orphans: Op<NoArgs, RecoveryCopy[]>
  work_recover: Op<{ id: string }, DocInfo>
  work_discard: Op<{ id: string }, null>
  anonymize_check: Op<NoArgs, { due: boolean; ask: boolean; months: number; lastSendingAt: string | null; rows: number }>
  anonymize_run: Op<NoArgs, WithInfo<'removed', number>>
  /** The label of the step replayed, as stored; null when there was nothing to replay. */
  undo: Op<NoArgs, WithInfo<'label', string | null>>
  redo: Op<NoArgs, WithInfo<'label', string | null>>
  app_info: Op<NoArgs, AppInfo>
  i18n_set: Op<{ locale: string }, 'en' | 'fr'>
  options_get: Op<NoArgs, OptionsAnswer>
  options_set: Op<{ options: AppOptions; proxyPassword: string | null }, OptionsAnswer>
  default_sender_set: Op<{ account: string; sender: string | null }, OptionsAnswer>
  network_diagnose: Op<{ proxy: Proxy; targets: DiagnoseTarget[]; callbackPort: number | null }, DiagnoseResult[]>

  // Grid, rows and columns.
  view_set: Op<{ spec: ViewSpec }, DocInfo>
  /** At most 1,000 rows of the view from `offset`. */
  view_rows: Op<{ offset: number; limit: number }, RecipientRow[]>
  view_ids: Op<{ offset: number; limit: number }, number[]>
  view_index: Op<{ id: number }, number | null>
  /** [country code, rows] pairs. */
  countries_list: Op<NoArgs, Array<[string, number]>>
  row_add: Op<NoArgs, ViewIndex>
  row_update: Op<{ id: number; field: Field; value: string }, DocInfo>
  rows_insert: Op<{ rows: RowIn[]; source: string | null }, ViewIndex>
  rows_delete: Op<{ target: Target }, DocInfo>
  rows_duplicate: Op<{ target: Target }, ViewIndex>
  /** No code clears the highlight. */
  rows_highlight: Op<{ target: Target; code: number | null }, DocInfo>
  rows_purge: Op<{ stateName: string }, WithInfo<'removed', number>>
  rows_set_value: Op<{ target: Target; column: number; value: string }, WithInfo<'changed', number>>
  rows_set_sent: Op<{ target: Target; sent: boolean }, WithInfo<'changed', number>>
  /** `apply` false only counts what would be replaced. */
  rows_replace: Op<{ target: Target; spec: Replace; apply: boolean }, WithInfo<'report', ReplaceResult>>
  rows_numbers: Op<{ target: Target }, string[]>
  /** Row id (decimal text) to its delivery state; rows never sent for real are left out. */
  rows_statuses: Op<{ ids: number[] }, Record<string, DeliveryState>>
  /** At most 200 distinct values. */
  column_values: Op<{ column: number }, string[]>
  column_add: Op<{ label: string }, DocInfo>
  column_rename: Op<{ id: number; label: string }, DocInfo>
  column_delete: Op<{ id: number }, DocInfo>
  columns_reorder: Op<{ order: number[] }, DocInfo>
  column_width: Op<{ id: number; width: number }, DocInfo>
  /** A label empty after trimming removes the code's name. */
  highlight_label_set: Op<{ code: number; label: string }, DocInfo>
  /** Holds the document until the whole file is written. */
  export_rows: Op<{ target: Target; spec: ExportSpec }, ExportResult>
  functions_get: Op<NoArgs, MergeFunction[]>
  /** The whole list, checked, in place of the stored one; the first problem is the answer and nothing is stored. */
  functions_set: Op<{ functions: MergeFunction[] }, DocInfo>
  /** The recipients that satisfy every rule (any one of them with `any`). */
  functions_count: Op<{ rules: Rule[]; any?: boolean }, number>

  // Message and document settings.
  message_set: Op<{ message: Message }, DocInfo>
  /** The recipient at `index` of the shown list (the last one past its end); null when the list is empty. */
  message_preview: Op<{ index: number }, MessagePreview | null>
  /** Every link of the message shortened through the web API; fails without changing it when one cannot be. */
  message_shorten_links: Op<NoArgs, ShortenedLinks>
  /** `encoding` "gsm" or "unicode" forces it; any other text lets the analysis choose. */
  sms_analyze: Op<{ text: string; encoding: string }, { analysis: SmsAnalysis; gsm: string }>
  phone_check: Op<{ phone: string }, PhoneCheck>
  /** The writing assistant's proposal, trimmed, its line breaks LF. */
  api_ai: Op<AiArgs, string>
  /** One of the settings the program reads back ("batches", "campaignName", "filters", "grid", "listSource"). */
  setting_set: Op<{ key: string; value: unknown }, DocInfo>

  // Import, connectors and list sources.
  import_preview: Op<{ source: Source }, ImportPreview>
  /** `link` keeps the list linked to a file or staged source (never to pasted text). */
  import_commit: Op<{ source: Source; mapping: MappingTarget[]; link: boolean }, WithInfo<'report', ImportResult>>
  api_lists: Op<NoArgs, AccountList[]>
  import_stage_list: Op<{ listId: number }, ImportPreview>
  /** The connection information kept for the connector and the signed-in account, or null. */
  connector_saved: Op<{ connector: ConnectorName }, Record<string, unknown> | null>
  edeal_populations: Op<{ url: string; token: string; save: boolean }, IdName[]>
  import_stage_edeal: Op<{ url: string; token: string; populationId: string; populationName: string }, ImportPreview>
  import_stage_axonaut: Op<{ key: string; kinds: AxonautKinds; save: boolean }, ImportPreview>
  import_stage_woocommerce: Op<
    { site: string; key: string; secret: string; options: WoocommerceOptions; save: boolean }, ImportPreview
  >
  import_stage_prestashop: Op<{ shop: string; key: string; options: PrestashopOptions; save: boolean }, ImportPreview>
  helloasso_organizations: Op<{ clientId: string; secret: string; save: boolean }, HelloassoOrganization[]>
  helloasso_forms: Op<{ clientId: string; secret: string; org: string }, HelloassoForm[]>
  import_stage_helloasso: Op<
    { clientId: string; secret: string; org: string; formType: string; formSlug: string; formTitle: string }, ImportPreview
  >
  mysql_tables: Op<{ connection: Connection; save: boolean }, MysqlTable[]>
  /** Exactly one of `table` and `query`. */
  import_stage_mysql: Op<{ connection: Connection; table: string | null; query: string | null }, ImportPreview>
  weezevent_events: Op<
    { apiKey: string; user: string; password: string; withClosed: boolean; save: boolean }, WeezeventEvent[]
  >
  import_stage_weezevent: Op<
    { apiKey: string; user: string; password: string; eventId: string; eventName: string }, ImportPreview
  >
  source_get: Untyped
  source_unlink: Op<NoArgs, DocInfo>
  /** `apply` false only reads the plan; `expected` is the [added, missing] of the plan the user saw. */
  source_sync: Op<
    { apply: boolean; removeMissing: boolean | null; trust: boolean; expected?: [number, number] | null },
    { plan: SyncReport; source: ListSourceRecord | null; info: DocInfo }
  >

  // Sending, cost and test numbers.
  send_state: Op<NoArgs, SendState>
  /** The badge figures of the navigation steps; the web API is not asked. */
  steps: Op<NoArgs, StepsDigest>
  /** Null when no sending runs. */
  send_progress: Op<NoArgs, SendProgress | null>
  filters_set: Op<{ filters: Filters }, { info: DocInfo; send: SendState }>
  /** The whole new list, as typed (10 numbers at most). */
  test_numbers_set: Op<{ phones: string[] }, { info: DocInfo; send: SendState }>
  /** `scheduledAt` RFC 3339 or null (at once); `account`: a real sending's account, whose block lists are synchronised first. */
  send_campaign: Op<
    { mode: 'test' | 'real'; scheduledAt: string | null; account?: string | null },
    { info: DocInfo; send: SendState; result: SendResult }
  >
  batches_plan: Op<{ batches: Batches; total: number; scheduledAt: string | null }, BatchPlan>
  /** `group`: the group id of the sending whose scheduled batches are cancelled. */
  scheduled_cancel: Op<{ group: number }, { info: DocInfo; send: SendState } & GroupCancellation>
  /** The retained recipients priced at the account's rates, with the account's balance. */
  cost_estimate: Op<NoArgs, CostEstimateAnswer>
  /** The web API's price of the sending at `scheduledAt` (RFC 3339, or null for at once). */
  api_cost: Op<{ scheduledAt: string | null }, ServerPrice>
  /** `scheduledAt` is the planned send time (RFC 3339); without a session the account's points are not checked. */
  checklist_run: Op<{ scheduledAt?: string | null }, ChecklistAnswer>

  // Account and scheduled sendings.
  api_user: Op<NoArgs, AccountUser>
  api_senders: Op<NoArgs, Senders>
  api_sender_add: Op<{ sender: string }, WebApiAnswer>
  api_sender_remove: Op<{ sender: string }, WebApiAnswer>
  api_scheduled: Op<NoArgs, ScheduledSending[]>
  /** Web-API sending ids, as the web API gave them. */
  api_scheduled_cancel: Op<{ sendingIds: unknown[] }, ScheduledCancellation>
  /** The sendings of the last `days` days (brought within 1 to 700). */
  api_history: Op<{ days: number }, WebApiRecord[]>
  /** The same sendings with their statuses and replies, written to the file `spec` names. */
  api_history_export: Op<{ days: number; spec: ExportSpec }, HistoryExportResult>

  // Block lists and results.
  lists_status: Op<{ account: string }, BlocklistStatus[]>
  /** `force` reads the lists in full instead of what is new. */
  lists_sync: Op<{ account: string; force?: boolean }, ListsSyncAnswer>
  /** Every msisdn of the list that contains the search. */
  lists_numbers: Op<{ account: string; kind: BlocklistKind; search?: string }, string[]>
  lists_page: Op<{ account: string; kind: BlocklistKind; search?: string; offset: number; limit: number }, BlocklistPage>
  /** The numbers of `text` or of the file `file`. */
  lists_add: Op<{ account: string; kind: BlocklistKind; text?: string; file?: string }, ListsEditAnswer>
  /** `confirm`: the number of entries, typed by the user, for a mass removal. */
  lists_remove: Op<{ account: string; kind: BlocklistKind; entries: string[]; confirm?: number }, ListsEditAnswer>
  lists_export: Op<{ account: string; kind: BlocklistKind; path: string }, ListsExportAnswer>
  /** Null when no block-list operation runs. */
  lists_progress: Op<NoArgs, ListsProgress | null>
  blocks_refresh: Untyped
  /** No group: every sending with results to read. */
  results_refresh: Op<{ group?: number | null }, ResultsRefresh>
  /** Newest first. */
  results_groups: Op<NoArgs, SendingGroup[]>
  /** `state` "none" keeps the numbers without a status; the page is brought within 1 to 1,000 rows. */
  results_details: Op<
    { group: number; state?: DeliveryState | 'none' | null; offset: number; limit: number },
    { total: number; rows: ResultRow[] }
  >
  /** Newest first; every group's without a group. */
  results_replies: Op<{ group?: number | null }, ReplyRow[]>
}

export type OperationName = keyof Operations
export type OperationArgs<N extends OperationName> = Operations[N]['args']
export type OperationAnswer<N extends OperationName> = Operations[N]['answer']
