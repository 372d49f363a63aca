// The report shown after an old campaign was converted: what came over (recipients, columns, sendings), how the
// numbers stand, what the user should know and what must be checked or redone by hand. It only displays.
import { CircleCheck, Info, TriangleAlert } from 'lucide-preact'
import type { ComponentChildren } from 'preact'
import { Button } from '../../components/Button'
import { Dialog } from '../../components/Dialog'
import { formatNumber, markForTranslation, pluralText, renderWithSlots, translateText } from '../../i18n'
import type { LegacyReport } from '../../model/legacy'
import './LegacyReportDialog.css'

export interface LegacyReportDialogProps {
  /** The old file's name. */
  source: string
  /** The new file's name once saved; null while the converted campaign is not saved. */
  savedAs: string | null
  report: LegacyReport
  onClose: () => void
}

const NUMBER_STATES = [
  ['invalid', markForTranslation('Numéros invalides')],
  ['duplicate', markForTranslation('Doublons')],
  ['blacklist', markForTranslation('Désabonnés (STOP)')],
  ['bouncelist', markForTranslation('NPAI')],
  ['alreadySent', markForTranslation('Déjà envoyés')],
  ['highlighted', markForTranslation('Lignes surlignées')],
] as const

function Tile({ n, word }: { n: number; word: string }) {
  return (
    <div class="legacy-tile">
      <strong>{formatNumber(n)}</strong>
      <span>{word}</span>
    </div>
  )
}

function Codes({ items }: { items: string[] }) {
  return (
    <span class="legacy-codes">
      {items.map((item, i) => (
        <span key={i}>
          {i > 0 && ', '}
          <code>{item}</code>
        </span>
      ))}
    </span>
  )
}

export function LegacyReportDialog({ source, savedAs, report, onClose }: LegacyReportDialogProps) {
  const states = NUMBER_STATES.filter(([key]) => report[key] !== 0)
  const toKnow: ComponentChildren[] = [
    report.message
      ? translateText('Message repris : les champs [Champ] sont devenus {{Champ}}.')
      : translateText("Pas de message dans l'ancienne campagne."),
  ]
  if (report.functions !== 0)
    toKnow.push(
      pluralText(
        report.functions,
        '{n} fonction de personnalisation reprise (Message > Fonctions).',
        '{n} fonctions de personnalisation reprises (Message > Fonctions).',
      ),
    )
  if (report.testNumbers !== 0)
    toKnow.push(pluralText(report.testNumbers, '{n} numéro de test repris.', '{n} numéros de test repris.'))
  toKnow.push(
    translateText(
      "Les envois de l'ancienne version sont repris dans l'historique ; leurs statuts de remise ne sont pas relus.",
    ),
  )

  const toCheck: ComponentChildren[] = []
  if (report.skippedRows !== 0)
    toCheck.push(
      pluralText(
        report.skippedRows,
        "{n} ligne illisible dans l'ancien fichier, non reprise.",
        "{n} lignes illisibles dans l'ancien fichier, non reprises.",
      ),
    )
  if (report.unconvertedFields.length > 0)
    toCheck.push(
      <>
        {translateText('Champs spéciaux sans équivalent, à revoir dans le message :')}{' '}
        <Codes items={report.unconvertedFields} />
      </>,
    )
  if (report.functionsToRedo && report.functionsToRedo.length > 0)
    toCheck.push(
      <>
        {translateText(
          "Fonctions dont la condition est à refaire (Message > Fonctions), l'envoi est bloqué d'ici là :",
        )}{' '}
        <Codes items={report.functionsToRedo} />
      </>,
    )
  if (report.stopRuleChanged)
    toCheck.push(
      translateText(
        "L'ancienne campagne partait sans mention STOP. Désormais, la mention est ajoutée à tout envoi commercial avec un expéditeur personnalisé ; en stratégie notification, elle ne l'est pas.",
      ),
    )
  if (report.unknownColors !== 0)
    toCheck.push(
      pluralText(
        report.unknownColors,
        "{n} surlignage d'une couleur inconnue ignoré.",
        "{n} surlignages d'une couleur inconnue ignorés.",
      ),
    )

  return (
    <Dialog
      class="legacy-report"
      label={translateText('Bilan de la conversion de {source}', { source })}
      icon={<CircleCheck size={22} />}
      title={translateText('« {source} » convertie', { source })}
      onClose={onClose}
      initialFocus="[data-legacy-ok]"
      footer={
        <Button variant="primary" data-legacy-ok onClick={onClose}>
          {translateText('OK')}
        </Button>
      }
    >
      <div
        class="legacy-content"
        tabIndex={0}
        role="region"
        aria-label={translateText('Bilan de la conversion de {source}', { source })}
      >
        <p class="legacy-saved">
          {savedAs
            ? translateText("Enregistrée dans « {savedAs} ». L'ancien fichier n'est pas modifié.", { savedAs })
            : translateText("L'ancien fichier n'est pas modifié.")}
        </p>
        {!savedAs && (
          <p class="notice-banner" role="status">
            {translateText('Pas encore enregistrée : enregistrez la campagne pour créer le nouveau fichier.')}
          </p>
        )}
        <div class="legacy-tiles">
          <Tile n={report.rows} word={pluralText(report.rows, 'destinataire', 'destinataires')} />
          <Tile n={report.columns.length} word={pluralText(report.columns.length, 'colonne', 'colonnes')} />
          {report.sendings !== 0 && (
            <Tile
              n={report.sendings}
              word={pluralText(report.sendings, "envoi dans l'historique", "envois dans l'historique")}
            />
          )}
        </div>
        <section aria-labelledby="legacy-numbers">
          <h3 id="legacy-numbers">{translateText('État des numéros')}</h3>
          {states.length === 0 ? (
            <p>{translateText('Aucun numéro invalide, en doublon, désabonné ou NPAI.')}</p>
          ) : (
            <ul class="legacy-states">
              {states.map(([key, label]) => (
                <li key={key}>
                  <span>{translateText(label)}</span>
                  <strong>{formatNumber(report[key])}</strong>
                </li>
              ))}
            </ul>
          )}
        </section>
        {report.renamed.length > 0 && (
          <section aria-labelledby="legacy-renamed">
            <h3 id="legacy-renamed">{translateText('Colonnes renommées')}</h3>
            <ul>
              {report.renamed.map(([from, to]) => (
                <li key={`${from}\u0000${to}`}>
                  {renderWithSlots('{from} {becomes} {to}', {
                    from: <code>{from}</code>,
                    becomes: translateText('devient'),
                    to: <code>{to}</code>,
                  })}
                </li>
              ))}
            </ul>
          </section>
        )}
        <section aria-labelledby="legacy-know">
          <h3 id="legacy-know">{translateText('À savoir')}</h3>
          <ul class="legacy-points">
            {toKnow.map((text, i) => (
              <li key={i}>
                <span class="legacy-point-icon" aria-hidden="true">
                  {i === 0 ? <CircleCheck size={16} /> : <Info size={16} />}
                </span>
                <span>{text}</span>
              </li>
            ))}
          </ul>
        </section>
        {toCheck.length > 0 && (
          <section aria-labelledby="legacy-check" class="legacy-check">
            <h3 id="legacy-check">
              <TriangleAlert size={16} aria-hidden="true" /> {translateText('À vérifier')}
            </h3>
            <ul class="legacy-points">
              {toCheck.map((text, i) => (
                <li key={i}>
                  <span>{text}</span>
                </li>
              ))}
            </ul>
          </section>
        )}
      </div>
    </Dialog>
  )
}
