// A send state for the tests of the Send page's cards, with the fields a test changes given.
import type { SendState } from '../model/sending'

export function sendStateOf(fields: Partial<SendState> = {}): SendState {
  return {
    filters: { allowDuplicates: false, colors: [], colorNone: false, rules: [], any: false, limit: null },
    selection: {
      selected: 0, invalid: 0, duplicate: 0, blocked: 0, alreadySent: 0, byColor: 0, byRules: 0, byLimit: 0,
      filtered: 0, landlines: 0, territories: {},
    },
    blockers: [],
    testNumbers: [],
    sendings: [],
    batches: { enabled: false, size: 1000, intervalMinutes: 60 },
    ...fields,
  }
}
