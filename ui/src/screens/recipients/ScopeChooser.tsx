// The radio buttons of the rows a list tool applies to, only for the choices that exist, each with its count.
import { useId } from 'preact/hooks'
import { formatNumber, translateText } from '../../i18n'
import type { ToolScope } from './recipientTools'
import type { ScopeChoice } from './toolScope'

export interface ScopeChooserProps {
  legend: string
  scope: ToolScope
  value: ScopeChoice
  onChange: (choice: ScopeChoice) => void
  disabled?: boolean
}

export function ScopeChooser({ legend, scope, value, onChange, disabled }: ScopeChooserProps) {
  const name = useId()
  const choices: Array<[ScopeChoice, string]> = []
  if (scope.selection)
    choices.push(['selection', translateText('Lignes sélectionnées ({n})', { n: formatNumber(scope.selection.count) })])
  if (scope.view !== null)
    choices.push(['view', translateText('Lignes affichées par la recherche ou le filtre ({n})', { n: formatNumber(scope.view) })])
  choices.push(['all', translateText('Toute la liste ({n})', { n: formatNumber(scope.total) })])
  return (
    <fieldset class="tool-scope">
      <legend>{legend}</legend>
      {choices.map(([choice, label]) => (
        <label key={choice} class="check">
          <input type="radio" name={name} checked={value === choice} disabled={disabled} onChange={() => onChange(choice)} />
          <span>{label}</span>
        </label>
      ))}
    </fieldset>
  )
}
