import { fireEvent, render, screen, waitFor } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import type { ComponentType } from 'preact'
import { describe, expect, it } from 'vitest'
import type { ImportPreview } from '../../../model/importing'
import { installFakeNative, type FakeTable } from '../../../test/fakeNative'
import { AccountListsPanel } from './AccountListsPanel'
import { AxonautPanel } from './AxonautPanel'
import { EdealPanel } from './EdealPanel'
import { HelloassoPanel } from './HelloassoPanel'
import { MysqlPanel } from './MysqlPanel'
import type { Loader, PanelProps } from './panelState'
import { PrestashopPanel } from './PrestashopPanel'
import { WeezeventPanel } from './WeezeventPanel'
import { WooCommercePanel } from './WooCommercePanel'

const staged: ImportPreview = {
  headers: ['Téléphone'], sample: [], totalRows: 0, mapping: [{ kind: 'phone' }], header: true, delimiter: null, encoding: null,
  sheets: [], sheet: null, phonesOnly: false,
}

/** The panel with the wizard's side recorded: the loader offered last, the loads asked. */
function show(Panel: ComponentType<PanelProps>, operations: FakeTable['operations'] = {}, busy = false) {
  const fake = installFakeNative({ operations: { connector_saved: null, ...operations } })
  const offered: { loader: Loader | null } = { loader: null }
  const loads: Loader[] = []
  render(<Panel busy={busy} onReady={(l) => (offered.loader = l)} onLoad={(l) => loads.push(l)} />)
  const staging = () => fake.operations.filter((o) => o.cmd.startsWith('import_stage_'))
  /** Runs the loader offered and answers the staging call it sent. */
  const load = async (loader = offered.loader) => {
    expect(loader).not.toBeNull()
    await loader!()
    return staging().at(-1)!
  }
  return { fake, offered, loads, load, staging }
}

const typeIn = (label: string, value: string) => fireEvent.input(screen.getByLabelText(label), { target: { value } })
const connect = () => userEvent.click(screen.getByRole('button', { name: 'Connexion' }))
const isDisabled = (name: string) => (screen.getByRole('button', { name }) as HTMLButtonElement).disabled

describe('the information saved for a connector', () => {
  it('fills the fields and ticks the box; unticking it makes the load forget it', async () => {
    const { fake, load, offered } = show(PrestashopPanel, {
      connector_saved: { shop: 'https://boutique.example', key: 'K1', newsletterOnly: false, optinOnly: true, advanced: 'filter[a]=[1]' },
      import_stage_prestashop: staged,
    })
    await waitFor(() => expect((screen.getByLabelText('Clé du webservice :') as HTMLInputElement).value).toBe('K1'))
    expect(fake.operations[0]).toEqual({ cmd: 'connector_saved', args: { connector: 'prestashop' } })
    expect((screen.getByLabelText('Filtre avancé :') as HTMLInputElement).value).toBe('filter[a]=[1]')
    const box = screen.getByRole('checkbox', { name: 'Enregistrer ces informations' }) as HTMLInputElement
    expect(box.checked).toBe(true)
    await userEvent.click(box)
    await waitFor(() => expect(offered.loader).not.toBeNull())
    expect((await load()).args).toEqual({
      shop: 'https://boutique.example', key: 'K1', options: { newsletterOnly: false, optinOnly: true, advanced: 'filter[a]=[1]' }, save: false,
    })
  })

  it('leaves the panel empty when it cannot be read', async () => {
    const { fake } = show(WooCommercePanel, { connector_saved: new Error('Trousseau verrouillé') })
    await waitFor(() => expect(fake.operations).toHaveLength(1))
    expect((screen.getByRole('checkbox', { name: 'Enregistrer ces informations' }) as HTMLInputElement).checked).toBe(false)
    expect((screen.getByLabelText('Adresse de votre site :') as HTMLInputElement).value).toBe('')
    expect(screen.getByRole('button', { name: "Plus d'options…" })).toBeTruthy()
    expect(document.activeElement).toBe(screen.getByLabelText('Adresse de votre site :'))
  })
})

