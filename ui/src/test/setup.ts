// Before every test file: the page starts in French; after every test: the rendered trees and the fake
// native side go.
import { cleanup } from '@testing-library/preact'
import { afterEach } from 'vitest'
import { removeFakeNative } from './fakeNative'

localStorage.setItem('plumet.locale', 'fr')
afterEach(() => {
  cleanup()
  removeFakeNative()
})
