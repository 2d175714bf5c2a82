// Which elements take the keyboard's focus inside a sheet or menu.
const selector = [
  "input:not([type=hidden])", "select", "textarea", "button", "a[href]", "[tabindex]:not([tabindex='-1'])",
  "[contenteditable=true]", "details > summary",
].join(",");

/** The enabled, focusable controls inside `root`, in document order; a closed disclosure's content cannot take it. */
export function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(selector)].filter(
    (el) =>
      !(el as HTMLButtonElement).disabled && el.getAttribute("aria-hidden") !== "true" && el.tabIndex >= 0 &&
      !el.closest("details:not([open]) > :not(summary)"),
  );
}

/** Moves the focus on Tab and Shift-Tab around `root`'s controls, wrapping at both ends. */
export function cycleTab(root: HTMLElement, e: KeyboardEvent): void {
  if (e.key !== "Tab") return;
  const all = focusables(root);
  if (all.length === 0) return e.preventDefault();
  const at = all.indexOf(document.activeElement as HTMLElement);
  const next = e.shiftKey ? (at <= 0 ? all.length - 1 : at - 1) : at < 0 || at === all.length - 1 ? 0 : at + 1;
  e.preventDefault();
  all[next].focus();
}