describe('the loaders offered', () => {
  it('Axonaut: a key and at least one kind of company', async () => {
    const { offered, load } = show(AxonautPanel, { import_stage_axonaut: staged })
    expect(offered.loader).toBeNull()
    typeIn("Clé d'API :", ' clé ')
    await waitFor(() => expect(offered.loader).not.toBeNull())
    for (const name of ['Les clients', 'Les prospects']) await userEvent.click(screen.getByRole('checkbox', { name }))
    expect(offered.loader).toBeNull()
    await userEvent.click(screen.getByRole('checkbox', { name: 'Les fournisseurs' }))
    expect((await load()).args).toEqual({ key: ' clé ', kinds: { customers: false, prospects: false, suppliers: true }, save: false })
  })

  it('WooCommerce: the three fields, with the options shown on request', async () => {
    const { offered, load } = show(WooCommercePanel, { import_stage_woocommerce: staged })
    typeIn('Adresse de votre site :', 'https://site.example')
    typeIn('Clé client (consumer key) :', 'ck_1')
    expect(offered.loader).toBeNull()
    typeIn('Clé secrète (consumer secret) :', 'cs_1')
    await userEvent.click(screen.getByRole('button', { name: "Plus d'options…" }))
    await userEvent.click(screen.getByRole('checkbox', { name: "L'adresse de livraison" }))
    await userEvent.selectOptions(screen.getAllByRole('combobox', { name: 'Filtrer sur les métadonnées :' })[0], 'drop')
    expect((await load()).args).toEqual({
      site: 'https://site.example', key: 'ck_1', secret: 'cs_1', save: false,
      options: { billing: true, shipping: true, metaFilter: '', metaKeep: false },
    })
  })

  it('MySQL: only digits in the port, none when emptied; a query needs its text', async () => {
    const { fake, offered, load, loads } = show(MysqlPanel, {
      mysql_tables: [{ name: 'clients', kind: 'table' }, { name: 'actifs', kind: 'vue' }],
      import_stage_mysql: staged,
    })
    typeIn('Serveur :', 'db.example')
    typeIn('Base de données :', 'crm')
    expect(isDisabled('Connexion')).toBe(true)
    typeIn('Utilisateur :', 'lecteur')
    const port = screen.getByRole('textbox', { name: 'Port' }) as HTMLInputElement
    fireEvent.input(port, { target: { value: '33a06' } })
    expect(port.value).toBe('3306')
    fireEvent.input(port, { target: { value: '' } })
    await connect()
    await screen.findByRole('grid', { name: 'Table (2)' })
    expect(fake.operations.find((o) => o.cmd === 'mysql_tables')!.args).toEqual({
      connection: { host: 'db.example', port: null, database: 'crm', user: 'lecteur', password: '', tls: false }, save: false,
    })
    expect(screen.getByRole('row', { name: /actifs/ }).textContent).toContain('vue')
    await userEvent.click(screen.getByRole('row', { name: /clients/ }))
    expect(offered.loader).not.toBeNull()
    await userEvent.click(screen.getByRole('checkbox', { name: "Utiliser une requête SQL plutôt qu'une table" }))
    expect(offered.loader).toBeNull()
    fireEvent.input(screen.getByRole('textbox', { name: 'Requête SQL' }), { target: { value: 'SELECT tel FROM clients' } })
    expect((await load()).args).toMatchObject({ table: null, query: 'SELECT tel FROM clients' })
    await userEvent.click(screen.getByRole('checkbox', { name: "Utiliser une requête SQL plutôt qu'une table" }))
    await userEvent.dblClick(screen.getByRole('row', { name: /actifs/ }))
    expect((await load(loads[0])).args).toMatchObject({ table: 'actifs', query: null })
    // A change of the connection forgets the tables.
    typeIn('Base de données :', 'autre')
    expect(screen.queryByRole('grid')).toBeNull()
    expect(offered.loader).toBeNull()
  })
})

