// "Ancienne version": what going back to the previous version means, an optional word on what went wrong
// (sent by mail before the rollback when it is not blank), and the confirmation.
import { useEffect, useState } from 'preact/hooks'
import { buildSettings, callOperation, supportPhoneLink } from '../../bridge'
import { Button } from '../../components/Button'
import { Dialog } from '../../components/Dialog'
import { renderWithSlots, translateText } from '../../i18n'
import type { AppInfo } from '../../model/application'
import type { UserProfile } from '../../model/session'
import { installationInfo, supportMailLink } from './installation'
import './help.css'

export interface RollbackDialogProps {
  profile: UserProfile
  onClose: () => void
  openLink: (url: string) => void
  rollback: () => void
}

export function rollbackMail(text: string, installation: string): string | null {
  const words = text.trim()
  if (!words) return null
  const subject = translateText('{product} Desktop : retour à l\'ancienne version', { product: 'Plumet' })
  const body = [words, '', '---', translateText('Informations sur mon installation :'), installation, ''].join('\n')
  return supportMailLink(subject, body)
}

export function RollbackDialog({ profile, onClose, openLink, rollback }: RollbackDialogProps) {
  const [text, setText] = useState('')
  const [info, setInfo] = useState<AppInfo | null>(null)
  useEffect(() => {
    let gone = false
    callOperation('app_info').then((i) => !gone && setInfo(i), () => {})
    return () => {
      gone = true
    }
  }, [])
  const confirm = () => {
    const mail = rollbackMail(text, installationInfo(profile, info))
    if (mail) openLink(mail)
    onClose()
    rollback()
  }
  return (
    <Dialog
      class="rollback-dialog"
      title={translateText('Ancienne version')}
      onClose={onClose}
      initialFocus="[data-rollback-cancel]"
      footer={
        <>
          <Button data-rollback-cancel onClick={onClose}>
            {translateText('Annuler')}
          </Button>
          <Button variant="danger" onClick={confirm}>
            {translateText('Revenir à l\'ancienne version')}
          </Button>
        </>
      }
    >
      <h3>{translateText('Revenir à l\'ancienne version ?')}</h3>
      <p>
        {translateText('{product} va se fermer et se désinstaller, puis l\'ancienne version sera téléchargée et installée.', {
          product: 'Plumet',
        })}
      </p>
      <p>
        {translateText(
          'Vos anciennes campagnes ({legacy}) sont intactes. Celles enregistrées avec cette version ({ext}) ne s\'ouvriront pas dans l\'ancienne.',
          { legacy: '.sms', ext: '.plumet' },
        )}
      </p>
      <div class="field">
        <label for="rollback-why">{translateText('Qu\'est-ce qui n\'a pas été ? (facultatif)')}</label>
        <textarea
          id="rollback-why"
          rows={4}
          placeholder={translateText(
            'Votre réponse nous aide à améliorer la nouvelle version. Elle s\'ouvrira dans votre messagerie, prête à nous être envoyée.',
          )}
          value={text}
          onInput={(e) => setText((e.target as HTMLTextAreaElement).value)}
        />
      </div>
      <p>
        {renderWithSlots('Besoin d\'aide ? Appelez-nous au {phone} : nous pouvons sans doute régler le problème ensemble.', {
          phone: (
            <a
              href={supportPhoneLink()}
              onClick={(e) => {
                e.preventDefault()
                openLink(supportPhoneLink())
              }}
            >
              {buildSettings.supportPhone}
            </a>
          ),
        })}
      </p>
    </Dialog>
  )
}
