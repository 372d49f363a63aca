// The account lists window, which the ribbon's list buttons and the status bar's list counts open.
import { registerFrameDialog } from '../frame/frameView'
import { ListsDialog } from './ListsDialog'

registerFrameDialog('blocklist', ListsDialog)
