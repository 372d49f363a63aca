import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { describe, expect, it, vi } from 'vitest'
import type { DocInfo } from '../../model/document'
import type { ImportPreview, ImportResult } from '../../model/importing'
import { installFakeNative, type Args, type FakeTable } from '../../test/fakeNative'
import { docInfo } from '../../test/fixtures'
import { ImportWizard } from './ImportWizard'

const preview = (fields: Partial<ImportPreview> = {}): ImportPreview => ({
  headers: ['Nom', 'Téléphone', 'Ville'],
  sample: [['Dupont', '06 12 34 56 78', 'Besançon'], ['Martin', '0798765432', '<b>Orléans</b>']],
  totalRows: 2,
  mapping: [{ kind: 'newColumn', label: 'Nom' }, { kind: 'phone' }, { kind: 'newColumn', label: 'Ville' }],
  header: true,
  delimiter: ';',
  encoding: 'UTF-8',
  sheets: [],
  sheet: null,
  phonesOnly: false,
  ...fields,
})

const report: ImportResult = { added: 2, invalid: 0, duplicate: 0, zeroAdded: 0, newColumns: ['Nom'], skippedEmpty: 0 }
const withColumns = docInfo({
  columns: [
    { id: 7, label: 'Nom', mergeKey: 'nom', position: 0, width: null },
    { id: 8, label: 'Ville', mergeKey: 'ville', position: 1, width: null },
  ],
  counts: { total: 3, ok: 3, invalid: 0, duplicate: 0, blacklist: 0, bouncelist: 0, filtered: 0 },
})

function open(info: DocInfo, operations: FakeTable['operations'] = {}, commands: FakeTable['commands'] = {}) {
  const fake = installFakeNative({ operations, commands: { 'plugin:dialog|open': '/data/contacts.csv', ...commands } })
  const onDone = vi.fn()
  const onClose = vi.fn()
  render(<ImportWizard info={info} onDone={onDone} onClose={onClose} />)
  return { fake, onDone, onClose }
}

const ops = (fake: ReturnType<typeof installFakeNative>, name: string) => fake.operations.filter((o) => o.cmd === name)
const tile = (label: string) => screen.getByRole('button', { name: label })
const target = (title: string) => screen.getByRole('combobox', { name: title }) as HTMLSelectElement
const importButton = () => screen.getByRole('button', { name: 'Importer' }) as HTMLButtonElement

