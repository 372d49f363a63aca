// "À propos": the program's version and build, the account and installation lines, the credits, and the
// information copied for support; inside the application it also offers to look for an update.
import { useEffect, useState } from 'preact/hooks'
import logo from '../../assets/logo-plumet.svg'
import { callOperation, copyText, errorText, isInsideApp } from '../../bridge'
import { Button } from '../../components/Button'
import { Dialog } from '../../components/Dialog'
import { translateText } from '../../i18n'
import type { AppInfo } from '../../model/application'
import type { UserProfile } from '../../model/session'
import { notify, notifyError } from '../../state/notifications'
import { PAGE_BUILD, PAGE_VERSION } from '../signin/SignIn'
import { accountLines, installationInfo, installationLines } from './installation'
import './help.css'

export interface AboutDialogProps {
  profile: UserProfile
  onClose: () => void
  checkForUpdate: () => void
}

export function AboutDialog({ profile, onClose, checkForUpdate }: AboutDialogProps) {
  const [info, setInfo] = useState<AppInfo | null>(null)

  useEffect(() => {
    let gone = false
    callOperation('app_info').then(
      (i) => !gone && setInfo(i),
      (e) => !gone && notifyError(errorText(e)),
    )
    return () => {
      gone = true
    }
  }, [])

  const copy = async () => {
    try {
      await copyText(installationInfo(profile, info))
      notify(translateText('Informations copiées : collez-les dans votre message au support.'))
    } catch {
      notify(translateText('Copie impossible : sélectionnez le texte à la main.'), true)
    }
  }

  const lines = [...accountLines(profile), ...installationLines(info)]
  return (
    <Dialog
      class="about-dialog"
      title={translateText('À propos')}
      onClose={onClose}
      initialFocus="[data-about-close]"
      footer={
        <>
          <Button disabled={!info} onClick={copy}>
            {translateText('Copier les informations')}
          </Button>
          {isInsideApp() && (
            <Button
              onClick={() => {
                onClose()
                checkForUpdate()
              }}
            >
              {translateText('Rechercher une mise à jour')}
            </Button>
          )}
          <Button variant="primary" data-about-close onClick={onClose}>
            {translateText('Fermer')}
          </Button>
        </>
      }
    >
      <div class="about-head">
        <img src={logo} alt="" width={48} height={48} />
        <div>
          <p class="about-name">Plumet</p>
          <p>
            {translateText('Version {version}', { version: PAGE_VERSION })}
            {info && ` (${info.build})`}
          </p>
          <p class="about-build">{translateText('Build : {build}', { build: PAGE_BUILD })}</p>
        </div>
      </div>
      <dl class="about-lines">
        {lines.map((l) => (
          <div key={l.label}>
            <dt>{l.label}</dt>
            <dd>{l.value}</dd>
          </div>
        ))}
      </dl>
      <p class="about-credits">
        {translateText(
          'Plumet est construit avec GTK, WebKitGTK, SQLite, Preact et libcurl, ainsi que d\'autres composants libres.',
        )}
      </p>
      <p class="about-credits">
        {translateText('© {year} Corvane. Tous droits réservés.', { year: new Date().getFullYear() })}
      </p>
    </Dialog>
  )
}
