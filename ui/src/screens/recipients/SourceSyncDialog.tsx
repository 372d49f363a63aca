// The update of a list linked to its source: the native side reads the source again and answers the plan of
// the changes (nothing is changed yet); the user decides whether contacts that left the source are removed,
// then applies the plan (one undoable step) or unlinks the list. A list linked on another computer is read
// only once the user trusts it. Reading may be left at any time (its answer is then dropped); applying may not.
import { useEffect, useRef, useState } from 'preact/hooks'
import { callOperation, errorText } from '../../bridge'
import { Button } from '../../components/Button'
import { Checkbox } from '../../components/Checkbox'
import { Dialog } from '../../components/Dialog'
import { Spinner } from '../../components/Spinner'
import { formatNumber, pluralText, translateText } from '../../i18n'
import type { DocInfo } from '../../model/document'
import { FOREIGN_SOURCE, type SyncReport } from '../../model/importing'
import { ask, confirmDanger } from '../../state/questions'
import './ListTools.css'

export interface SourceSyncDialogProps {
  info: DocInfo
  onInfo: (info: DocInfo) => void
  onToast: (text: string, long?: boolean) => void
  onClose: () => void
}

/** The sample names, followed by "…" when the count is larger than the sample. */
export function sampleText(sample: string[], count: number): string {
  return sample.join(', ') + (count > sample.length ? '…' : '')
}

