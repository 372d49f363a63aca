import { beforeEach, describe, expect, it } from 'vitest'
import { docInfo } from '../test/fixtures'
import { attachNotes, notes } from './notifications'
import { applyInfo, resetDocumentState, snapshot, snapshotVersion, switchDocumentSnapshot } from './document'

beforeEach(() => {
  localStorage.clear()
  attachNotes('T1')
  resetDocumentState()
})

describe('the snapshot shown', () => {
  it('keeps the later state when two answers come back in the other order, and still tells the earlier warning', () => {
    const saved = docInfo({ fileName: 'Vieille.plumet', path: '/c/Vieille.plumet', revision: 8 })
    const before = docInfo({ fileName: 'Vieille.plumet', dirty: true, revision: 7, warning: 'Colonne renommée.' })
    applyInfo(saved)
    applyInfo(before)
    expect(snapshot.value).toBe(saved)
    expect(snapshotVersion.value).toBe(1)
    expect(notes.value[0]?.text).toBe('Colonne renommée.')

    const later = docInfo({ fileName: 'Vieille.plumet', path: '/c/Vieille.plumet', dirty: true, revision: 9 })
    applyInfo(later)
    expect(snapshot.value).toBe(later)
    expect(snapshotVersion.value).toBe(2)
  })

  it('takes every snapshot in the order it comes when they carry no revision, and a switch whatever it carries', () => {
    const first = docInfo({ fileName: 'A.plumet' })
    const second = docInfo({ fileName: 'B.plumet' })
    applyInfo(first)
    applyInfo(second)
    expect(snapshot.value).toBe(second)

    applyInfo(docInfo({ fileName: 'C.plumet', revision: 20 }))
    const other = docInfo({ fileName: 'D.plumet', revision: 3 })
    switchDocumentSnapshot(other)
    expect(snapshot.value).toBe(other)
  })
})
