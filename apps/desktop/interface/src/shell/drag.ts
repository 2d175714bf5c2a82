// Window drag areas: a primary press on the area itself (not on a control)
// asks the window to follow the pointer.
import { windowStartDragging } from "../lib/commands";
import { inDesktop } from "../lib/client";

export function dragWindow(e: MouseEvent): void {
  if (e.button !== 0 || !inDesktop()) return;
  if ((e.target as HTMLElement).closest("button, a, input, select, textarea, [role=button]")) return;
  windowStartDragging().catch(() => {});
}
