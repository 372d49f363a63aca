// Small records for the page's tests: a document snapshot and a signed-in profile, each with the fields a
// test changes given.
import type { DocInfo } from '../model/document'
import type { UserProfile } from '../model/session'
import { defaultViewSpec } from '../model/view'

export function docInfo(fields: Partial<DocInfo> = {}): DocInfo {
  return {
    fileName: 'Sans titre.plumet',
    path: null,
    suggestedPath: null,
    dirty: false,
    columns: [],
    counts: { total: 0, ok: 0, invalid: 0, duplicate: 0, blacklist: 0, bouncelist: 0, filtered: 0 },
    viewLen: 0,
    view: defaultViewSpec,
    message: { sender: null, text: '', encoding: 'auto', strategy: 'commercial', allowReply: false, vocalization: false },
    highlightLabels: {},
    warning: null,
    undo: null,
    redo: null,
    hasSendings: false,
    listSource: null,
    functions: [],
    dateFields: [],
    ...fields,
  }
}

export function profile(fields: Partial<UserProfile> = {}): UserProfile {
  return {
    userUuid: 'u-1',
    email: 'marie@example.org',
    technicalId: 'T1',
    onBehalfOf: null,
    accountName: 'Mairie de Vals',
    isAdmin: false,
    timezone: 'Europe/Paris',
    locale: null,
    ...fields,
  }
}
