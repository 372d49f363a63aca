// The account windows that the ribbon opens: credit and rates, and the sending log.
import { registerFrameDialog } from '../frame/frameView'
import { CreditDialog } from './CreditDialog'
import { SendingLogDialog } from './SendingLogDialog'

registerFrameDialog('credit', CreditDialog)
registerFrameDialog('history', SendingLogDialog)
