import { describe, expect, it } from "vitest";
import { productActions } from "./actions";
import { AppState } from "./state.svelte";
import type { Product } from "./types";

const folder: Product = { id: "p", name: "acme", root: "/w/acme", source: { kind: "local" } };
const build: Product = { id: "b", name: "Acme.dmg", root: "/w", source: { kind: "artifact", path: "/w/Acme.dmg" } };

describe("product actions", () => {
  it.each([
    ["a folder", folder, false, true, ["Open", "Show in File Manager", "Save setup to project", "Remove"]],
    ["a missing folder", folder, true, true, ["Open", "Locate folder", "Remove"]],
    ["a ready-made build", build, false, true, ["Open", "Show in File Manager", "Remove"]],
    ["a missing build, without Open", build, true, false, ["Locate file", "Remove"]],
  ])("%s", (_, product, missing, withOpen, labels) => {
    const app = new AppState();
    app.products = [product];
    if (missing) app.missing = { [product.id]: "gone" };
    const items = productActions(app, product, withOpen);
    expect(items.map((i) => i.label)).toEqual(labels);
    expect(items.at(-1)?.danger).toBe(true);
    items.at(-1)!.run();
    expect(app.removing).toBe(product.id);
  });
});
