// The foot of a panel: its note, then what it reads while the wizard waits for the rows.
export function PanelNote({ note, reading }: { note: string; reading?: string | null }) {
  return (
    <>
      <p class="connector-note">{note}</p>
      {reading && <p class="connector-reading" role="status">{reading}</p>}
    </>
  )
}
