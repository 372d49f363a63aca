// Starts the page: forgets the storage of an earlier version, keeps the native side in the page's language
// (told at start and at every change), and draws the application root into #app once.
import './styles/tokens.css'
import './styles/base.css'
import { effect } from '@preact/signals'
import { render } from 'preact'
import { App } from './app'
import { callOperation, forgetLegacyStorage } from './bridge'
import { currentLanguage } from './i18n'

forgetLegacyStorage()
effect(() => {
  const locale = currentLanguage()
  callOperation('i18n_set', { locale }).catch(() => {})
})
render(<App />, document.getElementById('app')!)
