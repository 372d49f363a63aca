import { signal } from '@preact/signals'
import { render, screen, waitFor, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { afterEach, describe, expect, it } from 'vitest'
import { QuestionHost } from '../../components/QuestionHost'
import { resetDocumentState, snapshot } from '../../state/document'
import { toast } from '../../state/notifications'
import { resetOptionsCache } from '../../state/options'
import { installFakeNative } from '../../test/fakeNative'
import { docInfo } from '../../test/fixtures'
import { registeredDialog } from '../frame/frameView'
import './accountDialogs'

// The frame's other services, which these dialogs do not use.
const services = { blockLists: signal(null), applyBlockLists: async () => {} }

afterEach(() => {
  resetDocumentState()
  resetOptionsCache()
})

describe('the account windows the frame opens', () => {
  it('gives the senders window the account and the open campaign sender', async () => {
    installFakeNative({
      operations: {
        api_senders: { OK: ['PLUMET'] },
        options_get: { options: { defaultSenders: { 'K@api': 'PLUMET', other: 'AUTRE' } }, hasProxyPassword: false, logDir: null },
      },
    })
    snapshot.value = docInfo({ message: { ...docInfo().message, sender: 'NOEL' } })
    const Senders = registeredDialog('senders')!
    render(<Senders on={true as never} onClose={() => {}} frame={{ ...services, accountKey: 'K@api', refreshAccount: () => {} }} />)
    await waitFor(() => expect(screen.getByText('Par défaut')).toBeTruthy())
    expect((screen.getByRole('textbox', { name: 'Nouvel expéditeur' }) as HTMLInputElement).value).toBe('NOEL')
  })

  it('gives a cancellation of scheduled sendings to the snapshot, the account and the notifications', async () => {
    installFakeNative({
      operations: {
        api_scheduled: [{ SendingId: 'A', ScheduledDateTime: '2099-01-01 10:00:00', Campaign: 'Relance', NbSMS: 1, Cost: 1 }],
        api_scheduled_cancel: { cancelled: ['A'], errors: [], info: docInfo({ fileName: 'Relance.plumet' }) },
      },
    })
    let refreshed = 0
    const Scheduled = registeredDialog('scheduled')!
    render(
      <>
        <Scheduled on={true as never} onClose={() => {}} frame={{ ...services, accountKey: 'K', refreshAccount: () => refreshed++ }} />
        <QuestionHost />
      </>,
    )
    await userEvent.click(await screen.findByRole('button', { name: 'Annuler' }))
    await userEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: "Annuler l'envoi" }))
    await waitFor(() => expect(toast.value?.text).toBe('Envoi planifié annulé, crédit rendu.'))
    expect(refreshed).toBe(1)
    expect(snapshot.value?.fileName).toBe('Relance.plumet')
  })
})
