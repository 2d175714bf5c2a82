// The problem-report dialog's rules: the characters hint, the unchecked-keys
// line and the footer buttons of each stage.
import { reportLimit } from "./rules";
import { revealLabel } from "./machine.svelte";

export type Stage = "form" | "shown" | "sending" | "sent" | "drafted" | "file" | "nomail" | "offline" | "failed";

export const previewDelay = 250;
export const copiedFor = 1600;

export function charsLeft(length: number): string | null {
  const left = reportLimit - length;
  return left < 500 ? `${Math.max(0, left)} characters left.` : null;
}

export function uncheckedText(n: number): string {
  return `Portlark could not check ${n} saved ${n === 1 ? "key" : "keys"} against your text. Make sure you did not paste a key.`;
}

export type ButtonAction = "show" | "cancel" | "main" | "copy" | "back" | "done" | "reveal" | "send" | "draft";

export interface StageButton {
  label: string;
  action: ButtonAction;
  primary: boolean;
  disabled: boolean;
}

/**
 * The footer of a stage, left to right. `fresh`: a preview of the current
 * draft exists; `ready`: it does and the draft passes its checks; `busy`: a
 * send or mail draft runs; `canSend`: the preview says reports can be posted.
 */
export function stageButtons(stage: Stage, fresh: boolean, ready: boolean, busy: boolean, canSend: boolean): StageButton[] {
  const b = (label: string, action: ButtonAction, primary = false, disabled = false): StageButton => ({ label, action, primary, disabled });
  switch (stage) {
    case "form":
      return [
        // Pressed while the preview is stale, it shows the new one as soon as it is ready.
        b("Show What’s Sent", "show"),
        b("Cancel", "cancel"),
        b(canSend ? "Send" : "Open Mail Draft", "main", true, !ready || busy),
      ];
    case "shown":
      return [b("Copy Report", "copy", false, !fresh), b("Back", "back", true)];
    case "sending":
      return [];
    case "sent":
      return [b("Done", "done", true)];
    case "drafted":
      return [b("Copy Report", "copy"), b("Done", "done", true)];
    case "file":
      return [b("Copy Report", "copy"), b(revealLabel(), "reveal"), b("Done", "done", true)];
    case "nomail":
      return [b("Cancel", "cancel"), b("Copy Report", "copy", true)];
    case "offline":
    case "failed":
      return [
        b("Copy Report", "copy", false, !fresh),
        b("Cancel", "cancel"),
        b("Try Again", "send", stage === "failed", busy),
        b("Open Mail Draft", "draft", stage === "offline", busy),
      ];
  }
}

/** What Cmd/Ctrl+Enter runs in a stage, if anything. */
export function enterAction(stage: Stage): "draft" | "send" | "main" | null {
  if (stage === "offline") return "draft";
  if (stage === "failed") return "send";
  if (stage === "form" || stage === "shown") return "main";
  return null;
}
