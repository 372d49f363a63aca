// The open campaign's snapshot: the latest DocInfo received, how many snapshots came (screens that cache rows
// reload when it changes) and how many campaign switches happened (the step pages are rebuilt from scratch).
// Every answer that carries a snapshot goes through applyInfo; the warning it carries becomes a long
// notification.
import { signal } from '@preact/signals'
import type { DocInfo } from '../model/document'
import { notify, setCampaignSource } from './notifications'

export const snapshot = signal<DocInfo | null>(null)
export const snapshotVersion = signal(0)
export const workspaceGeneration = signal(0)

function show(info: DocInfo): void {
  snapshot.value = info
  snapshotVersion.value += 1
  if (info.warning) notify(info.warning, true)
}

/** Whether `next` was built before `shown`: both carry the revision the native side numbers them by. */
export function builtBefore(next: { revision?: number }, shown: { revision?: number } | null | undefined): boolean {
  return shown?.revision !== undefined && next.revision !== undefined && next.revision < shown.revision
}

// Two operations run side by side on the native side may answer in the other order than their snapshots were
// built: a snapshot older than the one shown (a smaller revision) is not shown, its warning is still told.
export function applyInfo(info: DocInfo): void {
  if (builtBefore(info, snapshot.value)) {
    if (info.warning) notify(info.warning, true)
    return
  }
  show(info)
}

/** A campaign switch: the snapshot replaced and the workspace rebuilt. */
export function switchDocumentSnapshot(info: DocInfo): void {
  show(info)
  workspaceGeneration.value += 1
}

/** The file name of the open campaign, or null with none. */
export function currentFileName(): string | null {
  return snapshot.value?.fileName ?? null
}

setCampaignSource(currentFileName)

/** The window title for a snapshot: "• " when modified, the file name, then " – Plumet". */
export function windowTitle(info: DocInfo | null): string {
  if (!info) return 'Plumet'
  return `${info.dirty ? '• ' : ''}${info.fileName} – Plumet`
}

export function resetDocumentState(): void {
  snapshot.value = null
  snapshotVersion.value = 0
  workspaceGeneration.value = 0
}
