import { act, fireEvent, render, screen, waitFor } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { afterEach, describe, expect, it } from 'vitest'
import { setCampaignsFolderSource } from '../../bridge/pickers'
import type { DocInfo } from '../../model/document'
import { installFakeNative, type Args, type FakeTable } from '../../test/fakeNative'
import { docInfo } from '../../test/fixtures'
import { ExportDialog } from './ExportDialog'
import type { ToolScope } from './recipientTools'

const KEY = 'plumet.export'
const list = (fields: Partial<DocInfo> = {}) => docInfo({ fileName: 'Relance mars.plumet', highlightLabels: { '2': 'VIP' }, ...fields })
const scope: ToolScope = { selection: { target: { kind: 'ids', ids: [4, 9] }, count: 2 }, view: 12, total: 40 }

afterEach(() => {
  localStorage.removeItem(KEY)
  setCampaignsFolderSource(() => '')
})

function show(operations: FakeTable['operations'] = {}, commands: FakeTable['commands'] = {}, info = list(), s = scope) {
  const fake = installFakeNative({ operations, commands })
  const toasts: Array<[string, boolean]> = []
  let closed = 0
  render(
    <ExportDialog info={info} scope={s} onInfo={() => {}} onToast={(t, long) => toasts.push([t, long ?? false])} onClose={() => closed++}
      highlightName={(code) => (code === 2 ? 'VIP' : `Couleur ${code}`)} />,
  )
  return { fake, toasts, closed: () => closed }
}

const radio = (name: string) => screen.getByRole('radio', { name }) as HTMLInputElement
const box = (name: string) => screen.getByRole('checkbox', { name }) as HTMLInputElement
const select = (name: string) => screen.getByLabelText(name) as HTMLSelectElement
const exportButton = () => screen.getByRole('button', { name: 'Exporter…' }) as HTMLButtonElement
const XLSX = 'Classeur Excel (.xlsx) : Excel, LibreOffice, Numbers'
const STATE = "État (valide, doublon, invalide, STOP, NPAI, filtré à l'envoi)"

/** What the dialog shows of the choices. */
const shownChoices = () => ({
  xlsx: radio(XLSX).checked,
  separator: select('Séparateur').value,
  encoding: select('Encodage').value,
  csvOnly: select('Séparateur').disabled && select('Encodage').disabled,
  boxes: ['Pays (code ISO du numéro)', STATE, 'Couleur de surlignage', 'Déjà envoyé (oui / non)'].map((n) => box(n).checked),
})

