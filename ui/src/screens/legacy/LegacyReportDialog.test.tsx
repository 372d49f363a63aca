import { render, screen, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { setLanguage } from '../../i18n'
import type { LegacyReport } from '../../model/legacy'
import { LegacyReportDialog } from './LegacyReportDialog'

const empty: LegacyReport = {
  rows: 0, columns: [], renamed: [], invalid: 0, duplicate: 0, highlighted: 0, unknownColors: 0, blacklist: 0,
  bouncelist: 0, alreadySent: 0, sendings: 0, message: false, unconvertedFields: [], functions: 0, functionsToRedo: [],
  testNumbers: 0, stopRuleChanged: false, skippedRows: 0,
}

const full: LegacyReport = {
  rows: 1250, columns: ['Prénom', 'Nom', 'Prenom (2)'], renamed: [['Prenom', 'Prenom (2)']], invalid: 3, duplicate: 0,
  highlighted: 7, unknownColors: 1, blacklist: 2, bouncelist: 0, alreadySent: 1, sendings: 5, message: true,
  unconvertedFields: ['[$Inconnu$]', '[*Nom*]'], functions: 1, functionsToRedo: ['Jeune'], testNumbers: 10,
  stopRuleChanged: true, skippedRows: 2,
}

function show(report: LegacyReport, savedAs: string | null = 'Soldes.plumet') {
  const onClose = vi.fn()
  render(<LegacyReportDialog source="Soldes.sms" savedAs={savedAs} report={report} onClose={onClose} />)
  return { dialog: screen.getByRole('dialog'), onClose }
}

const tiles = (dialog: HTMLElement) =>
  [...dialog.querySelectorAll('.legacy-tile')].map((t) => t.textContent?.replace(/\s/g, ' '))
const sectionItems = (dialog: HTMLElement, heading: string) =>
  [...within(dialog).getByRole('heading', { name: heading }).parentElement!.querySelectorAll('li')].map((li) => li.textContent)

afterEach(() => setLanguage('fr'))

describe('the conversion report', () => {
  it('tells everything that came over and everything to check', () => {
    const { dialog } = show(full)
    expect(dialog.getAttribute('aria-label')).toBe('Bilan de la conversion de Soldes.sms')
    expect(within(dialog).getByRole('heading', { level: 2 }).textContent).toBe('« Soldes.sms » convertie')
    expect(dialog.textContent).toContain("Enregistrée dans « Soldes.plumet ». L'ancien fichier n'est pas modifié.")
    expect(within(dialog).queryByRole('status')).toBeNull()
    expect(tiles(dialog)).toEqual(['1 250destinataires', '3colonnes', "5envois dans l'historique"])
    expect(sectionItems(dialog, 'État des numéros')).toEqual([
      'Numéros invalides3', 'Désabonnés (STOP)2', 'Déjà envoyés1', 'Lignes surlignées7',
    ])
    expect(sectionItems(dialog, 'Colonnes renommées')).toEqual(['Prenom devient Prenom (2)'])
    expect(sectionItems(dialog, 'À savoir')).toEqual([
      'Message repris : les champs [Champ] sont devenus {{Champ}}.',
      '1 fonction de personnalisation reprise (Message > Fonctions).',
      '10 numéros de test repris.',
      "Les envois de l'ancienne version sont repris dans l'historique ; leurs statuts de remise ne sont pas relus.",
    ])
    const toCheck = sectionItems(dialog, 'À vérifier')
    expect(toCheck).toHaveLength(5)
    expect(toCheck[0]).toBe("2 lignes illisibles dans l'ancien fichier, non reprises.")
    expect(toCheck[1]).toBe('Champs spéciaux sans équivalent, à revoir dans le message : [$Inconnu$], [*Nom*]')
    expect(toCheck[2]).toContain("l'envoi est bloqué d'ici là : Jeune")
    expect(toCheck[3]).toContain("L'ancienne campagne partait sans mention STOP.")
    expect(toCheck[4]).toBe("1 surlignage d'une couleur inconnue ignoré.")
    expect(within(dialog).getAllByText('[*Nom*]')[0].tagName).toBe('CODE')
  })

  it('leaves out what did not happen, and warns while the new campaign is not saved', () => {
    const { dialog } = show({ ...empty, rows: 1, columns: ['Nom'], functionsToRedo: undefined }, null)
    expect(dialog.textContent).toContain("L'ancien fichier n'est pas modifié.")
    expect(dialog.textContent).not.toContain('Enregistrée dans')
    expect(within(dialog).getByRole('status').textContent).toBe(
      'Pas encore enregistrée : enregistrez la campagne pour créer le nouveau fichier.',
    )
    expect(tiles(dialog)).toEqual(['1destinataire', '1colonne'])
    expect(dialog.textContent).toContain('Aucun numéro invalide, en doublon, désabonné ou NPAI.')
    expect(sectionItems(dialog, 'À savoir')).toEqual([
      "Pas de message dans l'ancienne campagne.",
      "Les envois de l'ancienne version sont repris dans l'historique ; leurs statuts de remise ne sont pas relus.",
    ])
    expect(within(dialog).queryByRole('heading', { name: 'À vérifier' })).toBeNull()
    expect(within(dialog).queryByRole('heading', { name: 'Colonnes renommées' })).toBeNull()
  })

  it.each([
    ['fr', 'destinataire', 'colonne'],
    ['en', 'recipients', 'columns'],
  ] as const)('takes the plural of 0 by the rule of the language (%s)', (lang, rows, columns) => {
    setLanguage(lang)
    const { dialog } = show(empty)
    expect(tiles(dialog)).toEqual([`0${rows}`, `0${columns}`])
  })

  it('closes on OK, focused at first, and on Escape', async () => {
    const { dialog, onClose } = show(empty)
    const ok = within(dialog).getByRole('button', { name: 'OK' })
    expect(document.activeElement).toBe(ok)
    await userEvent.keyboard('{Escape}')
    await userEvent.click(ok)
    expect(onClose).toHaveBeenCalledTimes(2)
  })
})
