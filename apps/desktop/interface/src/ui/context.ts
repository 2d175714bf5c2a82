// The root view hands the shared state's error display to views drawn from their inputs alone.
export const errorKey = Symbol("error display");
export type ShowError = (failure: unknown) => void;
