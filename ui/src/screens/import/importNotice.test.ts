import { describe, expect, it } from 'vitest'
import type { ImportResult } from '../../model/importing'
import { importNotice } from './importNotice'

const report = (fields: Partial<ImportResult>): ImportResult => ({
  added: 0, invalid: 0, duplicate: 0, zeroAdded: 0, newColumns: [], skippedEmpty: 0, ...fields,
})

describe('the notification of a finished import', () => {
  it.each([
    [report({ added: 1 }), '1 destinataire importé.', null],
    [report({ added: 0, skippedEmpty: 4 }), '0 destinataire importé.', null],
    [
      report({ added: 1250, invalid: 2, duplicate: 1, zeroAdded: 40, newColumns: ['Nom', 'Ville'] }),
      '1\u202f250 destinataires importés, 2 numéros invalides, 1 doublon, 40 numéros complétés de leur 0 initial, nouvelles colonnes : Nom, Ville.',
      { label: 'Voir les 2 numéros invalides', fix: 'invalid' },
    ],
    [report({ added: 5, zeroAdded: 1, newColumns: ['Prénom'] }), '5 destinataires importés, 1 numéro complété de son 0 initial, nouvelle colonne : Prénom.', null],
  ])('tells %o', (r, text, action) => {
    expect(importNotice(r)).toEqual({ text, action })
  })
})
