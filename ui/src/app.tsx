// The application root: the splash while the stored session is restored, the sign-in screen when nobody is
// signed in, and the frame of the signed-in user (drawn anew when the interface language changes). The toast
// and the question dialogs are drawn over all of them.
import { useEffect } from 'preact/hooks'
import { QuestionHost } from './components/QuestionHost'
import { Toast } from './components/Toast'
import { currentLanguage, translateText } from './i18n'
import { Frame } from './screens/frame/Frame'
import { SignInScreen } from './screens/signin/SignInScreen'
import { Splash } from './screens/splash/Splash'
import { restoring, session, startPage } from './state/session'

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

/** For tests: the next App drawn starts the page again. */
export function resetAppStart(): void {
  started = false
}
