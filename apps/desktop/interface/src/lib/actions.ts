// The actions of a product, shared by the sidebar, the Library's cards and
// the product screen's menu.
import { revealInFinder } from "./commands";
import { pickBuild, pickProjectFolder } from "./pickers";
import type { AppState } from "./state.svelte";
import type { Product } from "./types";
import type { Part } from "./outside";
import { revealLabel } from "./machine.svelte";

export interface MenuItem {
  id: string;
  /** Parts when it names something from outside, for the menu to isolate. */
  label: string | Part[];
  icon?: string;
  danger?: boolean;
  run: () => void;
}

/** The window's one action for a product whose folder (or ready-made file) is gone. */
export function locateLabel(product: Pick<Product, "source">): string {
  return product.source?.kind === "artifact" ? "Locate file" : "Locate folder";
}

/** Asks where the product's folder (or file) is now, with the chooser that fits it. */
export function locateProduct(app: AppState, product: Product): Promise<void> {
  const artifact = product.source?.kind === "artifact";
  return app.locateFolder(product, artifact ? pickBuild : pickProjectFolder, artifact ? "file" : "folder");
}

export function productActions(app: AppState, product: Product, withOpen = true): MenuItem[] {
  const items: MenuItem[] = [];
  const artifact = product.source?.kind === "artifact";
  const missing = product.id in app.missing;
  if (withOpen) {
    items.push({ id: "open", label: "Open", icon: "chevron", run: () => app.go({ name: "product", id: product.id, tab: "overview" }) });
  }
  if (missing) {
    items.push({
      id: "locate", label: locateLabel(product), icon: "folder",
      run: () => void locateProduct(app, product),
    });
  } else {
    items.push({
      id: "reveal", label: revealLabel(), icon: "reveal",
      run: () => void revealInFinder({ path: product.root ?? "" }).catch((e) => app.error(e)),
    });
  }
  if (!artifact && !missing) {
    items.push({ id: "save-setup", label: "Save setup to project", icon: "folder", run: () => void app.saveSetup(product) });
  }
  items.push({ id: "remove", label: "Remove", icon: "trash", danger: true, run: () => app.askRemove(product.id) });
  return items;
}
