// The words of the small dialogs that read something on opening.
import { visible } from "./outside";
import { versionList } from "./texts";

/** The remove dialog's body, one paragraph each. */
export function removeParagraphs(_name: string, releases: string[], isSample: boolean): string[] {
  const out = ["Its history, waiting requests and environment keys go too."];
  if (releases.length === 1) out.push(`The saved release goes too: ${visible(versionList(releases))}.`);
  else if (releases.length > 1) out.push(`The ${releases.length} saved releases go too: ${visible(versionList(releases))}.`);
  out.push(isSample ? "The sample copy in Portlark's folder is deleted too. Nothing of yours is touched." : "Files on disk stay.");
  return out;
}
