// The dialogs that the Recipients step opens and that other screens provide: the list tools (export, batch
// update, search and replace), the columns dialog and the merge-functions dialog. A dialog registers its
// component here; until one has, the commands that open it stay disabled.
import type { ComponentType } from 'preact'
import type { Column, DocInfo } from '../../model/document'
import type { Target } from '../../model/view'
import type { ListTool } from './pageMenus'

/** Where a list tool applies: the selection when rows are selected, the filtered view when a filter is on,
 * and the whole list. */
export interface ToolScope {
  selection: { target: Target; count: number } | null
  view: number | null
  total: number
}

export interface ToolDialogProps {
  info: DocInfo
  scope: ToolScope
  onInfo: (info: DocInfo) => void
  /** The frame's notification: its text, and whether it stays long. */
  onToast: (text: string, long?: boolean) => void
  onClose: () => void
  /** The name of a highlight code as the page shows it. */
  highlightName?: (code: number) => string
}

export interface FunctionsDialogProps {
  columns: Column[]
  dateFields: string[]
  onInfo: (info: DocInfo) => void
  onClose: () => void
}

export type RecipientDialog = ListTool | 'columns'

const tools = new Map<RecipientDialog, ComponentType<ToolDialogProps>>()
let functionsDialog: ComponentType<FunctionsDialogProps> | null = null

export function registerRecipientTool(kind: RecipientDialog, component: ComponentType<ToolDialogProps>): void {
  tools.set(kind, component)
}

export function recipientTool(kind: RecipientDialog): ComponentType<ToolDialogProps> | undefined {
  return tools.get(kind)
}

export function registerFunctionsDialog(component: ComponentType<FunctionsDialogProps> | null): void {
  functionsDialog = component
}

export function registeredFunctionsDialog(): ComponentType<FunctionsDialogProps> | null {
  return functionsDialog
}
