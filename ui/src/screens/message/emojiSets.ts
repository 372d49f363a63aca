// The emoji picker's sets, in order, and the recent list kept in the web view's local storage ("plumet.recentEmojis":
// a JSON array of texts, the most recent first, at most 16).
import { readStored, storageKeys, writeStored } from '../../bridge'
import { markForTranslation } from '../../i18n'

export interface EmojiSet {
  /** A French name, translated when shown. */
  name: string
  emojis: string[]
}

export const RECENT_KEPT = 16

// An emoji written with its variation selector is one entry.
export const EMOJI_SETS: EmojiSet[] = [
  { name: markForTranslation('Smileys'), emojis: '😀 😃 😄 😁 😆 😅 😂 🤣 😊 😇 🙂 😉 😍 🥰 😘 😋 😎 🤩 🥳 😏 🤔 🤗 🤭 😴 😮 😲 😢 😭 😡 🤯 😱 🥺 🙄 😬'.split(' ') },
  { name: markForTranslation('Gestes'), emojis: '👍 👎 👌 ✌️ 🤞 👏 🙌 🙏 💪 👋 🤝 👉 👈 👆 👇 ☝️ ✋ 🤙 🫶'.split(' ') },
  { name: markForTranslation('Symboles'), emojis: '❤️ 🧡 💛 💚 💙 💜 🖤 🤍 💖 💕 💯 ✅ ✔️ ❌ ❗ ❓ ⚠️ 🔔 📢 📣 💬 🆕 🆓 🔥 ⭐ 🌟 ✨ ⚡ 💥 🔴 🟢 🔵'.split(' ') },
  { name: markForTranslation('Fêtes'), emojis: '🎉 🎊 🎁 🎈 🎂 🍾 🥂 🎄 🎅 🤶 🎃 👻 💝 🌹 💐 🐣 🐰 🎆 🎇 🏆 🥇 🎓 💍'.split(' ') },
  { name: markForTranslation('Commerce'), emojis: '🛍️ 🛒 💰 💶 💵 💳 🏷️ 🎟️ 📦 🚚 📅 🗓️ ⏰ ⌛ ⏳ 📍 📞 📱 ☎️ 📧 💌 🏪 🏬 🔑 🎯 📈'.split(' ') },
  { name: markForTranslation('Nourriture'), emojis: '🍕 🍔 🍟 🌮 🍣 🍝 🥗 🍰 🧁 🍩 🍪 🍫 🍦 🍓 🍒 🍎 🍋 🍇 🥐 🥖 🧀 🍷 🍺 🍹 ☕ 🍵 🥤'.split(' ') },
  { name: markForTranslation('Nature et météo'), emojis: '☀️ 🌤️ ⛅ 🌧️ ❄️ ⛄ 🌈 🌙 🌸 🌺 🌻 🌷 🍀 🌿 🌳 🍁 🍂 🌊 🐶 🐱 🐾 🦋 🐝'.split(' ') },
  { name: markForTranslation('Voyages et loisirs'), emojis: '✈️ 🚗 🚕 🚌 🚲 🛵 ⛵ 🏖️ 🏝️ 🏔️ 🏕️ 🏠 🏨 🏥 🏫 ⚽ 🏀 🎾 🚴 🎵 🎶 🎬 🎮 📚 🎨'.split(' ') },
]

/** The recent emojis: the text members of the stored list, the first 16; an unreadable value is no list. */
export function readRecentEmojis(): string[] {
  const stored = readStored<unknown>(storageKeys.recentEmojis, [])
  if (!Array.isArray(stored)) return []
  return stored.filter((e): e is string => typeof e === 'string').slice(0, RECENT_KEPT)
}

/** The picked emoji first, then the earlier list without it, cut to 16; a storage failure is ignored. */
export function rememberEmoji(emoji: string, earlier: string[] = readRecentEmojis()): string[] {
  const next = [emoji, ...earlier.filter((e) => e !== emoji)].slice(0, RECENT_KEPT)
  writeStored(storageKeys.recentEmojis, next)
  return next
}
