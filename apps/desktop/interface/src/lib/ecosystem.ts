// The projects the maker's three apps share through one registry, and which
// library products are in it.
import { machine } from "./machine.svelte";
import type { Product } from "./types";

// The two other apps, as a sentence names them.
const siblings = {
  ramplark: { name: "Ramplark", what: "the site checker" },
  showlark: { name: "Showlark", what: "the demo maker" },
} as const;
export type Sibling = keyof typeof siblings;

/** "Ramplark, the site checker from Tovik Labs". */
export function siblingApp(id: Sibling): string {
  return `${siblings[id].name}, ${siblings[id].what} from Tovik Labs`;
}

/**
 * The line an Overview card of a sibling app's work opens with, saying what
 * the app is; off a Mac, also that it runs elsewhere.
 */
export function siblingCardLine(id: Sibling, mac: boolean = machine().mac): string {
  const { name, what } = siblings[id];
  if (mac) return `${name} is ${what} from Tovik Labs.`;
  const line = `${siblingApp(id)}, is a separate app that runs elsewhere.`;
  return id === "ramplark" ? `${line} A report it saved can be dropped here.` : line;
}

export interface RegistryEntry {
  root: string;
  name: string;
  apps: string[];
  updated?: string | null;
}

/** The registry's columns, in the order the table shows them. */
export const ecosystemApps: ReadonlyArray<{ id: string; name: string }> = [
  { id: "ramplark", name: "Ramplark" },
  { id: "showlark", name: "Showlark" },
  { id: "portlark", name: "Portlark" },
];

/** A product is shared when an entry has its project folder, compared as exact text. */
export function isShared(product: Pick<Product, "root">, entries: Pick<RegistryEntry, "root">[]): boolean {
  return product.root !== undefined && entries.some((e) => e.root === product.root);
}

export function unsharedProducts<P extends Pick<Product, "root">>(products: P[], entries: Pick<RegistryEntry, "root">[]): P[] {
  return products.filter((p) => !isShared(p, entries));
}
