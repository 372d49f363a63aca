// A phone-style box: the sender's name as its header and the message in a bubble (or the placeholder given),
// the text drawn as text with its line breaks.
import type { ComponentChildren } from 'preact'

export interface PhoneBoxProps {
  sender: string
  text?: string
  /** Shown in place of the bubble when there is no text. */
  placeholder?: ComponentChildren
}

export function PhoneBox({ sender, text, placeholder }: PhoneBoxProps) {
  return (
    <div class="phone-box">
      <div class="phone-sender">{sender}</div>
      <div class="phone-screen">
        {text ? <div class="sms-bubble">{text}</div> : <p class="phone-placeholder">{placeholder}</p>}
      </div>
    </div>
  )
}
