// Keyboard chords, the shortcut table and how keys are written on screen.
// On a Mac "mod" is the Command key; elsewhere it is Control, and the
// Meta key belongs to the desktop, so a chord holding it matches nothing.

export type Action = "palette" | "library" | "approvals" | "activity" | "accounts" | "settings" | "add" | "open" | "shortcuts";

export interface Shortcut {
  keys: string;
  action: Action;
  label: string;
}

export const shortcuts: Shortcut[] = [
  { keys: "mod+k", action: "palette", label: "Command palette" },
  { keys: "mod+1", action: "library", label: "Library" },
  { keys: "mod+2", action: "approvals", label: "Approvals" },
  { keys: "mod+3", action: "activity", label: "Activity" },
  { keys: "mod+4", action: "accounts", label: "Accounts" },
  { keys: "mod+,", action: "settings", label: "Settings" },
  { keys: "mod+n", action: "add", label: "Add product" },
  { keys: "mod+o", action: "open", label: "Open folder" },
  { keys: "mod+/", action: "shortcuts", label: "Keyboard shortcuts" },
];

/** The native menu's identifiers that stand for a shortcut's action. */
export const menuActions: Record<string, Action> = {
  app_settings: "settings",
  file_add: "add",
  file_open: "open",
  view_library: "library",
  view_activity: "activity",
  view_approvals: "approvals",
  view_accounts: "accounts",
  view_palette: "palette",
  help_shortcuts: "shortcuts",
};

/** Whether the page runs on a Mac, read from the user agent. */
export function onMac(agent: string = typeof navigator === "undefined" ? "" : navigator.userAgent): boolean {
  return /Macintosh|Mac OS X/.test(agent);
}

export interface KeyPress {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** The pressed chord: modifiers in the order mod, ctrl, meta, alt, shift, then the key in lower case. */
export function chord(e: KeyPress, mac: boolean = onMac()): string {
  const parts: string[] = [];
  if (mac) {
    if (e.metaKey) parts.push("mod");
    if (e.ctrlKey) parts.push("ctrl");
  } else {
    if (e.ctrlKey) parts.push("mod");
    if (e.metaKey) parts.push("meta");
  }
  if (e.altKey) parts.push("alt");
  if (e.shiftKey) parts.push("shift");
  parts.push(e.key.toLowerCase());
  return parts.join("+");
}

export function shortcutFor(pressed: string): Shortcut | undefined {
  return shortcuts.find((s) => s.keys === pressed);
}

const macSigns: Record<string, string> = { mod: "⌘", shift: "⇧", alt: "⌥", ctrl: "⌃", escape: "esc", enter: "↩" };
const otherSigns: Record<string, string> = { mod: "Ctrl", ctrl: "Ctrl", shift: "Shift", alt: "Alt", escape: "Esc", enter: "Enter" };

/** Keys as shown: "⌘K" on a Mac, "Ctrl+K" elsewhere. */
export function keySigns(keys: string, mac: boolean = onMac()): string {
  const signs = mac ? macSigns : otherSigns;
  // The key itself may be "+" (a trailing empty part after the split).
  const parts = keys.endsWith("++") ? [...keys.slice(0, -2).split("+"), "+"] : keys.split("+");
  const shown = parts.map((p) => signs[p] ?? p.toUpperCase());
  return shown.join(mac ? "" : "+");
}
