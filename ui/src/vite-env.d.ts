/// <reference types="vite/client" />
declare module '@en-table' {
  const table: Record<string, string>
  export default table
}
declare module '@build-settings' {
  const settings: {
    issuerUrl: string
    apiUrl: string
    updateHost: string
    updatePubkey: string
    helpSite: string
    supportSite: string
    supportEmail: string
    supportPhone: string
    optOutAddress: string
    weezeventApiUrl: string
  }
  export default settings
}