describe('the export dialog', () => {
  it.each([
    ['nothing stored', null, { xlsx: false, separator: ';', encoding: 'utf8Bom', csvOnly: false, boxes: [false, false, false, false] }],
    ['a damaged text', '{"format": "xlsx"', { xlsx: false, separator: ';', encoding: 'utf8Bom', csvOnly: false, boxes: [false, false, false, false] }],
    [
      'the last choices',
      JSON.stringify({ format: 'csv', separator: '\t', encoding: 'windows1252', country: true, state: false, highlight: true, sent: true }),
      { xlsx: false, separator: '\t', encoding: 'windows1252', csvOnly: false, boxes: [true, false, true, true] },
    ],
    [
      'a workbook, with values it cannot use left at their defaults',
      JSON.stringify({ format: 'xlsx', separator: '|', encoding: 'latin9', state: 'yes', sent: true }),
      { xlsx: true, separator: ';', encoding: 'utf8Bom', csvOnly: true, boxes: [false, false, false, true] },
    ],
  ])('opens on %s', (_, stored, expected) => {
    if (stored !== null) localStorage.setItem(KEY, stored)
    show()
    expect(shownChoices()).toEqual(expected)
  })

  it('exports the rows chosen where the save dialog says, keeps the choices and tells what it wrote', async () => {
    setCampaignsFolderSource(() => '/home/marie/Campagnes')
    const { fake, toasts, closed } = show(
      { export_rows: { path: '/home/marie/Export/liste.csv', rows: 12, replacedChars: 3, cutCells: 0 } },
      { 'plugin:dialog|save': '/home/marie/Export/liste' },
    )
    expect(radio('Lignes sélectionnées (2)').checked).toBe(true)
    await userEvent.click(radio('Lignes affichées par la recherche ou le filtre (12)'))
    await userEvent.selectOptions(select('Séparateur'), '\t')
    await userEvent.selectOptions(select('Encodage'), 'windows1252')
    await userEvent.click(box(STATE))
    await userEvent.click(exportButton())
    await waitFor(() => expect(closed()).toBe(1))
    const dialog = fake.sent.find((c) => c.cmd === 'plugin:dialog|save')!.args.options as Args
    expect(dialog).toMatchObject({ defaultPath: '/home/marie/Campagnes/Relance mars.csv', filters: [{ name: 'Fichier CSV', extensions: ['csv'] }] })
    const choices = { format: 'csv', separator: '\t', encoding: 'windows1252', country: false, state: true, highlight: false, sent: false }
    const names = Object.fromEntries(Array.from({ length: 10 }, (_, i) => [String(i + 1), i === 1 ? 'VIP' : `Couleur ${i + 1}`]))
    expect(fake.operations.find((o) => o.cmd === 'export_rows')!.args).toEqual({
      target: { kind: 'view' }, spec: { ...choices, path: '/home/marie/Export/liste.csv', highlightNames: names },
    })
    expect(toasts).toEqual([[
      '12 destinataires exportés dans « liste.csv ». 3 caractères absents de Windows-1252 ont été remplacés par « ? ».', true,
    ]])
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual(choices)
  })

  it('proposes a workbook named "destinataires" for an unnamed list, and says nothing of replaced characters', async () => {
    const { fake, toasts } = show(
      { export_rows: { path: '/tmp/destinataires.xlsx', rows: 1, replacedChars: 0, cutCells: 0 } },
      { 'plugin:dialog|save': '/tmp/destinataires.XLSX' },
      list({ fileName: '' }),
      { selection: null, view: null, total: 1 },
    )
    await userEvent.click(radio(XLSX))
    expect(select('Séparateur').disabled).toBe(true)
    await userEvent.click(exportButton())
    await waitFor(() => expect(toasts).toHaveLength(1))
    expect(fake.sent.find((c) => c.cmd === 'plugin:dialog|save')!.args.options).toMatchObject({
      defaultPath: 'destinataires.xlsx', filters: [{ name: 'Classeur Excel', extensions: ['xlsx'] }],
    })
    const spec = fake.operations.find((o) => o.cmd === 'export_rows')!.args.spec as Args
    expect([spec.path, spec.format]).toEqual(['/tmp/destinataires.XLSX', 'xlsx'])
    expect(toasts[0]).toEqual(['1 destinataire exporté dans « destinataires.xlsx ».', true])
  })

  it('says how many cells were too long for the workbook and were cut', async () => {
    const { toasts } = show(
      { export_rows: { path: '/tmp/liste.xlsx', rows: 300, replacedChars: 0, cutCells: 2 } },
      { 'plugin:dialog|save': '/tmp/liste.xlsx' },
    )
    await userEvent.click(radio(XLSX))
    await userEvent.click(exportButton())
    await waitFor(() => expect(toasts).toHaveLength(1))
    expect(toasts[0]).toEqual([
      '300 destinataires exportés dans « liste.xlsx ». 2 cellules trop longues pour le format XLSX ont été coupées à 32\u202f767 caractères.',
      true,
    ])
  })

  it('does nothing when the save dialog is cancelled', async () => {
    const { fake, closed } = show({}, { 'plugin:dialog|save': null })
    await userEvent.click(exportButton())
    await waitFor(() => expect(exportButton().disabled).toBe(false))
    expect(fake.operations).toEqual([])
    expect(localStorage.getItem(KEY)).toBeNull()
    expect(closed()).toBe(0)
  })

  it('stays open on a failure with the error in its footer, its choices kept', async () => {
    const { closed } = show(
      { export_rows: new Error('Écriture de « liste.csv » impossible : disque plein') },
      { 'plugin:dialog|save': '/tmp/liste.csv' },
    )
    await userEvent.click(box('Pays (code ISO du numéro)'))
    await userEvent.click(exportButton())
    expect((await screen.findByRole('alert')).textContent).toBe('Écriture de « liste.csv » impossible : disque plein')
    expect(closed()).toBe(0)
    expect(box('Pays (code ISO du numéro)').checked).toBe(true)
    expect(JSON.parse(localStorage.getItem(KEY)!).country).toBe(true)
  })

  it('is not closed by Escape while it exports, and cannot export no row', async () => {
    let finish: (v: unknown) => void = () => {}
    const { closed } = show(
      { export_rows: () => new Promise((r) => (finish = r)) },
      { 'plugin:dialog|save': '/tmp/liste.csv' },
      list(),
      { selection: null, view: 0, total: 40 },
    )
    expect(exportButton().disabled).toBe(true)
    await userEvent.click(radio('Toute la liste (40)'))
    await userEvent.click(exportButton())
    await waitFor(() => expect(exportButton().disabled).toBe(true))
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' })
    expect(closed()).toBe(0)
    expect((screen.getByRole('button', { name: 'Fermer' }) as HTMLButtonElement).disabled).toBe(true)
    await act(async () => finish({ path: '/tmp/liste.csv', rows: 40, replacedChars: 0, cutCells: 0 }))
    await waitFor(() => expect(closed()).toBe(1))
    fireEvent.keyDown(document.body, { key: 'Escape' })
  })
})