describe('the panels that list what to import', () => {
  it('HelloAsso: one organisation lists its forms at once; a form gives the staging arguments', async () => {
    const { fake, load } = show(HelloassoPanel, {
      helloasso_organizations: [{ slug: 'club', name: '' }],
      helloasso_forms: [{ formType: 'Membership', slug: 'adhesion-2024', title: 'Adhésion 2024' }, { formType: 'Quiz', slug: 'q', title: '' }],
      import_stage_helloasso: staged,
    })
    typeIn('Identifiant client (client ID) :', 'id-1')
    expect(isDisabled('Connexion')).toBe(true)
    typeIn('Secret client :', ' s3 ')
    await connect()
    await screen.findByRole('grid', { name: 'Formulaire' })
    expect((screen.getByRole('combobox', { name: 'Organisation :' }) as HTMLSelectElement).value).toBe('club')
    expect(screen.getByRole('option', { name: 'club' })).toBeTruthy()
    expect(fake.operations.find((o) => o.cmd === 'helloasso_forms')!.args).toEqual({ clientId: 'id-1', secret: ' s3 ', org: 'club' })
    expect(screen.getByRole('row', { name: /Adhésion 2024/ }).textContent).toBe('Adhésion 2024Adhésion')
    expect(screen.getByRole('row', { name: /Quiz/ }).textContent).toBe('qQuiz')
    await userEvent.click(screen.getByRole('row', { name: /Adhésion 2024/ }))
    expect((await load()).args).toEqual({
      clientId: 'id-1', secret: ' s3 ', org: 'club', formType: 'Membership', formSlug: 'adhesion-2024', formTitle: 'Adhésion 2024',
    })
  })

  it('Weezevent: a password of spaces is a password, a blank user is no user; the ended events on request', async () => {
    const { fake } = show(WeezeventPanel, {
      weezevent_events: [{ id: '9', name: 'Gala', start: '2024-06-01', participants: '120', status: 'ouvert' }],
    })
    typeIn("Clé d'API :", 'K')
    typeIn('Utilisateur :', '  ')
    typeIn('Mot de passe :', '   ')
    expect(isDisabled('Connexion')).toBe(true)
    typeIn('Utilisateur :', 'marie')
    expect(isDisabled('Connexion')).toBe(false)
    await connect()
    await screen.findByRole('grid', { name: 'Événement' })
    expect(screen.getByRole('row', { name: /Gala/ }).textContent).toBe('Gala01/06/2024120ouvert')
    await userEvent.click(screen.getByRole('checkbox', { name: 'Afficher aussi les événements terminés' }))
    await waitFor(() => expect(fake.operations.filter((o) => o.cmd === 'weezevent_events')).toHaveLength(2))
    expect(fake.operations.filter((o) => o.cmd === 'weezevent_events').map((o) => o.args.withClosed)).toEqual([false, true])
    expect(fake.operations[1].args).toMatchObject({ apiKey: 'K', user: 'marie', password: '   ' })
  })

  it('E-deal: the search narrows the rows, the header counts them all; a failed call is shown in the panel', async () => {
    const populations = [{ id: '1', name: 'Adhérents' }, { id: '2', name: 'Donateurs' }, { id: '3', name: 'Anciens adhérents' }]
    const answers = [new Error('E-deal refuse le jeton.'), populations]
    const { offered, load } = show(EdealPanel, { edeal_populations: (_, n) => answers[n], import_stage_edeal: staged })
    typeIn("Adresse d'accès à l'API :", 'https://crm.example/api')
    typeIn('Jeton de sécurité :', 'T')
    await connect()
    expect((await screen.findByRole('alert')).textContent).toBe('E-deal refuse le jeton.')
    await connect()
    const grid = await screen.findByRole('grid', { name: 'Population (3)' })
    fireEvent.input(screen.getByRole('searchbox', { name: 'Rechercher une population…' }), { target: { value: ' ADHÉR ' } })
    expect(grid.querySelectorAll('tbody tr')).toHaveLength(2)
    expect(screen.getByRole('columnheader').textContent).toBe('Population (3)')
    await userEvent.click(screen.getByRole('row', { name: 'Anciens adhérents' }))
    typeIn('Jeton de sécurité :', 'T2')
    expect((await load(offered.loader)).args).toEqual({
      url: 'https://crm.example/api', token: 'T2', populationId: '3', populationName: 'Anciens adhérents',
    })
  })

  it.each([
    ['a failure', new Error('Votre session a expiré : reconnectez-vous.'), 'Votre session a expiré : reconnectez-vous.'],
    ['no list', [], 'Aucune liste de contacts sur ce compte.'],
  ])('Mes listes: %s', async (_, answer, text) => {
    show(AccountListsPanel, { api_lists: answer })
    expect(await screen.findByText(text)).toBeTruthy()
    expect(screen.queryByRole('grid')).toBeNull()
  })

  it('Mes listes: a double-click loads the list at once, its count grouped or a dash', async () => {
    const { loads, load } = show(AccountListsPanel, {
      api_lists: [{ ListId: 12, ListName: 'Clients', NbContacts: 12500 }, { ListId: 13, ListName: 'Vide', NbContacts: null }],
      import_stage_list: staged,
    })
    await screen.findByRole('grid', { name: 'Choisissez une liste' })
    expect(screen.getByRole('row', { name: /Clients/ }).textContent).toBe('Clients12\u202f500')
    expect(screen.getByRole('row', { name: /Vide/ }).textContent).toBe('Vide–')
    await userEvent.dblClick(screen.getByRole('row', { name: /Clients/ }))
    expect((await load(loads[0])).args).toEqual({ listId: 12 })
  })

  it('says what it reads while the wizard reads it, every field disabled', () => {
    show(HelloassoPanel, {}, true)
    expect(screen.getByRole('status').textContent).toBe('Lecture des inscriptions HelloAsso…')
    expect((screen.getByLabelText('Identifiant client (client ID) :') as HTMLInputElement).disabled).toBe(true)
  })
})
