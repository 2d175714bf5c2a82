// The open modal layers (dialog frames and the palette), newest last. While
// one is open no shortcut runs, and Escape closes only the newest.
interface Layer {
  id: number;
  close: () => void;
}

let layers = $state.raw<Layer[]>([]);
let next = 1;

export const modal = {
  get open(): boolean {
    return layers.length > 0;
  },
  /** Registers a layer; answers the function that removes it again. */
  push(close: () => void): () => void {
    const id = next++;
    layers = [...layers, { id, close }];
    return () => {
      layers = layers.filter((l) => l.id !== id);
    };
  },
  closeTop(): boolean {
    const top = layers[layers.length - 1];
    if (!top) return false;
    top.close();
    return true;
  },
};

/**
 * Opens a modal layer: registers it, moves the focus to `first`, and answers
 * the function that closes it again, giving the focus back where it was.
 */
export function openLayer(close: () => void, first: HTMLElement): () => void {
  const before = document.activeElement as HTMLElement | null;
  const drop = modal.push(close);
  first.focus();
  return () => {
    drop();
    if (before && document.contains(before)) before.focus();
  };
}
