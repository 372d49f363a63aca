import { render, screen } from '@testing-library/preact'
import userEvent from '@testing-library/user-event'
import { afterEach, describe, expect, it } from 'vitest'
import { setLanguage } from '../../i18n'
import { installFakeNative } from '../../test/fakeNative'
import { AiWriter, type AiMode } from './AiWriter'

function open(mode: AiMode, text: string) {
  const fake = installFakeNative({ operations: { api_ai: 'Proposition' } })
  render(<AiWriter mode={mode} text={text} onReplace={() => {}} onAppend={() => {}} onClose={() => {}} />)
  return fake
}

const generate = () => screen.getByRole('button', { name: /^(Générer|Generate)$/ }) as HTMLButtonElement

afterEach(() => setLanguage('fr'))

describe('the AI writer', () => {
  it('asks for a description longer than 3 characters once trimmed', async () => {
    open({ action: 'message' }, '')
    const description = screen.getByRole('textbox')
    expect(document.activeElement).toBe(description)
    await userEvent.type(description, ' abc ')
    expect(generate().disabled).toBe(true)
    await userEvent.type(description, 'd')
    expect(generate().disabled).toBe(false)
  })

  it.each<[string, 'fr' | 'en', string]>([
    ['English in a French interface', 'fr', 'en'],
    ['French in an English interface', 'en', 'fr'],
  ])('translates into %s by default', async (_case, language, code) => {
    setLanguage(language)
    const fake = open({ action: 'translate' }, 'Bonjour')
    expect((screen.getByRole('combobox') as HTMLSelectElement).value).toBe(code)
    await userEvent.click(generate())
    expect(fake.operations[0].args).toEqual({ action: 'translate', text: 'Bonjour', lng: code })
  })

  it('cannot reword a blank message, and says so', () => {
    open({ action: 'tone', tone: 'persuasif' }, '  ')
    expect(screen.getByText('Le message est vide.')).toBeTruthy()
    expect(generate().disabled).toBe(true)
    expect((screen.getByRole('combobox', { name: 'Ton' }) as HTMLSelectElement).value).toBe('persuasif')
  })
})
