// "Réseau et diagnostic", opened from the sign-in screen: the proxy settings and the network diagnosis of the
// options dialog, saved alone (the other stored options stay as they are).
import { useState } from 'preact/hooks'
import { errorText } from '../../bridge'
import { Button } from '../../components/Button'
import { Dialog } from '../../components/Dialog'
import { Spinner } from '../../components/Spinner'
import { translateText } from '../../i18n'
import { saveOptions } from '../../state/options'
import { DiagnosisSection } from './DiagnosisSection'
import { useFreshOptions } from './OptionsDialog'
import { proxyPasswordArgument } from './optionsEdit'
import { ProxySection } from './ProxySection'
import './OptionsDialog.css'

export function NetworkDialog({ onClose }: { onClose: () => void }) {
  const [load, edited, setEdited] = useFreshOptions()
  const [password, setPassword] = useState('')
  const [saving, setSaving] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const stored = load.kind === 'ready' ? load.answer : null

  const save = async () => {
    if (!edited || !stored) return
    setSaving(true)
    setError(null)
    try {
      const options = { ...stored.options, proxy: edited.proxy }
      await saveOptions(options, proxyPasswordArgument(edited.proxy, password, stored.hasProxyPassword) ?? undefined)
      onClose()
    } catch (e) {
      setError(errorText(e))
      setSaving(false)
    }
  }

  return (
    <Dialog
      class="network-dialog"
      title={translateText('Réseau et diagnostic')}
      onClose={onClose}
      closeButton
      footer={
        <>
          {error && (
            <p class="options-error options-footer-error" role="alert">
              {error}
            </p>
          )}
          <Button variant="primary" disabled={saving || !stored} onClick={save}>
            {translateText('Enregistrer')}
          </Button>
          <Button onClick={onClose}>{translateText('Annuler')}</Button>
        </>
      }
    >
      {load.kind === 'loading' ? (
        <p class="options-loading">
          <Spinner /> {translateText('Chargement…')}
        </p>
      ) : load.kind === 'failed' ? (
        <p class="options-error" role="alert">
          {load.error}
        </p>
      ) : (
        edited && (
          <>
            <ProxySection
              proxy={edited.proxy}
              onProxy={(proxy) => setEdited({ ...edited, proxy })}
              password={password}
              onPassword={setPassword}
              hasStoredPassword={stored!.hasProxyPassword}
            />
            <DiagnosisSection proxy={edited.proxy} />
          </>
        )
      )}
    </Dialog>
  )
}
