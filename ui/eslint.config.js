import js from '@eslint/js';
import globals from 'globals';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

// Features are the folders of the page's parts; the shared layers (agent, analytics, bridge, lib, components) sit
// below them. A feature reaches another only through its public entry: its index or its *Context module (the
// provider and hook). The page's root (App, Root) and the tests put features together and may reach inside. Style
// sheets are global to the page whichever module imports them, so they are left out.
const FEATURES = ['clips', 'export', 'player', 'settings', 'sidebar', 'source', 'timeline', 'updates', 'whatsnew'];
const SHARED = ['agent', 'analytics', 'bridge', 'lib', 'components'];
const TESTS = ['src/**/*.test.{ts,tsx}', 'src/test/**'];
const names = (list) => list.join('|');

const featureBoundary = (feature) => ({
  files: [`src/${feature}/**/*.{ts,tsx}`],
  ignores: TESTS,
  rules: {
    'no-restricted-imports': [
      'error',
      {
        patterns: [
          {
            regex: `^(\\.\\./)+(${names(FEATURES.filter((f) => f !== feature))})/(?!(index|\\w*Context)$)(?!.*\\.css$)`,
            message: 'Reach another feature through its index or its *Context module, not through its insides.',
          },
        ],
      },
    ],
  },
});

export default tseslint.config(
  { ignores: ['out', 'node_modules'] },
  {
    files: ['**/*.{ts,tsx}'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    languageOptions: {
      ecmaVersion: 2022,
      globals: { ...globals.browser, ...globals.node },
    },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  ...FEATURES.map(featureBoundary),
  {
    files: SHARED.map((layer) => `src/${layer}/**/*.{ts,tsx}`),
    ignores: TESTS,
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              regex: `^(\\.\\./)+(${names(FEATURES)})(/|$)`,
              message: 'The shared layers sit below the features and do not import them.',
            },
          ],
        },
      ],
    },
  },
);
