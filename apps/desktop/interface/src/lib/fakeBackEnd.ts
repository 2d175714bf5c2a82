// Tests only: the back end as a table of answers behind the page's command
// client. A value answers as it is; a function answers from the call's
// arguments with the whole envelope ({ok} or {err}); a command not in the
// table is not found. Answers every call made, in order.
export type Answer = unknown | ((args: any) => unknown);

export function backEnd(answers: Record<string, Answer>): Array<[string, any]> {
  const calls: Array<[string, any]> = [];
  (globalThis as any).window = {
    __portlarkInvoke: async (cmd: string, args: any) => {
      calls.push([cmd, args]);
      if (!(cmd in answers)) return { err: `Command ${cmd} not found` };
      const a = answers[cmd];
      return typeof a === "function" ? (a as (x: any) => unknown)(args) : { ok: a };
    },
  };
  return calls;
}
