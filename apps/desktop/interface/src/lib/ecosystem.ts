// The projects the maker's three apps share through one registry, and which
// library products are in it.
import type { Product } from "./types";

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
