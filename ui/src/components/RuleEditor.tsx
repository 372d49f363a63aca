// The editor of a list of conditions on recipient fields (the search pane, the merge functions, the send
// filters): one line a rule with its field, its operator, its value (absent for the operators that read none)
// and a remove button; the "and / or" choice once there are two rules; a button that appends a new rule. It
// keeps no state: every edit hands a new list and the flag to onChange. A rule on a column that no longer
// exists keeps its key, shown as a deleted column, until the user picks another field.
import { Plus, X } from 'lucide-preact'
import { markForTranslation, translateText } from '../i18n'
import type { Column } from '../model/document'
import type { Rule } from '../model/view'
import { IconButton } from './IconButton'
import './RuleEditor.css'

export const RULE_OPERATORS: Array<[string, string]> = [
  ['contains', markForTranslation('contient')],
  ['not_contains', markForTranslation('ne contient pas')],
  ['starts', markForTranslation('commence par')],
  ['not_starts', markForTranslation('ne commence pas par')],
  ['ends', markForTranslation('finit par')],
  ['not_ends', markForTranslation('ne finit pas par')],
  ['equals', markForTranslation('est égal à')],
  ['not_equals', markForTranslation('est différent de')],
  ['empty', markForTranslation('est vide')],
  ['not_empty', markForTranslation("n'est pas vide")],
]

/** The operators that read no value. */
export const VALUELESS_OPERATORS = new Set(['empty', 'not_empty'])

export function newRule(): Rule {
  return { field: 'phone', op: 'contains', value: '' }
}

/** The field keys a rule may name, with their labels: the phone, the country, then every column in order. */
export function ruleFields(columns: Pick<Column, 'id' | 'label'>[]): Array<[string, string]> {
  return [
    ['phone', translateText('Téléphone')],
    ['country', translateText('Pays (code ISO)')],
    ...columns.map((c): [string, string] => [`c${c.id}`, c.label]),
  ]
}

export interface RuleEditorProps {
  columns: Pick<Column, 'id' | 'label'>[]
  rules: Rule[]
  any: boolean
  onChange: (rules: Rule[], any: boolean) => void
}

export function RuleEditor({ columns, rules, any, onChange }: RuleEditorProps) {
  const fields = ruleFields(columns)
  const change = (i: number, part: Partial<Rule>) =>
    onChange(rules.map((r, j) => (j === i ? { ...r, ...part } : r)), any)
  return (
    <div class="rule-editor">
      {rules.map((rule, i) => {
        const known = fields.some(([key]) => key === rule.field)
        return (
          <div class="rule-line" key={i}>
            <select
              aria-label={translateText('Champ')}
              value={rule.field}
              onChange={(e) => change(i, { field: (e.target as HTMLSelectElement).value })}
            >
              {fields.map(([key, label]) => (
                <option key={key} value={key}>
                  {label}
                </option>
              ))}
              {!known && <option value={rule.field}>{translateText('(colonne supprimée)')}</option>}
            </select>
            <select
              aria-label={translateText('Opérateur')}
              value={rule.op}
              onChange={(e) => change(i, { op: (e.target as HTMLSelectElement).value })}
            >
              {RULE_OPERATORS.map(([op, label]) => (
                <option key={op} value={op}>
                  {translateText(label)}
                </option>
              ))}
            </select>
            {!VALUELESS_OPERATORS.has(rule.op) && (
              <input
                type="text"
                class="rule-value"
                aria-label={translateText('Valeur')}
                placeholder={translateText('valeur')}
                spellcheck={false}
                value={rule.value}
                onInput={(e) => change(i, { value: (e.target as HTMLInputElement).value })}
              />
            )}
            <IconButton
              label={translateText('Retirer la contrainte')}
              onClick={() => onChange(rules.filter((_, j) => j !== i), any)}
            >
              <X size={14} />
            </IconButton>
          </div>
        )
      })}
      {rules.length >= 2 && (
        <select
          class="rule-any"
          aria-label={translateText('Combinaison des contraintes')}
          value={any ? 'any' : 'all'}
          onChange={(e) => onChange(rules, (e.target as HTMLSelectElement).value === 'any')}
        >
          <option value="all">{translateText('Toutes les contraintes (Et)')}</option>
          <option value="any">{translateText('Au moins une contrainte (Ou)')}</option>
        </select>
      )}
      <button type="button" class="btn btn-plain rule-add" onClick={() => onChange([...rules, newRule()], any)}>
        <Plus size={14} aria-hidden="true" />
        {translateText('Ajouter une contrainte')}
      </button>
    </div>
  )
}
