import { describe, expect, it } from 'vitest'
import { createFrameView } from './frameView'

describe('the dialogs the frame keeps open', () => {
  it('shows one account dialog at a time, beside the other kinds', () => {
    const view = createFrameView()
    view.open('blocklist', 'blacklist')
    view.open('credit', true)
    view.open('history', true)
    expect(view.dialogs.value).toEqual({ blocklist: 'blacklist', history: true })
    view.open('senders', true)
    view.open('preview', 3)
    expect(view.dialogs.value).toEqual({ blocklist: 'blacklist', senders: true, preview: 3 })
    view.close('senders')
    expect(view.dialogs.value).toEqual({ blocklist: 'blacklist', preview: 3 })
  })
})
