// A small red counter; "99+" above 99, nothing at 0.
export function badgeText(n: number): string | null {
  if (n <= 0) return null
  return n > 99 ? '99+' : String(n)
}

export function Badge({ count }: { count: number }) {
  const text = badgeText(count)
  return text ? <span class="badge" aria-hidden="true">{text}</span> : null
}
