// The application root. The screens (sign-in, home, campaign steps) come inside it; at this stage it shows
// the frame with the campaign files handed to the program.
import { useEffect, useState } from 'preact/hooks'
import logo from './assets/logo-plumet.svg'
import { errorText, launchTake, onLaunchFiles, windowModule } from './bridge'
import { pluralText, translateText } from './i18n'

export function App() {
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
    // The close request: nothing to save yet, so the page closes its window itself.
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
        {launchFiles.length === 0 && <p class="frame-empty">{translateText('Aucune campagne ouverte.')}</p>}
        {error && (
          <p class="frame-error" role="alert">
            {error}
          </p>
        )}
      </main>
    </div>
  )
}
