import { call } from "./lib/client";

// Loaded on demand by the About section, only inside the desktop window.
export async function getVersion(): Promise<string> {
  return (await call("app_version")) as string;
}
