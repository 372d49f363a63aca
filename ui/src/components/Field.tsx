// A labelled one-line text field, with an error line under it when given.
import type { JSX } from 'preact'
import { useId } from 'preact/hooks'
import './controls.css'

export type FieldProps = Omit<JSX.InputHTMLAttributes<HTMLInputElement>, 'label' | 'value'> & {
  label: string
  value: string
  error?: string | null
  onValue: (value: string) => void
}

export function Field({ label, value, error, onValue, ...rest }: FieldProps) {
  const id = useId()
  return (
    <div class="field">
      <label for={id}>{label}</label>
      <input
        id={id}
        type="text"
        value={value}
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? `${id}-error` : undefined}
        onInput={(e) => onValue((e.target as HTMLInputElement).value)}
        {...rest}
      />
      {error && (
        <p id={`${id}-error`} class="field-error" role="alert">
          {error}
        </p>
      )}
    </div>
  )
}
