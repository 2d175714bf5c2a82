// The three file pickers, through the window's file dialog. Only one chosen
// path counts: a list, an empty text or anything else is nothing chosen.
import { dialogOpen } from "./commands";
import type { Picker } from "./state.svelte";

export const buildExtensions = [
  "app", "xcarchive", "dmg", "zip", "pkg", "gz", "tgz", "ipa", "apk", "aab", "exe", "msi", "msix", "msixbundle",
  "AppImage", "deb", "rpm", "crx", "xpi", "crate", "whl",
];

/** The one path of a dialog's answer, or null. */
export function onePath(answer: unknown): string | null {
  return typeof answer === "string" && answer !== "" ? answer : null;
}

function picker(directory: boolean, title: string, filters: Array<{ name: string; extensions: string[] }> | null): Picker {
  return async () => onePath(await dialogOpen({ directory, title, filters }));
}

export const pickProjectFolder: Picker = picker(true, "Choose your project folder", null);
export const pickUpdaterKey: Picker = picker(false, "Choose your Tauri updater key file", null);
export const pickBuild: Picker = picker(false, "Choose a finished build", [{ name: "Builds", extensions: buildExtensions }]);
