import { render, screen, waitFor } from '@testing-library/preact'
import { afterEach, expect, it } from 'vitest'
import { App } from './app'

afterEach(() => {
  delete window.webkit
})

it('shows the campaign files handed to the program, taken once at start', async () => {
  const calls: string[] = []
  window.webkit = {
    messageHandlers: {
      plumet: {
        postMessage: async (text: string) => {
          const { cmd } = JSON.parse(text)
          calls.push(cmd)
          if (cmd === 'launch_take') return JSON.stringify(calls.filter((c) => c === 'launch_take').length === 1 ? ['/a.plumet'] : [])
          if (cmd === 'plugin:event|listen') return JSON.stringify(calls.length)
          return 'null'
        },
      },
    },
  }
  render(<App />)
  await waitFor(() => expect(screen.getByText('/a.plumet')).toBeTruthy())
  expect(screen.getByText('Campagne reçue')).toBeTruthy()
  await waitFor(() => expect(calls.filter((c) => c === 'plugin:event|listen').length).toBe(2))
})
