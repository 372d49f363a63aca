// The list tools of this step that open over the list: the columns dialog, the batch update and search and
// replace (the export registers itself with the results work).
import { BatchUpdateDialog } from './BatchUpdateDialog'
import { ColumnsDialog } from './ColumnsDialog'
import { registerRecipientTool } from './recipientTools'
import { ReplaceDialog } from './ReplaceDialog'

registerRecipientTool('columns', ColumnsDialog)
registerRecipientTool('batch', BatchUpdateDialog)
registerRecipientTool('replace', ReplaceDialog)
