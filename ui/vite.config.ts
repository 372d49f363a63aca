import preact from '@preact/preset-vite'
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vitest/config'

const root = (p: string) => fileURLToPath(new URL(p, import.meta.url))

export default defineConfig({
  plugins: [preact()],
  resolve: {
    alias: {
      // One source for both sides: the native side embeds the same table and build settings.
      '@en-table': root('../src/i18n/en.json'),
      // The sandbox variant's build names its own settings file.
      '@build-settings': process.env.PLUMET_BUILD_SETTINGS ?? root('../config/build-settings.json'),
    },
  },
  build: {
    target: 'es2022',
    assetsDir: 'assets',
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'happy-dom',
    setupFiles: ['src/test/setup.ts'],
    // A deadline against a hang on a loaded machine (the first import of the whole page included), not a measure.
    testTimeout: 20_000,
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
})
