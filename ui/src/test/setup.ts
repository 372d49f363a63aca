// Before every test file: the page starts in French, and waits for what the page shows give up after 10 s (a
// deadline against a hang on a loaded machine, never a measure of speed); after every test: the rendered trees
// and the fake native side go.
import { cleanup, configure } from '@testing-library/preact'
import { afterEach } from 'vitest'
import { removeFakeNative } from './fakeNative'

localStorage.setItem('plumet.locale', 'fr')
configure({ asyncUtilTimeout: 10_000 })
afterEach(() => {
  cleanup()
  removeFakeNative()
})
