import { render, screen, waitFor } from '@testing-library/preact'
import { describe, expect, it } from 'vitest'
import type { SendProgress } from '../../model/sending'
import { sending } from '../../state/sending'
import { installFakeNative } from '../../test/fakeNative'
import { progressCounts, progressPercent, progressStep, progressTitle, SendProgressDialog } from './SendProgressDialog'

const N = '\u202f'
const at = (fields: Partial<SendProgress>): SendProgress => ({
  test: false, scheduled: false, phase: 'send', done: 0, total: 0, ok: 0, batch: 1, batches: 1, ...fields,
})
const real = { test: false, scheduled: false }

describe('the progress texts', () => {
  it.each([
    [real, null, 'Envoi de la campagne', 'Préparation des messages…', null, null],
    [real, at({ phase: 'prepare', total: 2500 }), 'Envoi de la campagne', 'Préparation des messages…', null, `2${N}500 destinataires`],
    [real, at({ done: 1000, total: 2500, ok: 998, batch: 2, batches: 3 }), 'Envoi de la campagne',
      'Envoi en cours : tranche 2 sur 3…', 40, `1${N}000 / 2${N}500 destinataires transmis · 998 acceptés · 40\u00a0%`],
    [real, at({ done: 1, total: 3, scheduled: true }), 'Planification de la campagne', 'Planification sur le serveur…', 33,
      `1 / 3 destinataires transmis · 33,3\u00a0%`],
    [{ test: false, scheduled: true }, at({ done: 2, total: 3, batch: 1, batches: 2 }), 'Envoi de la campagne',
      'Envoi en cours : tranche 1 sur 2…', 67, `2 / 3 destinataires transmis · 66,7\u00a0%`],
    [{ test: false, scheduled: true }, null, 'Planification de la campagne', 'Préparation des messages…', null, null],
    // While it prepares, the native side does not know the plan yet: the window tells what was asked.
    [{ test: false, scheduled: true }, at({ phase: 'prepare', total: 2500 }), 'Planification de la campagne',
      'Préparation des messages…', null, `2${N}500 destinataires`],
    [{ test: true, scheduled: false }, at({ done: 1, total: 1, ok: 1 }), 'Envoi du test', 'Envoi aux numéros de test…', 100,
      `1 / 1 destinataire transmis · 1 accepté · 100\u00a0%`],
    [{ test: true, scheduled: false }, at({ batch: 2, batches: 2, total: 4, done: 3, scheduled: false }), 'Envoi du test',
      'Envoi aux numéros de test : tranche 2 sur 2…', 75, `3 / 4 destinataires transmis · 75\u00a0%`],
    [real, at({ phase: 'finish', done: 2500, total: 2500, ok: 2500, scheduled: true, batches: 3, batch: 3 }), 'Planification de la campagne',
      'Enregistrement du résultat dans la campagne…', 100, `2${N}500 / 2${N}500 destinataires transmis · 2${N}500 acceptés · 100\u00a0%`],
    [real, at({ done: 7, total: 5 }), 'Envoi de la campagne', 'Envoi en cours…', 100, `7 / 5 destinataires transmis · 100\u00a0%`],
  ])('%o %o', (shown, p, title, step, percent, counts) => {
    expect(progressTitle(shown, p)).toBe(title)
    expect(progressStep(shown, p)).toBe(step)
    expect(progressPercent(p)).toBe(percent)
    expect(progressCounts(p)).toBe(counts)
  })
})

describe('the progress window', () => {
  it('reads the progress again after each answer, keeps the last record, and cannot be closed', async () => {
    const answers = [at({ phase: 'prepare', total: 10 }), at({ done: 4, total: 10 }), null]
    const fake = installFakeNative({ operations: { send_progress: (_, n) => answers[Math.min(n, answers.length - 1)] } })
    render(<SendProgressDialog shown={real} />)
    const dialog = screen.getByRole('dialog', { name: 'Envoi de la campagne' })
    expect(sending.value).toBe(true)
    await waitFor(() => expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('40'))
    await waitFor(() => expect(fake.operations.filter((o) => o.cmd === 'send_progress').length).toBeGreaterThan(3))
    expect(document.querySelector('.sp-counts')!.textContent).toBe('4 / 10 destinataires transmis · 40\u00a0%')
    expect(screen.getByText("Laissez l'application ouverte jusqu'à la fin.")).toBeTruthy()
    expect(screen.queryByRole('button')).toBeNull()
    dialog.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(screen.getByRole('dialog', { name: 'Envoi de la campagne' })).toBeTruthy()
  })
})
