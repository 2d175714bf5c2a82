// However many places host the agent-launch dialog, the first one mounted draws it.
const hosts = $state<{ list: number[] }>({ list: [] });
let next = 0;

/** Registers a host; `first()` says whether it draws the dialog, `drop()` ends it. */
export function launchHost(): { first: () => boolean; drop: () => void } {
  const me = ++next;
  hosts.list.push(me);
  return {
    first: () => hosts.list[0] === me,
    drop: () => (hosts.list = hosts.list.filter((h) => h !== me)),
  };
}
