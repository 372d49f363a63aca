// The native side as the tests see it: it takes the web view's command channel, answers commands and the
// operations sent through doc_call from a table, records every call in order, and delivers application
// events to the page's listeners. Answers travel as JSON text, as the shell sends them.
//
// A table entry is the answer itself, or a function of the arguments and of how many calls of that name came
// before (0 for the first); a function may answer a promise, for a call that the test settles later. An Error, given or thrown, makes the call fail with its message, as a refusal of
// the native side does. An operation missing from the table fails with the dispatcher's own text; a command
// missing from the table fails too, so that a test never passes on an answer it did not choose.

export type Args = Record<string, unknown>
export type Answer = ((args: Args, earlierCalls: number) => unknown) | object | string | number | boolean | null

export interface FakeTable {
  commands?: Record<string, Answer>
  operations?: Record<string, Answer>
}

export interface Sent {
  cmd: string
  args: Args
}

export interface FakeNative {
  /** Every command the page sent, doc_call included, in order. */
  sent: Sent[]
  /** Every operation the page ran through doc_call: its name and its own arguments. */
  operations: Sent[]
  /** Delivers an application event to the page's listeners of that event. */
  emit(event: string, payload?: unknown): void
}

// Listener ids stay unique across the fakes of one test file: the page's event router outlives a test.
let lastListenerId = 0
let installed = false

function answerOf(entry: Answer, args: Args, earlierCalls: number): unknown {
  const answer = typeof entry === 'function' ? entry(args, earlierCalls) : entry
  if (answer instanceof Error) throw answer
  return answer
}

/** Puts a fake native side in place of the window's command channel. */
export function installFakeNative(table: FakeTable = {}): FakeNative {
  const sent: Sent[] = []
  const operations: Sent[] = []
  const listeners = new Map<number, string>()
  const commands: Record<string, Answer> = {
    'plugin:event|listen': (args: Args) => {
      const id = ++lastListenerId
      listeners.set(id, String(args.event))
      return id
    },
    'plugin:event|unlisten': (args: Args) => {
      listeners.delete(Number(args.eventId))
      return null
    },
    ...table.commands,
  }
  const earlier = (list: Sent[], cmd: string) => list.filter((s) => s.cmd === cmd).length

  const answer = (cmd: string, args: Args): unknown => {
    if (cmd === 'doc_call') {
      const name = String(args.cmd)
      const opArgs = (args.args ?? {}) as Args
      const before = earlier(operations, name)
      operations.push({ cmd: name, args: opArgs })
      const entry = table.operations?.[name]
      if (entry === undefined) throw new Error(`Opération inconnue : ${name}`)
      return answerOf(entry, opArgs, before)
    }
    const entry = commands[cmd]
    if (entry === undefined) throw new Error(`The fake native side has no answer for ${cmd}`)
    return answerOf(entry, args, earlier(sent, cmd) - 1)
  }

  window.webkit = {
    messageHandlers: {
      plumet: {
        postMessage: async (text: string) => {
          const m = JSON.parse(text) as Sent
          sent.push(m)
          const a = await answer(m.cmd, m.args)
          if (a instanceof Error) throw a
          return JSON.stringify(a ?? null)
        },
      },
    },
  }
  installed = true

  return {
    sent,
    operations,
    emit: (event, payload = null) => {
      for (const [id, name] of listeners)
        if (name === event) window.dispatchEvent(new CustomEvent('plumet-event', { detail: { event, id, payload } }))
    },
  }
}

/** Takes the fake away: the page is outside the application again. Done after every test. */
export function removeFakeNative(): void {
  if (installed) delete window.webkit
  installed = false
}
