// The page's modules import one another without a circle: no module needs, even through others, a module
// that needs it.
import { expect, it } from 'vitest'

const sources = import.meta.glob<string>(['./**/*.ts', './**/*.tsx', '!./**/*.test.ts', '!./**/*.test.tsx'], {
  query: '?raw',
  import: 'default',
  eager: true,
})

/** The module that a relative import names from `from` ("./a/b.ts" importing "../c" gives "./c.ts"), or null. */
function resolve(from: string, spec: string): string | null {
  const parts = from.split('/').slice(0, -1)
  for (const p of spec.split('/')) {
    if (p === '..') parts.pop()
    else if (p !== '.') parts.push(p)
  }
  const base = parts.join('/')
  return [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`].find((c) => c in sources) ?? null
}

const IMPORT = /^\s*(?:import|export)\b[^'"]*?\bfrom\s+['"](\.[^'"]+)['"]/gm

function circles(): string[][] {
  const graph = new Map(
    Object.entries(sources).map(([file, text]) => [
      file,
      [...text.matchAll(IMPORT)].map((m) => resolve(file, m[1])).filter((f): f is string => f !== null),
    ]),
  )
  const found: string[][] = []
  const state = new Map<string, 'open' | 'done'>()
  const path: string[] = []
  const visit = (file: string) => {
    state.set(file, 'open')
    path.push(file)
    for (const next of graph.get(file) ?? []) {
      if (state.get(next) === 'open') found.push(path.slice(path.indexOf(next)))
      else if (!state.has(next)) visit(next)
    }
    path.pop()
    state.set(file, 'done')
  }
  for (const file of graph.keys()) if (!state.has(file)) visit(file)
  return found
}

it('reads the modules and their imports', () => {
  expect(resolve('./model/document.ts', './view')).toBe('./model/view.ts')
  expect(resolve('./screens/send/SendPage.tsx', '../../i18n')).toBe('./i18n/index.ts')
})

it('has no circle of imports', () => {
  expect(circles()).toEqual([])
})
