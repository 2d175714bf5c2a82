// What the page says about the machine it runs on: its places and programs as
// the core's host module names them (`host_facts`), read once at start. Until
// the answer comes (and outside the desktop) they follow the browser's own
// word on whether this is a Mac. Texts read them through the functions here.
import { onMac } from "./keys";

export interface HostFacts {
  mac: boolean;
  this_computer: string;
  keyring: string;
  file_manager: string;
  trash: string;
  videos: string;
  notarizes: boolean;
}

export function factsFor(mac: boolean): HostFacts {
  return mac
    ? { mac, this_computer: "this Mac", keyring: "the Keychain", file_manager: "Finder", trash: "the Trash", videos: "~/Movies", notarizes: true }
    : { mac, this_computer: "this computer", keyring: "the keyring", file_manager: "the file manager", trash: "the Trash", videos: "~/Videos", notarizes: false };
}

let facts = $state<HostFacts>(factsFor(onMac()));

export function machine(): HostFacts {
  return facts;
}

export function setMachine(next: HostFacts): void {
  facts = next;
}

/** Where secrets are kept, as a sentence names it: "the Keychain", "the keyring". */
export const keyring = (): string => facts.keyring;

/** The button that shows a file in the file manager. */
export const revealLabel = (): string => (facts.mac ? "Show in Finder" : "Show in File Manager");

/** A fixed text written for a Mac, with its Keychain said as this machine says it. */
export function saidHere(text: string): string {
  return text.replaceAll("the Keychain", facts.keyring);
}

/** What the notarization card says off a Mac, where Apple's notarytool is missing. */
export const needsMacLine = "Needs macOS. Notarizing runs Apple's notarytool, which only a Mac has.";

/** The last line of the data removal: how the program itself goes. */
export function removeAppLine(): string {
  return facts.mac
    ? `Quit Portlark, then drag it to ${facts.trash}.`
    : `Quit Portlark, then delete its program (portlark-desktop and the programs beside it) or move it to ${facts.trash}.`;
}
