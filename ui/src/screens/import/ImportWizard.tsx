// The import wizard: the user picks a source (a file, pasted text, another campaign, the account's lists, a
// database or an outside service), the native side reads it into a preview, the user says where each source
// column goes, and the rows are appended to the list. The reading, the detection of the phone column and the
// append itself are the native side's (import_preview, the staging operations, import_commit).
//
// Reading a source may take a while (a large file, a service's pages): a spinner says so, and the user may
// still leave the wizard, whose late answer is then dropped. Committing cannot be left: its snapshot must be
// installed.
import { ChevronLeft, ChevronRight } from 'lucide-preact'
import type { ComponentType } from 'preact'
import { useEffect, useRef, useState } from 'preact/hooks'
import { callOperation, errorText, pickImportFile } from '../../bridge'
import { Button } from '../../components/Button'
import { Checkbox } from '../../components/Checkbox'
import { Dialog } from '../../components/Dialog'
import { firstControlIn, focusWhenReady } from '../../components/focus'
import { Spinner } from '../../components/Spinner'
import { translateText } from '../../i18n'
import type { DocInfo } from '../../model/document'
import type { ImportPreview, ImportResult, MappingTarget, Source } from '../../model/importing'
import { AccountListsPanel } from './connectors/AccountListsPanel'
import { AxonautPanel } from './connectors/AxonautPanel'
import { EdealPanel } from './connectors/EdealPanel'
import { HelloassoPanel } from './connectors/HelloassoPanel'
import { MysqlPanel } from './connectors/MysqlPanel'
import type { Loader, PanelProps } from './connectors/panelState'
import { PrestashopPanel } from './connectors/PrestashopPanel'
import { WeezeventPanel } from './connectors/WeezeventPanel'
import { WooCommercePanel } from './connectors/WooCommercePanel'
import { chooseTarget, mapsPhone, sourceWithOption, type OptionChange } from './mapping'
import { MappingStep } from './MappingStep'
import { PasteArea } from './PasteArea'
import { SourceTiles, tileLabel } from './SourceTiles'
import { isFileTile, isPanelTile, TILES, type PanelTile, type TileId } from './sourceTiles'
import './ImportWizard.css'

export type WizardStep = 'source' | 'paste' | 'connector' | 'mapping'

export interface ImportWizardProps {
  info: DocInfo
  onDone: (info: DocInfo, report: ImportResult) => void
  onClose: () => void
}

const PANELS: Record<PanelTile, ComponentType<PanelProps>> = {
  lists: AccountListsPanel,
  axonaut: AxonautPanel,
  edeal: EdealPanel,
  helloasso: HelloassoPanel,
  mysql: MysqlPanel,
  prestashop: PrestashopPanel,
  weezevent: WeezeventPanel,
  woocommerce: WooCommercePanel,
}

/** The panels that say themselves what they read while the wizard waits. */
const PANEL_SAYS_WHAT_IT_READS: ReadonlySet<TileId> = new Set(['axonaut', 'helloasso', 'mysql', 'prestashop', 'weezevent', 'woocommerce'])

function fileSource(kind: 'csv' | 'excel' | 'campaign' | 'vcard', path: string): Source {
  if (kind === 'csv') return { kind, path, delimiter: null, encoding: null, header: null }
  if (kind === 'excel') return { kind, path, sheet: null, header: null }
  return { kind, path }
}

