// The welcome notice for users coming from the previous version: what changed for the sign-in and for the old
// campaigns, how to reach support, and a box that stops it for good. Every way of closing it first records
// that box when ticked; the open button then lets the user choose an old campaign.
import { useState } from 'preact/hooks'
import { buildSettings, callOperation, errorText, supportPhoneLink } from '../../bridge'
import { Button } from '../../components/Button'
import { Checkbox } from '../../components/Checkbox'
import { Dialog } from '../../components/Dialog'
import { renderWithSlots, translateText } from '../../i18n'
import './WelcomeNotice.css'

export interface WelcomeNoticeProps {
  /** Opens an old campaign; none on the sign-in screen. */
  openOld?: () => void
  /** How a failure to record the box is reported; none: ignored. */
  onDismissError?: (text: string) => void
  onClose: () => void
  openLink: (url: string) => void
}

export function WelcomeNotice({ openOld, onDismissError, onClose, openLink }: WelcomeNoticeProps) {
  const [never, setNever] = useState(false)

  const finish = async (then?: () => void) => {
    if (never) {
      try {
        await callOperation('legacy_notice_dismiss')
      } catch (e) {
        onDismissError?.(errorText(e))
      }
    }
    onClose()
    then?.()
  }

  const link = (url: string, text: string) => (
    <a
      href={url}
      onClick={(e) => {
        e.preventDefault()
        openLink(url)
      }}
    >
      {text}
    </a>
  )

  return (
    <Dialog
      class="welcome"
      title={translateText('Bienvenue dans le nouvel Plumet')}
      onClose={() => finish()}
      closeButton
      initialFocus="[data-welcome-ok]"
      footer={
        <>
          <span class="welcome-never">
            <Checkbox checked={never} onChange={setNever}>
              {translateText('Ne plus afficher ce message')}
            </Checkbox>
          </span>
          {openOld && <Button onClick={() => finish(openOld)}>{translateText('Ouvrir une ancienne campagne…')}</Button>}
          <Button variant="primary" data-welcome-ok onClick={() => finish()}>
            {translateText("C'est noté")}
          </Button>
        </>
      }
    >
      <p class="welcome-lead">
        {translateText("L'ancienne version a été remplacée par celle-ci. Voici l'essentiel pour vous y retrouver.")}
      </p>
      <h3>{translateText('Votre connexion')}</h3>
      <p>
        {translateText(
          'Elle se fait maintenant avec votre compte Corvane, dans votre navigateur : le même que pour nos applications en ligne.',
        )}
      </p>
      <h3>{translateText('Vos anciennes campagnes')}</h3>
      <p>
        {translateText(
          'Elles n\'ont pas bougé, là où vous les enregistriez. Ouvrez-les par « Ouvrir une campagne… » : chacune est convertie au nouveau format (.plumet), l\'ancien fichier (.sms) reste intact. Enregistrez la nouvelle pour la garder.',
        )}
      </p>
      <p>
        {renderWithSlots('Une question ? Appelez-nous au {phone} ou écrivez-nous à {email}.', {
          phone: link(supportPhoneLink(), buildSettings.supportPhone),
          email: link(`mailto:${buildSettings.supportEmail}?subject=${encodeURIComponent('Plumet Desktop')}`, buildSettings.supportEmail),
        })}
      </p>
    </Dialog>
  )
}
