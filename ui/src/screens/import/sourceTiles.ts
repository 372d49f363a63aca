// The sources the import wizard offers, in their order: each tile's label (the service names stay as they
// are), its icon and its colour, and what choosing it leads to (a file dialog, the paste step or a panel).
import {
  Building2, Briefcase, ClipboardPaste, Contact, Database, FileSpreadsheet, FileStack, FileText, HeartHandshake, ListChecks,
  ShoppingBag, ShoppingCart, Ticket,
} from 'lucide-preact'
import type { LucideIcon } from 'lucide-preact'
import { markForTranslation } from '../../i18n'
import type { ImportKind } from '../../bridge'

export type TileId =
  | 'lists' | 'campaign' | 'excel' | 'csv' | 'paste' | 'axonaut' | 'edeal' | 'helloasso' | 'prestashop' | 'weezevent'
  | 'woocommerce' | 'mysql' | 'vcard'

export type PanelTile = 'lists' | 'axonaut' | 'edeal' | 'helloasso' | 'mysql' | 'prestashop' | 'weezevent' | 'woocommerce'

export interface Tile {
  id: TileId
  /** A French label, translated when shown, or a service's name, never translated. */
  label: string
  translated: boolean
  icon: LucideIcon
  colour: string
}

const fr = (id: TileId, label: string, icon: Tile['icon'], colour: string): Tile => ({ id, label, translated: true, icon, colour })
const named = (id: TileId, label: string, icon: Tile['icon'], colour: string): Tile => ({ id, label, translated: false, icon, colour })

export const TILES: Tile[] = [
  fr('lists', markForTranslation('Mes listes'), ListChecks, '#1f6fd1'),
  fr('campaign', markForTranslation("Contacts d'une autre campagne"), FileStack, '#6f4cc9'),
  fr('excel', markForTranslation('Fichier Excel'), FileSpreadsheet, '#1e7b34'),
  fr('csv', markForTranslation('Fichier CSV'), FileText, '#2f7f8f'),
  fr('paste', markForTranslation('Copier / coller'), ClipboardPaste, '#5d6877'),
  named('axonaut', 'Axonaut', Building2, '#c2410c'),
  named('edeal', 'E-deal', Briefcase, '#0f766e'),
  named('helloasso', 'HelloAsso', HeartHandshake, '#be185d'),
  named('prestashop', 'Prestashop', ShoppingCart, '#9d174d'),
  named('weezevent', 'Weezevent', Ticket, '#1d4ed8'),
  named('woocommerce', 'WooCommerce', ShoppingBag, '#7e22ce'),
  named('mysql', 'MySQL', Database, '#0e7490'),
  fr('vcard', markForTranslation('Fichiers vCard (vcf)'), Contact, '#b45309'),
]

export const PANEL_TILES: ReadonlySet<TileId> = new Set<TileId>(['lists', 'axonaut', 'edeal', 'helloasso', 'mysql', 'prestashop', 'weezevent', 'woocommerce'])
export const FILE_TILES: ReadonlySet<TileId> = new Set<TileId>(['csv', 'excel', 'campaign', 'vcard'])

export const isFileTile = (id: TileId): id is TileId & ImportKind => FILE_TILES.has(id)
export const isPanelTile = (id: TileId): id is PanelTile => PANEL_TILES.has(id)
