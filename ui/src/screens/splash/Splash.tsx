// What the window shows while something must come first: a spinner and what is being done.
import { Spinner } from '../../components/Spinner'
import './Splash.css'

export function Splash({ label }: { label: string }) {
  return (
    <div class="splash" role="status">
      <Spinner size={28} />
      <p>{label}</p>
    </div>
  )
}
