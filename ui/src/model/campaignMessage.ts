// The campaign message as the document stores it. It stands apart from the message helpers (message.ts), which
// need the document snapshot, so that the snapshot (document.ts) can hold it without an import circle.

export interface Message {
  sender: string | null
  text: string
  encoding: 'auto' | 'gsm' | 'unicode'
  strategy: 'commercial' | 'notification'
  allowReply: boolean
  /** Landlines of mainland France receive a voice call. */
  vocalization: boolean
}
