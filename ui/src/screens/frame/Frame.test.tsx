import { render, screen, waitFor } from '@testing-library/preact'
import { expect, it } from 'vitest'
import { installFakeNative } from '../../test/fakeNative'
import { Frame } from './Frame'

it('shows the campaign files handed to the program, taken once at start', async () => {
  const { sent } = installFakeNative({
    commands: { launch_take: (_args, earlierCalls) => (earlierCalls === 0 ? ['/a.plumet'] : []) },
  })
  render(<Frame />)
  await waitFor(() => expect(screen.getByText('/a.plumet')).toBeTruthy())
  expect(screen.getByText('Campagne reçue')).toBeTruthy()
  await waitFor(() => expect(sent.filter((c) => c.cmd === 'plugin:event|listen').length).toBe(2))
})

it('takes the files again when the native side announces more, and closes its window on a close request', async () => {
  const { sent, emit } = installFakeNative({
    commands: {
      launch_take: (_args, earlierCalls) => (earlierCalls === 1 ? ['/b.plumet', '/c.plumet'] : []),
      'plugin:window|destroy': null,
    },
  })
  render(<Frame />)
  await waitFor(() => expect(sent.filter((c) => c.cmd === 'plugin:event|listen').length).toBe(2))
  expect(screen.getByText('Aucune campagne ouverte.')).toBeTruthy()
  emit('launch-files')
  await waitFor(() => expect(screen.getByText('/c.plumet')).toBeTruthy())
  expect(screen.getByText('2 campagnes reçues')).toBeTruthy()
  expect(sent.some((c) => c.cmd === 'plugin:window|destroy')).toBe(false)
  emit('close-requested')
  await waitFor(() => expect(sent.at(-1)).toEqual({ cmd: 'plugin:window|destroy', args: { label: 'main' } }))
})

it.each([
  ['taking the files', { launch_take: new Error('Le canal est fermé.') }, null],
  [
    'closing the window',
    { launch_take: [], 'plugin:window|destroy': new Error('Command plugin:window|destroy not allowed by ACL') },
    'close-requested',
  ],
])('shows a failure of %s as its text, unchanged', async (_what, commands, event) => {
  const { sent, emit } = installFakeNative({ commands })
  render(<Frame />)
  await waitFor(() => expect(sent.filter((c) => c.cmd === 'plugin:event|listen').length).toBe(2))
  if (event) emit(event)
  const text = Object.values(commands).find((a) => a instanceof Error)!.message
  await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(text))
})
