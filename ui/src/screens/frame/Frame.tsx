// The frame of the window: the program's name, the campaign files handed to the program (taken at start and
// again each time another launch hands some over), and the failures of those calls and of closing the window,
// shown as they came.
import { useEffect, useState } from 'preact/hooks'
import logo from '../../assets/logo-plumet.svg'
import { errorText, launchTake, onLaunchFiles, windowModule } from '../../bridge'
import { EmptyState } from '../../components/EmptyState'
import { pluralText, translateText } from '../../i18n'
import './Frame.css'

export function Frame() {
  const [launchFiles, setLaunchFiles] = useState<string[]>([])
  const [error, setError] = useState<string | null>(null)

  useEffect(() => {
    let stopped = false
    const stops: Array<() => Promise<void>> = []
    const take = () =>
      launchTake()
        .then((paths) => !stopped && paths.length > 0 && setLaunchFiles((old) => [...old, ...paths]))
        .catch((e) => setError(errorText(e)))
    take()
    onLaunchFiles(take).then((stop) => stops.push(stop), (e) => setError(errorText(e)))
    // The close request: the page has nothing to save, so it closes its window itself.
    windowModule()
      .then((w) => w.onCloseRequested(() => w.destroyWindow().catch((e) => setError(errorText(e)))))
      .then((stop) => stops.push(stop), (e) => setError(errorText(e)))
    return () => {
      stopped = true
      for (const s of stops) s()
    }
  }, [])

  return (
    <div class="frame">
      <header class="frame-header">
        <img src={logo} alt="" width={32} height={32} />
        <h1>Plumet</h1>
      </header>
      <main class="frame-body">
        {launchFiles.length > 0 && (
          <section id="launch-files">
            <h2>{pluralText(launchFiles.length, 'Campagne reçue', '{n} campagnes reçues')}</h2>
            <ul>
              {launchFiles.map((p, i) => (
                <li key={i}>{p}</li>
              ))}
            </ul>
          </section>
        )}
        {launchFiles.length === 0 && <EmptyState>{translateText('Aucune campagne ouverte.')}</EmptyState>}
        {error && (
          <p class="frame-error" role="alert">
            {error}
          </p>
        )}
      </main>
    </div>
  )
}
