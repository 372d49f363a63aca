// The application root: the splash while the stored session is restored, the sign-in screen when nobody is
// signed in, and the frame of the signed-in user (drawn anew when the interface language changes). The toast
// and the question dialogs are drawn over all of them.
import { useEffect, useState } from 'preact/hooks'
import { errorText, openExternal } from './bridge'
import { QuestionHost } from './components/QuestionHost'
import { Toast } from './components/Toast'
import { currentLanguage, translateText } from './i18n'
import { Frame } from './screens/frame/Frame'
import { NetworkDialog } from './screens/options/NetworkDialog'
import { WelcomeNotice } from './screens/welcome/WelcomeNotice'
import { notifyError } from './state/notifications'
import { SignIn } from './screens/signin/SignIn'
import { Splash } from './screens/splash/Splash'
import { legacyNoticeAtStart, restoring, session, startPage, welcomeNoticeShown } from './state/session'

let started = false

export function App() {
  useEffect(() => {
    if (started) return
    started = true
    startPage()
  }, [])
  const s = session.value
  return (
    <>
      {restoring.value ? (
        <Splash label={translateText('Ouverture de votre session…')} />
      ) : s ? (
        <Frame key={`${s.profile.technicalId}-${currentLanguage()}`} profile={s.profile} />
      ) : (
        <SignInScreen />
      )}
      <Toast />
      <QuestionHost />
    </>
  )
}

/** The sign-in screen with its network dialog, and the welcome notice when the page start asked for it. */
function SignInScreen() {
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

/** For tests: the next App drawn starts the page again. */
export function resetAppStart(): void {
  started = false
}