describe('a CSV file', () => {
  it('is read with nothing settled, mapped, and committed with the link to the file for an empty list', async () => {
    const { fake, onDone } = open(docInfo(), {
      import_preview: preview(),
      import_commit: { info: docInfo({ fileName: 'après.plumet' }), report },
    })
    await userEvent.click(tile('Fichier CSV'))
    await screen.findByText('2 lignes à importer')
    expect(ops(fake, 'import_preview')[0].args).toEqual({
      source: { kind: 'csv', path: '/data/contacts.csv', delimiter: null, encoding: null, header: null },
    })
    expect(screen.getByRole('heading', { name: 'Importer des destinataires : Fichier CSV' })).toBeTruthy()
    // Cells are text, never markup.
    expect(screen.getByText('<b>Orléans</b>')).toBeTruthy()
    expect((screen.getByRole('checkbox', { name: 'Garder le lien avec cette source' }) as HTMLInputElement).checked).toBe(true)
    await userEvent.selectOptions(target('Ville'), 'ignore')
    expect(screen.getByText('<b>Orléans</b>').className).toBe('import-ignored')
    await userEvent.click(importButton())
    await waitFor(() => expect(onDone).toHaveBeenCalled())
    expect(ops(fake, 'import_commit')[0].args).toEqual({
      source: { kind: 'csv', path: '/data/contacts.csv', delimiter: null, encoding: null, header: null },
      mapping: [{ kind: 'newColumn', label: 'Nom' }, { kind: 'phone' }, { kind: 'ignore' }],
      link: true,
    })
    expect(onDone.mock.calls[0][0].fileName).toBe('après.plumet')
    expect(onDone.mock.calls[0][1]).toEqual(report)
    // The wizard stays busy until the frame closes it.
    expect(importButton().disabled).toBe(true)
  })

  it('keeps one source column on the phone number and on each existing column, and any number of new ones', async () => {
    open(withColumns, { import_preview: preview() })
    await userEvent.click(tile('Fichier CSV'))
    await screen.findByText('2 lignes à importer')
    expect((screen.getByRole('checkbox', { name: 'Garder le lien avec cette source' }) as HTMLInputElement).checked).toBe(false)
    expect([...target('Nom').options].map((o) => o.textContent)).toEqual([
      'Ignorer', 'Numéro de téléphone', 'Colonne « Nom »', 'Colonne « Ville »', 'Nouvelle colonne « Nom »',
    ])
    await userEvent.selectOptions(target('Nom'), 'phone')
    expect([target('Nom').value, target('Téléphone').value]).toEqual(['phone', 'ignore'])
    await userEvent.selectOptions(target('Téléphone'), 'col:8')
    await userEvent.selectOptions(target('Ville'), 'col:8')
    expect([target('Téléphone').value, target('Ville').value]).toEqual(['ignore', 'col:8'])
    await userEvent.selectOptions(target('Téléphone'), 'newColumn')
    await userEvent.selectOptions(target('Ville'), 'newColumn')
    expect([target('Téléphone').value, target('Ville').value]).toEqual(['newColumn', 'newColumn'])
  })

  it('offers no import without a column for the phone number, nor for a source without rows', async () => {
    const answers = [
      preview({ mapping: [{ kind: 'newColumn', label: 'Nom' }, { kind: 'ignore' }, { kind: 'ignore' }] }),
      preview({ totalRows: 0, sample: [] }),
    ]
    open(docInfo(), { import_preview: (_: Args, n: number) => answers[n] })
    await userEvent.click(tile('Fichier CSV'))
    await screen.findByText('2 lignes à importer')
    expect(importButton().disabled).toBe(true)
    expect(importButton().parentElement!.title).toBe('Indiquez la colonne qui contient le numéro de téléphone')
    await userEvent.selectOptions(target('Téléphone'), 'phone')
    expect(importButton().disabled).toBe(false)
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Séparateur' }), ',')
    await screen.findByText('0 ligne à importer')
    expect(importButton().disabled).toBe(true)
  })

  it('says beside a disabled Importer why it cannot import', async () => {
    const answers = [
      // A binary file read as text: one column of noise, nothing on the phone number.
      preview({ headers: ['Colonne 1'], sample: [['\uFFFD\uFFFDPK']], totalRows: 1, mapping: [{ kind: 'newColumn', label: 'Colonne 1' }] }),
      preview({ totalRows: 0, sample: [] }),
    ]
    open(docInfo(), { import_preview: (_: Args, n: number) => answers[n] })
    await userEvent.click(tile('Fichier CSV'))
    await screen.findByText('1 ligne à importer')
    const reason = () => {
      const id = importButton().getAttribute('aria-describedby')
      return id ? document.getElementById(id)?.textContent ?? null : null
    }
    expect(importButton().disabled).toBe(true)
    expect(reason()).toBe('Indiquez la colonne qui contient le numéro de téléphone')
    expect(screen.getByText('Indiquez la colonne qui contient le numéro de téléphone')).toBeTruthy()
    await userEvent.selectOptions(target('Colonne 1'), 'phone')
    expect(importButton().disabled).toBe(false)
    expect(reason()).toBeNull()
    expect(screen.queryByText('Indiquez la colonne qui contient le numéro de téléphone')).toBeNull()
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Séparateur' }), ',')
    await screen.findByText('0 ligne à importer')
    expect(importButton().disabled).toBe(true)
    expect(reason()).toBe('Aucune ligne à importer.')
  })

  it('reads again when an option changes, keeping the other settled options and taking the new proposal', async () => {
    const answers = [
      preview({ encoding: 'IBM850' }),
      preview({ header: false, headers: ['Colonne 1', 'Colonne 2', 'Colonne 3'], mapping: [{ kind: 'ignore' }, { kind: 'phone' }, { kind: 'ignore' }] }),
    ]
    const { fake } = open(docInfo(), { import_preview: (_: Args, n: number) => answers[n] })
    await userEvent.click(tile('Fichier CSV'))
    await screen.findByText('2 lignes à importer')
    const encodings = [...(screen.getByRole('combobox', { name: 'Encodage' }) as HTMLSelectElement).options].map((o) => o.value)
    expect(encodings).toEqual(['IBM850', 'UTF-8', 'windows-1252', 'ISO-8859-15', 'UTF-16LE', 'UTF-16BE'])
    await userEvent.click(screen.getByRole('checkbox', { name: 'La première ligne contient les titres' }))
    await screen.findByRole('combobox', { name: 'Colonne 1' })
    expect(ops(fake, 'import_preview')[1].args.source).toEqual({
      kind: 'csv', path: '/data/contacts.csv', delimiter: ';', encoding: 'IBM850', header: false,
    })
    expect(target('Colonne 1').value).toBe('ignore')
  })
})

