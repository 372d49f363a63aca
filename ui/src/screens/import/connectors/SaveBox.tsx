// The box by which a panel asks the native side to keep its connection information (or to forget it).
import { Checkbox } from '../../../components/Checkbox'
import { translateText } from '../../../i18n'

export function SaveBox({ checked, onChange, disabled }: { checked: boolean; onChange: (v: boolean) => void; disabled?: boolean }) {
  return (
    <Checkbox checked={checked} onChange={onChange} disabled={disabled}>
      {translateText('Enregistrer ces informations')}
    </Checkbox>
  )
}
