// The sign-in screen with the dialogs it opens: the network dialog, and the welcome notice when the page
// start asked for it (once per page load; a failure to record "do not show again" is ignored here).
import { useEffect, useState } from 'preact/hooks'
import { errorText, openExternal } from '../../bridge'
import { notifyError } from '../../state/notifications'
import { legacyNoticeAtStart, welcomeNoticeShown } from '../../state/session'
import { NetworkDialog } from '../options/NetworkDialog'
import { WelcomeNotice } from '../welcome/WelcomeNotice'
import { SignIn } from './SignIn'

export function SignInScreen() {
  const [network, setNetwork] = useState(false)
  const [welcome, setWelcome] = useState(false)
  useEffect(() => {
    if (legacyNoticeAtStart.value && !welcomeNoticeShown.value) {
      welcomeNoticeShown.value = true
      setWelcome(true)
    }
  }, [legacyNoticeAtStart.value])
  return (
    <>
      <SignIn onNetwork={() => setNetwork(true)} />
      {network && <NetworkDialog onClose={() => setNetwork(false)} />}
      {welcome && (
        <WelcomeNotice
          onClose={() => setWelcome(false)}
          openLink={(url) => openExternal(url).catch((e) => notifyError(errorText(e)))}
        />
      )}
    </>
  )
}
