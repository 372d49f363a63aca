// The dialogs of the message that other screens open: the recipient preview, which the frame shows at a row
// (the Message page's "Aperçu par destinataire", the Recipients step's preview row), and the merge functions
// window of the Recipients step.
import { registerFrameDialog } from '../frame/frameView'
import { registerFunctionsDialog } from '../recipients/recipientTools'
import { FunctionsDialog } from './FunctionsDialog'
import { RecipientPreview } from './RecipientPreview'

registerFrameDialog('preview', RecipientPreview)
registerFunctionsDialog(FunctionsDialog)
