import { render } from 'preact'
import { App } from './app'
import { callOperation, forgetLegacyStorage } from './bridge'
import { currentLanguage, onLanguageChange } from './i18n'
import './index.css'

forgetLegacyStorage()
const tellNative = (locale: string) => callOperation('i18n_set', { locale }).catch(() => {})
tellNative(currentLanguage())
const root = document.getElementById('app')!
const draw = () => render(<App key={currentLanguage()} />, root)
onLanguageChange((lang) => {
  tellNative(lang)
  draw()
})
draw()
