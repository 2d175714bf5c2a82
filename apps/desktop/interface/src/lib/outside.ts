// Text that comes from outside Portlark (a project's name, a plan's title, a
// command, a note, an agent's name) as the page shows it: every control
// character written visibly, the same forms the terminal shows (\e, \a,
// \u202E), so an escape sequence, a bell or a direction override is seen and
// does nothing. The view that shows it (ui/Outside.svelte) also gives it a
// direction of its own, so a right-to-left name cannot reorder the words
// around it.

// C0 controls, DEL, C1 controls, the line and paragraph separators and the
// bidirectional controls: the characters pl-core's control-text rule names.
const control = /[\u0000-\u001f\u007f-\u009f\u2028\u2029\u202a-\u202e\u2066-\u2069]/g;
const named: Record<string, string> = { "\x1b": "\\e", "\n": "\\n", "\r": "\\r", "\t": "\\t", "\x07": "\\a", "\b": "\\b", "\f": "\\f", "\v": "\\v" };

/** The text with its control characters written visibly; with `lines`, line feeds and tabs stay. */
export function visible(text: string | null | undefined, lines = false): string {
  if (!text) return "";
  return text.replace(control, (c) => {
    if (lines && (c === "\n" || c === "\t")) return c;
    if (named[c]) return named[c];
    const code = c.charCodeAt(0);
    const hex = code.toString(16).toUpperCase();
    return code < 0x80 ? `\\x${hex.padStart(2, "0")}` : `\\u${hex.padStart(4, "0")}`;
  });
}

/**
 * A tooltip's text: written visibly (a sentence's outside parts too), with a
 * place to break after every 64 characters of a run that has none, so the
 * window's tooltip wraps a long name instead of growing wider than the screen.
 */
export function tooltip(text: Part[] | string | null | undefined, lines = false): string {
  const shown = Array.isArray(text) ? plain(text) : visible(text, lines);
  // Counted in characters (the u flag), so no break splits one written with two code units.
  return shown.replace(/[^\s\u200b]{64}(?=[^\s\u200b])/gu, "$&\u200b");
}

/** A sentence of Portlark's own words with texts from outside in it; the view (ui/Said.svelte) isolates each outside part. */
export type Part = string | { outside: string };

/** Builds a sentence whose interpolated values are outside texts: said`Added by ${name}`. */
export function said(words: TemplateStringsArray, ...outside: Array<string | null | undefined>): Part[] {
  const parts: Part[] = [];
  words.forEach((w, i) => {
    if (w) parts.push(w);
    if (i < outside.length) parts.push({ outside: outside[i] ?? "" });
  });
  return parts;
}

/** The sentence as one plain text with its outside parts written visibly: for a tooltip or an announcement. */
export function plain(parts: Part[] | string | null | undefined): string {
  if (parts == null) return "";
  if (typeof parts === "string") return visible(parts);
  // The sentence's own words too: one made elsewhere may hold outside text no one named.
  return parts.map((p) => visible(typeof p === "string" ? p : p.outside)).join("");
}

/**
 * A name Portlark proposes from outside text (a package's name as a
 * destination's label): its control characters and direction marks taken
 * out and its white space made single blanks, since the core refuses such
 * a name when it is saved.
 */
export function cleanName(text: string): string {
  return text.replace(control, " ").replace(/\s+/g, " ").trim();
}

/**
 * A sentence made elsewhere with outside texts in it, as parts: each of
 * `outside` found in it (the longest first where two start at one place)
 * becomes a part of its own, so the view isolates it.
 */
export function isolating(text: string, outside: Array<string | null | undefined>): Part[] {
  const wanted = [...new Set(outside.filter((o): o is string => !!o))].sort((a, b) => b.length - a.length);
  const parts: Part[] = [];
  let from = 0;
  for (let at = 0; at < text.length; ) {
    const hit = wanted.find((o) => text.startsWith(o, at));
    if (!hit) {
      at++;
      continue;
    }
    if (at > from) parts.push(text.slice(from, at));
    parts.push({ outside: hit });
    at += hit.length;
    from = at;
  }
  if (from < text.length) parts.push(text.slice(from));
  return parts;
}

/** The sentence as it was made, its outside parts as they came. */
export function joined(parts: Part[] | string): string {
  return typeof parts === "string" ? parts : parts.map((p) => (typeof p === "string" ? p : p.outside)).join("");
}

/** A word too long to stand whole in a line of text (a name or a path without a space): its views cut it. */
export function longWord(text: string): boolean {
  return text.length >= 32 && !/\s/.test(text);
}

/** A text split at its white space, its long words apart: for a view that cuts them. */
export function words(text: string): Array<{ text: string; long: boolean }> {
  return text.split(/(\S{32,})/).filter((t) => t !== "").map((t) => ({ text: t, long: longWord(t) }));
}

/** The texts from outside that Portlark's sentences about a product name: its name, version, targets and destinations. */
export function namesOf(product: { name?: string; version?: string | null; targets?: unknown[]; destinations?: unknown[] } | null | undefined): string[] {
  if (!product) return [];
  const named = (list: unknown[] | undefined, key: "name" | "label") =>
    (list ?? []).map((x) => (x && typeof x === "object" ? (x as Record<string, unknown>)[key] : null)).filter((x): x is string => typeof x === "string");
  return [product.name ?? "", product.version ?? "", ...named(product.targets, "name"), ...named(product.destinations, "label")].filter((x) => x !== "");
}

/** An option of a drop-down: written visibly and cut short, since a drop-down has no room for a long name and no tooltip per option. */
export function optionText(label: string, most = 80): string {
  // Cut in characters, not code units, so an emoji or another character past U+FFFF stays whole.
  const shown = [...visible(label)];
  return shown.length > most ? `${shown.slice(0, most - 1).join("")}…` : shown.join("");
}
