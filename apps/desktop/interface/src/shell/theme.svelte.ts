// Whether the dark palette is in force: the setting, or the system's
// appearance while the setting is "system".
const query = typeof window !== "undefined" && window.matchMedia ? window.matchMedia("(prefers-color-scheme: dark)") : null;
let systemDark = $state(query?.matches ?? false);
query?.addEventListener("change", (e) => (systemDark = e.matches));

let chosen = $state("system");

export const theme = {
  get dark(): boolean {
    return chosen === "dark" || (chosen === "system" && systemDark);
  },
  set setting(value: string) {
    chosen = value;
  },
};

/** Marks the page with the chosen theme ("system" removes the mark). */
export function applyTheme(value: string): void {
  theme.setting = value;
  const root = document.documentElement;
  if (value === "light" || value === "dark") root.dataset.theme = value;
  else delete root.dataset.theme;
}
