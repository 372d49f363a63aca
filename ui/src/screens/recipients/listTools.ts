// The list tools of this step that open over the list: the columns dialog, the batch update, search and
// replace, and the export.
import { BatchUpdateDialog } from './BatchUpdateDialog'
import { ColumnsDialog } from './ColumnsDialog'
import { ExportDialog } from './ExportDialog'
import { registerRecipientTool } from './recipientTools'
import { ReplaceDialog } from './ReplaceDialog'

registerRecipientTool('columns', ColumnsDialog)
registerRecipientTool('batch', BatchUpdateDialog)
registerRecipientTool('replace', ReplaceDialog)
registerRecipientTool('export', ExportDialog)
