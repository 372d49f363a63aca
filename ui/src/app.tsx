// The application root: the frame of the window.
import { Frame } from './screens/frame/Frame'

export function App() {
  return <Frame />
}