describe('the other sources', () => {
  it('lists the sheets of a workbook and reads the one chosen', async () => {
    const { fake } = open(docInfo(), {
      import_preview: (a: Args) =>
        preview({ delimiter: null, encoding: null, sheets: ['Contacts', 'Décalée', 'Vide'], sheet: (a.source as { sheet: string | null }).sheet ?? 'Contacts' }),
    }, { 'plugin:dialog|open': '/data/contacts.xlsx' })
    await userEvent.click(tile('Fichier Excel'))
    const sheet = (await screen.findByRole('combobox', { name: 'Feuille' })) as HTMLSelectElement
    expect(screen.queryByRole('combobox', { name: 'Séparateur' })).toBeNull()
    await userEvent.selectOptions(sheet, 'Décalée')
    await waitFor(() => expect(ops(fake, 'import_preview')).toHaveLength(2))
    expect(ops(fake, 'import_preview').map((o) => o.args.source)).toEqual([
      { kind: 'excel', path: '/data/contacts.xlsx', sheet: null, header: null },
      { kind: 'excel', path: '/data/contacts.xlsx', sheet: 'Décalée', header: true },
    ])
    await waitFor(() => expect((screen.getByRole('combobox', { name: 'Feuille' }) as HTMLSelectElement).value).toBe('Décalée'))
  })

  it.each([
    ['Fichiers vCard (vcf)', '/data/cartes.vcf', { kind: 'vcard', path: '/data/cartes.vcf' }],
    ["Contacts d'une autre campagne", '/data/Relances.plumet', { kind: 'campaign', path: '/data/Relances.plumet' }],
  ])('reads the file of the tile "%s"', async (label, path, source) => {
    const { fake } = open(docInfo(), { import_preview: preview({ delimiter: null, encoding: null }) }, { 'plugin:dialog|open': path })
    await userEvent.click(tile(label))
    await screen.findByText('2 lignes à importer')
    expect(ops(fake, 'import_preview')[0].args).toEqual({ source })
    expect(screen.queryByRole('checkbox', { name: 'La première ligne contient les titres' })).toBeNull()
  })

  it('stays on the tiles when the file dialog is cancelled, and shows why a file cannot be read', async () => {
    const paths: Array<string | null> = [null, '/data/abîmé.csv']
    const { fake } = open(docInfo(), {
      import_preview: new Error('Lecture de « abîmé.csv » impossible : fichier binaire'),
    }, { 'plugin:dialog|open': (_: Args, n: number) => paths[n] })
    await userEvent.click(tile('Fichier CSV'))
    await waitFor(() => expect(fake.sent.filter((s) => s.cmd === 'plugin:dialog|open')).toHaveLength(1))
    expect(ops(fake, 'import_preview')).toHaveLength(0)
    expect(screen.getByRole('heading', { name: 'Choisissez la source' })).toBeTruthy()
    await userEvent.click(tile('Fichier CSV'))
    expect((await screen.findByRole('alert')).textContent).toBe('Lecture de « abîmé.csv » impossible : fichier binaire')
    expect(screen.getByRole('heading', { name: 'Choisissez la source' })).toBeTruthy()
    expect((tile('Fichier CSV') as HTMLButtonElement).disabled).toBe(false)
  })

  it('reduces pasted free text to its numbers: one column, no choice of target, never linked', async () => {
    const { fake } = open(docInfo(), {
      import_preview: preview({ headers: ['Téléphone'], sample: [['0612345678']], totalRows: 3, mapping: [{ kind: 'phone' }], phonesOnly: true, delimiter: null, encoding: null }),
      import_commit: { info: docInfo(), report },
    })
    await userEvent.click(tile('Copier / coller'))
    const next = screen.getByRole('button', { name: 'Suivant' }) as HTMLButtonElement
    expect(next.disabled).toBe(true)
    const area = screen.getByRole('textbox', { name: 'Collez vos données' })
    expect(document.activeElement).toBe(area)
    fireEvent.input(area, { target: { value: 'Appeler 06 12 34 56 78 ou 07 98 76 54 32, ou encore 0611223344' } })
    await userEvent.click(next)
    await screen.findByText('3 numéros de téléphone trouvés dans le texte collé.')
    expect(ops(fake, 'import_preview')[0].args).toEqual({
      source: { kind: 'paste', text: 'Appeler 06 12 34 56 78 ou 07 98 76 54 32, ou encore 0611223344' },
    })
    expect(target('Téléphone').disabled).toBe(true)
    expect(screen.getByText('Aperçu des 1 premières lignes sur 3.')).toBeTruthy()
    expect(screen.queryByRole('checkbox', { name: 'Garder le lien avec cette source' })).toBeNull()
    await userEvent.click(importButton())
    await waitFor(() => expect(ops(fake, 'import_commit')).toHaveLength(1))
    expect(ops(fake, 'import_commit')[0].args.link).toBe(false)
  })

  it('goes back to where the source was chosen', async () => {
    open(docInfo(), {
      import_preview: preview({ phonesOnly: true, totalRows: 0, sample: [], headers: ['Téléphone'], mapping: [{ kind: 'phone' }] }),
      connector_saved: null,
      import_stage_axonaut: preview(),
    })
    await userEvent.click(tile('Copier / coller'))
    fireEvent.input(screen.getByRole('textbox', { name: 'Collez vos données' }), { target: { value: 'rien' } })
    await userEvent.click(screen.getByRole('button', { name: 'Suivant' }))
    await screen.findByText('Aucun numéro de téléphone trouvé dans le texte collé.')
    await userEvent.click(screen.getByRole('button', { name: 'Précédent' }))
    expect((screen.getByRole('textbox', { name: 'Collez vos données' }) as HTMLTextAreaElement).value).toBe('rien')
    await userEvent.click(screen.getByRole('button', { name: 'Précédent' }))
    await userEvent.click(tile('Axonaut'))
    expect(screen.getByRole('heading', { name: 'Importer des destinataires : Axonaut' })).toBeTruthy()
    const next = screen.getByRole('button', { name: 'Suivant' }) as HTMLButtonElement
    expect(next.disabled).toBe(true)
    fireEvent.input(screen.getByLabelText("Clé d'API :"), { target: { value: 'k-1' } })
    await waitFor(() => expect(next.disabled).toBe(false))
    await userEvent.click(next)
    await screen.findByText('2 lignes à importer')
    await userEvent.click(screen.getByRole('button', { name: 'Précédent' }))
    expect(screen.getByLabelText("Clé d'API :")).toBeTruthy()
  })

  it('may be left while a source is read, and drops the late answer', async () => {
    let answer: (p: ImportPreview) => void = () => {}
    const { onClose } = open(docInfo(), { import_preview: () => new Promise((r) => (answer = r)) })
    await userEvent.click(tile('Fichier CSV'))
    const status = await screen.findByRole('status')
    expect(status.textContent).toBe('Lecture de la source…')
    expect((tile('Fichier Excel') as HTMLButtonElement).disabled).toBe(true)
    await userEvent.click(screen.getByRole('button', { name: 'Annuler' }))
    expect(onClose).toHaveBeenCalledOnce()
    await act(async () => answer(preview()))
  })

  it('cannot be left while the rows are committed, and shows a refusal there', async () => {
    let refuse: (e: Error) => void = () => {}
    const { onClose, onDone } = open(docInfo(), {
      import_preview: preview(),
      import_commit: () => new Promise((_, no) => (refuse = no)),
    })
    await userEvent.click(tile('Fichier CSV'))
    await screen.findByText('2 lignes à importer')
    await userEvent.click(importButton())
    const dialog = screen.getByRole('dialog')
    expect((within(dialog).getByRole('button', { name: 'Annuler' }) as HTMLButtonElement).disabled).toBe(true)
    expect((within(dialog).getByRole('button', { name: 'Fermer' }) as HTMLButtonElement).disabled).toBe(true)
    fireEvent.keyDown(dialog, { key: 'Escape' })
    expect(onClose).not.toHaveBeenCalled()
    await act(async () => refuse(new Error('Erreur du fichier de campagne : disque plein')))
    expect((await screen.findByRole('alert')).textContent).toBe('Erreur du fichier de campagne : disque plein')
    expect(importButton().disabled).toBe(false)
    expect(onDone).not.toHaveBeenCalled()
  })
})

describe('the keyboard focus', () => {
  it('opens each step on its first choice, not on the close button', async () => {
    open(docInfo(), { import_preview: preview() })
    const tiles = within(screen.getByRole('group', { name: 'Choisissez la source' })).getAllByRole('button')
    await waitFor(() => expect(document.activeElement).toBe(tiles[0]))
    tile('Fichier CSV').focus()
    await userEvent.keyboard('{Enter}')
    await screen.findByText('2 lignes à importer')
    const body = document.querySelector('.dialog-body')!
    await waitFor(() => expect(body.contains(document.activeElement)).toBe(true))
    expect(document.activeElement!.matches('select, input, button')).toBe(true)
  })
})