export function ImportWizard({ info, onDone, onClose }: ImportWizardProps) {
  const [step, setStep] = useState<WizardStep>('source')
  const [tile, setTile] = useState<TileId | null>(null)
  const [pasted, setPasted] = useState('')
  const [source, setSource] = useState<Source | null>(null)
  const [preview, setPreview] = useState<ImportPreview | null>(null)
  const [mapping, setMapping] = useState<MappingTarget[]>([])
  const [busy, setBusy] = useState<'read' | 'commit' | null>(null)
  const [loader, setLoader] = useState<Loader | null>(null)
  const [error, setError] = useState<string | null>(null)
  const [link, setLink] = useState(info.counts.total === 0)
  const alive = useRef(true)
  useEffect(() => () => void (alive.current = false), [])

  const read = async (next: Source, load?: Loader | null) => {
    setBusy('read')
    setError(null)
    try {
      const answer = load ? await load() : await callOperation('import_preview', { source: next })
      if (!alive.current) return
      setSource(next)
      setPreview(answer)
      setMapping(answer.mapping)
      setStep('mapping')
    } catch (e) {
      if (alive.current) setError(errorText(e))
    } finally {
      if (alive.current) setBusy(null)
    }
  }

  const goOn = async (id: TileId) => {
    setError(null)
    if (id === 'paste') return setStep('paste')
    if (isPanelTile(id)) {
      setLoader(null)
      return setStep('connector')
    }
    if (!isFileTile(id)) return
    let path: string | null
    try {
      path = await pickImportFile(id)
    } catch (e) {
      setError(errorText(e))
      return
    }
    if (path && alive.current) await read(fileSource(id, path))
  }

  const back = () => {
    setError(null)
    if (step === 'mapping' && source?.kind === 'paste') setStep('paste')
    else if (step === 'mapping' && source?.kind === 'staged' && tile && isPanelTile(tile)) {
      setLoader(null)
      setStep('connector')
    } else setStep('source')
  }

  const commit = async () => {
    if (!source) return
    setBusy('commit')
    setError(null)
    try {
      const answer = await callOperation('import_commit', { source, mapping, link: source.kind === 'paste' ? false : link })
      if (alive.current) onDone(answer.info, answer.report)
    } catch (e) {
      if (!alive.current) return
      setError(errorText(e))
      setBusy(null)
    }
  }

  const chosen = TILES.find((t) => t.id === tile)
  const title = chosen && step !== 'source'
    ? translateText('Importer des destinataires : {source}', { source: tileLabel(chosen) })
    : translateText('Importer des destinataires')
  const committing = busy === 'commit'
  const leave = committing ? undefined : onClose
  const hasPhone = mapsPhone(mapping)
  // What keeps "Importer" disabled once the source is read, said beside it.
  const whyNoImport = !preview ? null
    : preview.totalRows === 0 ? translateText('Aucune ligne à importer.')
    : !hasPhone ? translateText('Indiquez la colonne qui contient le numéro de téléphone')
    : null
  const Panel = step === 'connector' && tile && isPanelTile(tile) ? PANELS[tile] : null

  const next =
    step === 'source' ? { enabled: tile !== null, run: () => tile && goOn(tile) }
    : step === 'paste' ? { enabled: pasted.trim() !== '', run: () => read({ kind: 'paste', text: pasted }) }
    : step === 'connector' ? { enabled: loader !== null, run: () => loader && read({ kind: 'staged' }, loader) }
    : null

  const busyText = busy === 'commit'
    ? translateText('Import des destinataires…')
    : step === 'connector' && tile && PANEL_SAYS_WHAT_IT_READS.has(tile) ? null : translateText('Lecture de la source…')

  // Each new step starts on its first choice (a panel or the paste area may take the focus themselves first).
  const shownStep = useRef(step)
  useEffect(() => {
    if (shownStep.current === step) return
    shownStep.current = step
    focusWhenReady(() => firstControlIn(document.querySelector('.import-wizard .dialog-body')))
  }, [step])

  return (
    <Dialog
      class="import-wizard"
      title={title}
      onClose={leave}
      closeButton
      closeDisabled={committing}
      footer={
        <>
          {step === 'mapping' && source?.kind !== 'paste' && (
            <span class="import-link" title={translateText(
              'La liste pourra être remise à jour depuis cette source avant chaque envoi : nouveaux contacts ajoutés, valeurs reprises, contacts partis retirés, historique gardé.',
            )}>
              <Checkbox checked={link} disabled={busy !== null} onChange={setLink}>
                {translateText('Garder le lien avec cette source')}
              </Checkbox>
            </span>
          )}
          {busy && (
            <span class="import-busy" role="status">
              <Spinner />
              {busyText}
            </span>
          )}
          <span class="import-spacer" />
          {step !== 'source' && (
            <Button disabled={busy !== null} onClick={back} icon={<ChevronLeft size={16} />}>{translateText('Précédent')}</Button>
          )}
          {next && (
            <Button variant="primary" disabled={!next.enabled || busy !== null} onClick={() => void next.run()}>
              {translateText('Suivant')}
              <ChevronRight size={16} aria-hidden="true" />
            </Button>
          )}
          {step === 'mapping' && preview && whyNoImport && busy === null && (
            <span class="import-why" id="import-why">{whyNoImport}</span>
          )}
          {step === 'mapping' && preview && (
            <span title={hasPhone ? undefined : translateText('Indiquez la colonne qui contient le numéro de téléphone')}>
              <Button
                variant="primary"
                disabled={busy !== null || whyNoImport !== null}
                aria-describedby={whyNoImport && busy === null ? 'import-why' : undefined}
                onClick={commit}
              >
                {translateText('Importer')}
              </Button>
            </span>
          )}
          <Button disabled={committing} onClick={onClose}>{translateText('Annuler')}</Button>
        </>
      }
    >
      {step === 'source' && (
        <>
          <h3 class="import-step-title">{translateText('Choisissez la source')}</h3>
          <SourceTiles
            chosen={tile}
            disabled={busy !== null}
            onChoose={(id) => {
              setTile(id)
              void goOn(id)
            }}
          />
        </>
      )}
      {step === 'paste' && (
        <div class="import-paste">
          <h3 class="import-step-title">{translateText('Collez vos données')}</h3>
          <p class="import-note">
            {translateText(
              'Pour importer plusieurs colonnes (nom, prénom…), copiez les cellules dans Excel ou un autre tableur, puis collez-les ici, avec ou sans la ligne des titres.',
            )}
          </p>
          <p class="import-note">
            {translateText('Vous pouvez aussi coller un texte quelconque : seuls les numéros de téléphone y seront repris.')}
          </p>
          <PasteArea value={pasted} onValue={setPasted} label={translateText('Collez vos données')} disabled={busy !== null} />
        </div>
      )}
      {Panel && (
        <Panel
          busy={busy !== null}
          onReady={(l) => setLoader(() => l)}
          onLoad={(l) => void read({ kind: 'staged' }, l)}
        />
      )}
      {step === 'mapping' && source && preview && (
        <MappingStep
          source={source}
          preview={preview}
          mapping={mapping}
          columns={info.columns}
          busy={busy !== null}
          onTarget={(i, target) => setMapping((m) => chooseTarget(m, i, target))}
          onOption={(change: OptionChange) => void read(sourceWithOption(source, preview, change))}
        />
      )}
      {error && <p class="import-error" role="alert">{error}</p>}
    </Dialog>
  )
}
