// The first step of the import wizard: a grid of the sources, each a button with its icon on its colour.
import { translateText } from '../../i18n'
import { TILES, type Tile, type TileId } from './sourceTiles'

export const tileLabel = (tile: Tile) => (tile.translated ? translateText(tile.label) : tile.label)

export function SourceTiles({ chosen, disabled, onChoose }: { chosen: TileId | null; disabled: boolean; onChoose: (id: TileId) => void }) {
  return (
    <div class="import-tiles" role="group" aria-label={translateText('Choisissez la source')}>
      {TILES.map((tile) => {
        const Icon = tile.icon
        return (
          <button key={tile.id} type="button" class="import-tile" aria-pressed={chosen === tile.id} disabled={disabled}
            data-tile={tile.id} onClick={() => onChoose(tile.id)}>
            <span class="import-tile-icon" style={{ background: tile.colour }} aria-hidden="true"><Icon size={22} /></span>
            <span>{tileLabel(tile)}</span>
          </button>
        )
      })}
    </div>
  )
}
