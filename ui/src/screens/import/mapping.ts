// The rules of the mapping step: what a target is compared by, choosing a target for one source column, the
// source read again after a change of a reading option, and the character sets offered.
import type { ImportPreview, MappingTarget, Source } from '../../model/importing'

/** "col:" and the id for an existing column, else the kind. */
export function targetKey(target: MappingTarget): string {
  return target.kind === 'column' ? `col:${target.id}` : target.kind
}

/** Source column `index` goes to `target` (a new column takes the source title); the phone number and an
 * existing column take one source column at most, so another that had the same target is ignored. */
export function chooseTarget(mapping: MappingTarget[], index: number, target: MappingTarget): MappingTarget[] {
  const key = targetKey(target)
  const exclusive = target.kind === 'phone' || target.kind === 'column'
  return mapping.map((t, i) => {
    if (i === index) return target
    return exclusive && targetKey(t) === key ? { kind: 'ignore' } : t
  })
}

export function mapsPhone(mapping: MappingTarget[]): boolean {
  return mapping.some((t) => t.kind === 'phone')
}

/** One reading option changed by the user; the others keep what the preview settled. */
export type OptionChange =
  | { delimiter: string }
  | { encoding: string }
  | { header: boolean }
  | { sheet: string }

/** The source to preview again: the current one with the changed option, every other option the value the
 * preview detected (so that they stay as they were). */
export function sourceWithOption(source: Source, preview: ImportPreview, change: OptionChange): Source {
  if (source.kind === 'csv') {
    return {
      kind: 'csv',
      path: source.path,
      delimiter: 'delimiter' in change ? change.delimiter : (preview.delimiter ?? source.delimiter),
      encoding: 'encoding' in change ? change.encoding : (preview.encoding ?? source.encoding),
      header: 'header' in change ? change.header : preview.header,
    }
  }
  if (source.kind === 'excel') {
    return {
      kind: 'excel',
      path: source.path,
      sheet: 'sheet' in change ? change.sheet : (preview.sheet ?? source.sheet),
      header: 'header' in change ? change.header : preview.header,
    }
  }
  return source
}

const ENCODINGS = ['UTF-8', 'windows-1252', 'ISO-8859-15', 'UTF-16LE', 'UTF-16BE']

/** The detected character set first (UTF-8 when none), then the five offered, without repeats. */
export function encodingChoices(detected: string | null): string[] {
  const first = detected ?? 'UTF-8'
  return [first, ...ENCODINGS.filter((e) => e !== first)]
}
