import { expect, expectTypeOf, it } from 'vitest'
import type { DocInfo, RecipientRow } from '../model/document'
import { defaultViewSpec } from '../model/view'
import { installFakeNative } from '../test/fakeNative'
import { callOperation } from './operations'

// The type checks below are made when the page is built (tsc --noEmit covers the tests): a call marked as
// expecting an error breaks the build if the map ever lets it through.
it('refuses, when the page is built, a name, arguments or an answer that the map does not hold', () => {
  const refused = async () => {
    // @ts-expect-error no operation has that name
    await callOperation('doc_opne')
    // @ts-expect-error doc_open needs its path
    await callOperation('doc_open')
    // @ts-expect-error the locale is a text
    await callOperation('i18n_set', { locale: 1 })
    // @ts-expect-error doc_info reads no arguments
    await callOperation('doc_info', { path: '/a.plumet' })
    // @ts-expect-error a target is the rows of the view, every row or a list of ids
    await callOperation('rows_delete', { target: { kind: 'selection' } })
    // @ts-expect-error view_set answers the snapshot
    ;(await callOperation('view_set', { spec: defaultViewSpec })) satisfies RecipientRow[]
  }
  expectTypeOf(refused).toBeFunction()
  expectTypeOf(callOperation<'view_set'>).returns.resolves.toEqualTypeOf<DocInfo>()
})

it('sends the arguments as given, and none as an empty object', async () => {
  const { operations } = installFakeNative({ operations: { doc_new: {}, doc_save: {}, view_rows: [] } })
  await callOperation('doc_new')
  await callOperation('doc_save', { path: null })
  await callOperation('view_rows', { offset: 1000, limit: 1000 })
  expect(operations).toEqual([
    { cmd: 'doc_new', args: {} },
    { cmd: 'doc_save', args: { path: null } },
    { cmd: 'view_rows', args: { offset: 1000, limit: 1000 } },
  ])
})
