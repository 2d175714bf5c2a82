import type { ConfigContext, ExpoConfig } from 'expo/config';

const variant = process.env.APP_VARIANT ?? 'production';

// Each build variant installs beside the others, under its own name.
function appName(): string {
  if (variant === 'development') return 'Pebble (Dev)';
  if (variant === 'preview') return 'Pebble (Preview)';
  return 'Pebble Notes';
}

export default ({ config }: ConfigContext): ExpoConfig => ({
  ...config,
  name: appName(),
  slug: 'pebble',
});
