// The account's windows that the frame opens: the senders (from the Message page, the checklist's fix and the
// ribbon) and the scheduled sendings (from the ribbon and the home screen). They take the open campaign's
// sender, the notifications and the snapshot from the page-wide state, and the account from the frame.
import { applyInfo, snapshot } from '../../state/document'
import { notify } from '../../state/notifications'
import { registerFrameDialog, type RegisteredDialogProps } from '../frame/frameView'
import { ScheduledSendsDialog } from './ScheduledSendsDialog'
import { SendersDialog } from './SendersDialog'

function FrameSendersDialog({ onClose, frame }: RegisteredDialogProps<'senders'>) {
  return (
    <SendersDialog
      accountKey={frame.accountKey}
      suggested={snapshot.peek()?.message.sender ?? null}
      notify={(text, long) => notify(text, long)}
      onClose={onClose}
    />
  )
}

function FrameScheduledSendsDialog({ onClose, frame }: RegisteredDialogProps<'scheduled'>) {
  return (
    <ScheduledSendsDialog
      notify={(text, long) => notify(text, long)}
      applyInfo={applyInfo}
      onCancelled={frame.refreshAccount}
      onClose={onClose}
    />
  )
}

registerFrameDialog('senders', FrameSendersDialog)
registerFrameDialog('scheduled', FrameScheduledSendsDialog)
