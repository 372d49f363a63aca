// The turning mark of work whose end is not known.
import { LoaderCircle } from 'lucide-preact'
import './controls.css'

export function Spinner({ size = 18 }: { size?: number }) {
  return <LoaderCircle class="spinner" size={size} aria-hidden="true" />
}
