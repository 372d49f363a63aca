// "Connexion" of a panel: a spinner while its call runs.
import { Button } from '../../../components/Button'
import { Spinner } from '../../../components/Spinner'
import { translateTextInContext } from '../../../i18n'

export function ConnectButton({ running, disabled, onClick }: { running: boolean; disabled: boolean; onClick: () => void }) {
  return (
    <Button class="connector-connect" disabled={disabled || running} onClick={onClick} icon={running ? <Spinner size={14} /> : undefined}>
      {translateTextInContext('bouton', 'Connexion')}
    </Button>
  )
}
