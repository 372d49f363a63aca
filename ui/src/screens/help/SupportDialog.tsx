// "Support": the four ways to reach the support team (the help site in the interface language, a mail with
// the installation's details, the telephone, the support site).
import { ExternalLink } from 'lucide-preact'
import { useEffect, useState } from 'preact/hooks'
import { buildSettings, callOperation, helpSiteUrl, hostOf, supportPhoneLink } from '../../bridge'
import { Button } from '../../components/Button'
import { Dialog } from '../../components/Dialog'
import { currentLanguage, renderWithSlots, translateText } from '../../i18n'
import type { AppInfo } from '../../model/application'
import type { UserProfile } from '../../model/session'
import { plainSupportMail } from './installation'
import './help.css'

export interface SupportDialogProps {
  profile: UserProfile
  onClose: () => void
  openLink: (url: string) => void
}

export function SupportDialog({ profile, onClose, openLink }: SupportDialogProps) {
  const [info, setInfo] = useState<AppInfo | null>(null)
  useEffect(() => {
    let gone = false
    callOperation('app_info').then((i) => !gone && setInfo(i), () => {})
    return () => {
      gone = true
    }
  }, [])

  const entries = [
    {
      id: 'faq',
      title: translateText('Consulter la FAQ'),
      line: hostOf(buildSettings.helpSite) + translateText(' : guides Plumet et questions fréquentes'),
      url: () => helpSiteUrl(currentLanguage()),
      external: true,
    },
    {
      id: 'mail',
      title: translateText('Nous écrire'),
      line: translateText('{email} (votre version et votre système sont joints)', { email: buildSettings.supportEmail }),
      url: () => plainSupportMail(profile, info),
      external: false,
    },
    { id: 'phone', title: translateText('Nous appeler'), line: buildSettings.supportPhone, url: supportPhoneLink, external: false },
    {
      id: 'site',
      title: translateText('Page du support'),
      line: hostOf(buildSettings.supportSite) + translateText(' : assistance, prise en main à distance'),
      url: () => buildSettings.supportSite,
      external: true,
    },
  ]

  return (
    <Dialog
      class="support-dialog"
      title={translateText('Support')}
      onClose={onClose}
      footer={
        <Button variant="primary" onClick={onClose}>
          {translateText('Fermer')}
        </Button>
      }
    >
      <h3>{translateText('Besoin d\'aide ?')}</h3>
      <p>
        {renderWithSlots(
          'Une question ? Une suggestion ? {team} Chez nous, pas de filtrage, pas de niveaux de support, pas de numéro surtaxé : vous parlez directement aux personnes qui connaissent nos services.',
          { team: <strong>{translateText('Notre équipe est à votre disposition.')}</strong> },
        )}
      </p>
      <ul class="support-entries">
        {entries.map((e) => (
          <li key={e.id}>
            <button type="button" class="support-entry" data-entry={e.id} onClick={() => openLink(e.url())}>
              <strong>
                {e.title}
                {e.external && <ExternalLink size={12} aria-hidden="true" />}
              </strong>
              <small>{e.line}</small>
            </button>
          </li>
        ))}
      </ul>
    </Dialog>
  )
}
