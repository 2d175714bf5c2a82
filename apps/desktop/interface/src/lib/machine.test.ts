import { afterEach, describe, expect, it } from "vitest";
import { factsFor, keyring, removeAppLine, revealLabel, saidHere, setMachine } from "./machine.svelte";
import { savedHint } from "./destEditor";
import { noProjects } from "./assetsTab";

afterEach(() => setMachine(factsFor(false)));

describe("texts that name the machine", () => {
  it.each([
    [true, ["the Keychain", "Show in Finder", "Quit Portlark, then drag it to the Trash.", "No Showlark projects in ~/Movies/Showlark.",
      "Saved in the Keychain. Enter a new value to replace it.", "It stays in the Keychain."]],
    [false, ["the keyring", "Show in File Manager",
      "Quit Portlark, then delete its program (portlark-desktop and the programs beside it) or move it to the Trash.",
      "No Showlark projects in ~/Videos/Showlark.", "Saved in the keyring. Enter a new value to replace it.", "It stays in the keyring."]],
  ])("follow the core's facts (a Mac: %s)", (mac, want) => {
    setMachine(factsFor(mac));
    expect([keyring(), revealLabel(), removeAppLine(), noProjects(), savedHint(), saidHere("It stays in the Keychain.")]).toEqual(want);
  });
});