export function SourceSyncDialog({ info, onInfo, onToast, onClose }: SourceSyncDialogProps) {
  const label = info.listSource?.label || translateText('la source')
  const [plan, setPlan] = useState<SyncReport | null>(null)
  const [remove, setRemove] = useState(true)
  const [phase, setPhase] = useState<'plan' | 'apply' | null>(null)
  const [error, setError] = useState<string | null>(null)
  const [trust, setTrust] = useState(false)
  const alive = useRef(true)
  useEffect(() => () => void (alive.current = false), [])

  const readPlan = async (removeMissing: boolean | null, trusted: boolean): Promise<void> => {
    setPhase('plan')
    setError(null)
    try {
      const answer = await callOperation('source_sync', { apply: false, removeMissing, trust: trusted })
      if (!alive.current) return
      setPlan(answer.plan)
      if (removeMissing === null) setRemove(answer.source?.removeMissing ?? true)
      setPhase(null)
    } catch (e) {
      if (!alive.current) return
      const text = errorText(e)
      setPhase(null)
      if (!text.startsWith(FOREIGN_SOURCE) || trusted) {
        setError(text)
        return
      }
      const what = text.slice(FOREIGN_SOURCE.length).trim()
      const choice = await ask({
        title: translateText('Source reliée sur un autre poste'),
        warning: true,
        text: `${translateText(
          'Cette liste a été reliée à sa source sur un autre ordinateur. La mettre à jour va lire {what}, avec vos propres informations de connexion s\'il en faut.',
          { what },
        )}\n\n${translateText("Ne continuez que si vous connaissez l'origine de ce fichier de campagne.")}`,
        buttons: [
          { id: 'continue', label: translateText('Continuer') },
          { id: 'cancel', label: translateText('Annuler') },
        ],
        focus: 'cancel',
      })
      if (!alive.current) return
      if (choice !== 'continue') {
        onClose()
        return
      }
      setTrust(true)
      await readPlan(removeMissing, true)
    }
  }

  useEffect(() => void readPlan(null, false), [])

  const changes = plan ? plan.added + plan.updated + (remove ? plan.missing : 0) : 0

  const apply = async () => {
    if (!plan || changes === 0 || phase) return
    setPhase('apply')
    setError(null)
    try {
      const answer = await callOperation('source_sync', {
        apply: true, removeMissing: remove, trust, expected: [plan.added, plan.missing],
      })
      const done = answer.plan
      const parts = [
        pluralText(done.added, '{n} ajouté', '{n} ajoutés'),
        pluralText(done.updated, '{n} modifié', '{n} modifiés'),
        ...(remove ? [pluralText(done.missing, '{n} retiré', '{n} retirés')] : []),
      ]
      onInfo(answer.info)
      onToast(translateText('Liste mise à jour depuis {label} : {changes}. Annuler (Ctrl+Z) la défait.', {
        label, changes: parts.join(', '),
      }), true)
      onClose()
    } catch (e) {
      if (!alive.current) return
      setError(errorText(e))
      setPhase(null)
    }
  }

  const unlink = async () => {
    const yes = await confirmDanger(
      translateText('Ne plus relier la liste ?'),
      translateText('La liste ne sera plus mise à jour depuis {label}. Ses contacts restent.', { label }),
      translateText('Ne plus relier'),
    )
    if (!yes) return
    try {
      onInfo(await callOperation('source_unlink'))
      onClose()
    } catch (e) {
      onToast(errorText(e), true)
    }
  }

  const applying = phase === 'apply'
  const n = (v: number) => formatNumber(v)
  return (
    <Dialog
      class="source-dialog"
      label={translateText('Mettre à jour la liste')}
      title={translateText('Mettre à jour depuis {label}', { label })}
      onClose={applying ? undefined : onClose}
      closeButton
      closeDisabled={applying}
      footer={
        <>
          <Button disabled={phase !== null} title={translateText("La liste garde ses contacts mais n'est plus mise à jour")}
            onClick={unlink}>
            {translateText('Ne plus relier')}
          </Button>
          <span class="tool-spacer" />
          <Button disabled={applying} onClick={onClose}>{translateText('Annuler')}</Button>
          <Button variant="primary" disabled={!plan || changes === 0 || phase !== null} onClick={apply}
            icon={applying ? <Spinner size={14} /> : undefined}>
            {plan && changes === 0 ? translateText('Déjà à jour') : translateText('Mettre à jour')}
          </Button>
        </>
      }
    >
      <p class="dialog-note">
        {translateText(
          'La liste est relue depuis sa source : les nouveaux contacts sont ajoutés et les valeurs des colonnes reprises. L\'historique de chaque contact est gardé (envois, surlignage, résultats).',
        )}
      </p>
      {phase === 'plan' && (
        <p class="source-reading" role="status"><Spinner /> {translateText('Lecture de la source…')}</p>
      )}
      {error && <p class="notice-banner" role="alert">{error}</p>}
      {plan && (
        <table class="source-plan">
          <tbody>
            <tr><th scope="row">{translateText('Contacts dans la source')}</th><td>{n(plan.sourceRows)}</td></tr>
            <tr>
              <th scope="row">
                {translateText('À ajouter')}
                {plan.addedSample.length > 0 && <span class="source-sample">{sampleText(plan.addedSample, plan.added)}</span>}
              </th>
              <td>+{n(plan.added)}</td>
            </tr>
            <tr><th scope="row">{translateText('Valeurs à reprendre')}</th><td>{n(plan.updated)}</td></tr>
            <tr><th scope="row">{translateText('Inchangés')}</th><td>{n(plan.unchanged)}</td></tr>
            <tr>
              <th scope="row">
                {translateText('Absents de la source')}
                {plan.missingSample.length > 0 && <span class="source-sample">{sampleText(plan.missingSample, plan.missing)}</span>}
              </th>
              <td class={remove ? 'source-missing-on' : 'source-missing-off'}>{remove ? `\u2212${n(plan.missing)}` : n(plan.missing)}</td>
            </tr>
            {plan.skipped !== 0 && (
              <tr>
                <th scope="row">{translateText('Lignes de la source ignorées (sans numéro, ou numéro en double)')}</th>
                <td>{n(plan.skipped)}</td>
              </tr>
            )}
          </tbody>
        </table>
      )}
      <Checkbox checked={remove} disabled={phase !== null} onChange={setRemove}>
        {translateText('Retirer de la liste les contacts qui ne sont plus dans la source (y compris ceux ajoutés à la main)')}
      </Checkbox>
    </Dialog>
  )
}
