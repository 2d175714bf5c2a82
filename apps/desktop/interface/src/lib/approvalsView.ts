// The approval views' rules: the release notes preview, the files line and
// which waiting requests the banner lists.
import { shortText } from "./texts";
import type { Approval, Plan } from "./types";
import type { Part } from "./outside";

export const notesLines = 6;

/** The notes as shown: six lines and a show-all label, or every line and "Show less". */
export function notesPreview(notes: string, all = false): { text: string; toggle: string | null } {
  const short = shortText(notes, notesLines);
  if (short.hidden === 0) return { text: notes.trimEnd(), toggle: null };
  return all ? { text: notes.trimEnd(), toggle: "Show less" } : { text: short.text, toggle: `Show all (${short.hidden} more lines)` };
}

export function fileNames(plan: Pick<Plan, "files">): Part[] | null {
  const files = plan.files ?? [];
  if (files.length === 0) return null;
  const names = files.map((f) => f.replace(/[/\\]+$/, "").split(/[/\\]/).pop() ?? f);
  return ["Files: ", ...names.flatMap((n, i): Part[] => (i ? [", ", { outside: n }] : [{ outside: n }]))];
}

/** The waiting requests the banner lists: one product's, or everyone's without one. */
export function bannerRows(requests: Approval[], productId?: string | null): Approval[] {
  return requests.filter((r) => r.state === "pending" && (!productId || r.product_id === productId));
}
