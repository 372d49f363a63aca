// The backstage behind "Fichier": the file commands in a column on the accent colour, the full list of recent
// campaigns (each opened with a click or removed from the list) and the signed-in account. It covers the
// window; it is no dialog, so the frame's shortcuts keep working and Escape closes it.
import { FilePlus, FolderOpen, House, LogOut, Power, Save, X } from 'lucide-preact'
import type { ComponentChildren } from 'preact'
import { useEffect, useState } from 'preact/hooks'
import { callOperation, errorText } from '../../bridge'
import { IconButton } from '../../components/IconButton'
import { Spinner } from '../../components/Spinner'
import { renderWithSlots, translateText } from '../../i18n'
import { formatDate } from '../../i18n/dates'
import type { RecentItem } from '../../model/application'
import type { DocInfo } from '../../model/document'
import type { UserProfile } from '../../model/session'
import { notifyError } from '../../state/notifications'
import './Backstage.css'

export interface BackstageProps {
  profile: UserProfile
  info: DocInfo | null
  canSave: boolean
  close: () => void
  goHome: () => void
  newCampaign: () => void
  chooseAndOpen: () => void
  openCampaign: (path: string) => void
  saveCampaign: (saveAs: boolean) => Promise<boolean>
  signOut: () => void
  quitApplication: () => void
}

function Command(p: { icon: ComponentChildren; label: string; title?: string; disabled?: boolean; onClick: () => void }) {
  return (
    <button type="button" class="backstage-cmd" title={p.title} disabled={p.disabled} onClick={p.onClick}>
      <span aria-hidden="true">{p.icon}</span>
      {p.label}
    </button>
  )
}

export function Backstage(props: BackstageProps) {
  const [recents, setRecents] = useState<RecentItem[] | null>(null)

  useEffect(() => {
    let gone = false
    callOperation('recents_list').then(
      (list) => !gone && setRecents(list),
      (e) => {
        if (gone) return
        setRecents([])
        notifyError(errorText(e))
      },
    )
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !e.defaultPrevented) props.close()
    }
    document.addEventListener('keydown', onKey)
    return () => {
      gone = true
      document.removeEventListener('keydown', onKey)
    }
  }, [])

  const save = async (saveAs: boolean) => {
    if (await props.saveCampaign(saveAs)) props.close()
  }
  const forget = async (path: string) => {
    try {
      await callOperation('recents_forget', { path })
      setRecents((list) => (list ?? []).filter((r) => r.path !== path))
    } catch (e) {
      notifyError(errorText(e))
    }
  }
  const current = props.info?.path ?? null

  return (
    <div class="backstage" role="region" aria-label={translateText('Fichier')}>
      <nav class="backstage-commands">
        <button type="button" class="backstage-cmd backstage-back" onClick={props.close}>
          {translateText('← Retour')}
        </button>
        <Command
          icon={<House size={18} />}
          label={translateText('Accueil')}
          title={translateText('Fermer la campagne et revenir à l\'accueil')}
          onClick={props.goHome}
        />
        <Command icon={<FilePlus size={18} />} label={translateText('Nouveau')} onClick={props.newCampaign} />
        <Command icon={<FolderOpen size={18} />} label={translateText('Ouvrir…')} onClick={props.chooseAndOpen} />
        <Command icon={<Save size={18} />} label={translateText('Enregistrer')} disabled={!props.canSave} onClick={() => save(false)} />
        <Command
          icon={<Save size={18} />}
          label={translateText('Enregistrer sous…')}
          disabled={!props.canSave}
          onClick={() => save(true)}
        />
        <span class="backstage-spacer" />
        <Command icon={<LogOut size={18} />} label={translateText('Se déconnecter')} onClick={props.signOut} />
        <Command icon={<Power size={18} />} label={translateText('Quitter')} onClick={props.quitApplication} />
      </nav>
      <div class="backstage-content">
        <section aria-labelledby="backstage-recents">
          <h2 id="backstage-recents">{translateText('Campagnes récentes')}</h2>
          {recents === null ? (
            <p class="backstage-muted">
              <Spinner size={14} /> {translateText('Chargement…')}
            </p>
          ) : recents.length === 0 ? (
            <p class="backstage-muted">
              {renderWithSlots(
                'Aucune campagne récente. Les fichiers {extension} que vous ouvrez ou enregistrez apparaîtront ici.',
                { extension: <code>.plumet</code> },
              )}
            </p>
          ) : (
            <ul class="backstage-recents">
              {recents.map((r) => (
                <li key={r.path}>
                  <button
                    type="button"
                    class="backstage-recent"
                    aria-current={r.path === current ? 'true' : undefined}
                    disabled={!r.exists}
                    title={r.exists ? r.path : translateText('Fichier introuvable (déplacé ou supprimé)')}
                    onClick={() => props.openCampaign(r.path)}
                  >
                    <span class="backstage-recent-text">
                      <strong>{r.fileName}</strong>
                      <small>{r.exists ? r.folder : translateText('Introuvable')}</small>
                    </span>
                    <small>{formatDate(r.openedAt, 'short')}</small>
                  </button>
                  <IconButton label={translateText('Retirer de la liste')} onClick={() => forget(r.path)}>
                    <X size={14} />
                  </IconButton>
                </li>
              ))}
            </ul>
          )}
        </section>
        <section aria-labelledby="backstage-account" class="backstage-account">
          <h2 id="backstage-account">{translateText('Compte')}</h2>
          <div class="backstage-card">
            <strong>{props.profile.email}</strong>
            <span>{translateText('Compte {id}', { id: props.profile.technicalId })}</span>
          </div>
        </section>
      </div>
    </div>
  )
}
