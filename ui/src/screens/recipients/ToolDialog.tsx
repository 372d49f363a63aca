// The frame of the list tools that work on rows: a modal box with its title and a close button, a body and a
// footer; Escape and the close button do nothing while the tool's work runs.
import type { ComponentChildren } from 'preact'
import { Dialog } from '../../components/Dialog'
import './ListTools.css'

export interface ToolDialogFrameProps {
  title: string
  running: boolean
  onClose: () => void
  initialFocus?: string
  class?: string
  footer: ComponentChildren
  children: ComponentChildren
}

export function ToolDialog({ title, running, onClose, initialFocus, footer, children, class: cls }: ToolDialogFrameProps) {
  return (
    <Dialog
      class={`tool-dialog ${cls ?? ''}`}
      title={title}
      onClose={running ? undefined : onClose}
      closeButton
      closeDisabled={running}
      initialFocus={initialFocus}
      footer={footer}
    >
      {children}
    </Dialog>
  )
}
