// The signed-in user as the native side's sign-in and restore answer it.

export interface UserProfile {
  userUuid: string
  email: string
  technicalId: string
  onBehalfOf: string | null
  accountName: string | null
  isAdmin: boolean | null
  timezone: string | null
  locale: string | null
}
