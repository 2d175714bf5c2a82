export function sortTabs(): void {}
