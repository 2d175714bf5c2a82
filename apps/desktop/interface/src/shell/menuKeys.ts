// How a product row or card opens its menu: a secondary click at the pointer,
// or the keyboard's menu key (or Shift-F10) at 12 px right of the element's
// left edge and 4 px above its bottom.
export type OpenMenu = (element: HTMLElement, at: { x: number; y: number }) => void;

export function menuOpeners(open: OpenMenu) {
  return {
    oncontextmenu(e: MouseEvent) {
      e.preventDefault();
      open(e.currentTarget as HTMLElement, { x: e.clientX, y: e.clientY });
    },
    onkeydown(e: KeyboardEvent) {
      if (e.key !== "ContextMenu" && !(e.shiftKey && e.key === "F10")) return;
      e.preventDefault();
      const element = e.currentTarget as HTMLElement;
      const r = element.getBoundingClientRect();
      open(element, { x: r.left + 12, y: r.bottom - 4 });
    },
  };
}
