import { ExpoConfig, ConfigContext } from "expo/config";

// The store builds keep the identifiers; a development build adds ".dev".
const IS_DEV = process.env.APP_VARIANT === "development";

export default ({ config }: ConfigContext): ExpoConfig => ({
  ...config,
  name: "Pebble Notes",
  ios: {
    ...config.ios,
    supportsTablet: true,
    bundleIdentifier: "app.pebble.notes",
  },
  android: {
    ...config.android,
    package: IS_DEV ? "app.pebble.notes.dev" : "app.pebble.notes",
  },
  plugins: ["expo-router"],
});
