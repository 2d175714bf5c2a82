// Modules loaded on demand, each its own file in the build: the version
// query (only inside the desktop) and the two open-source notices texts.

export async function loadVersion(): Promise<string> {
  const { getVersion } = await import("../version");
  return getVersion();
}

/** The application's notices, one blank line, then the connector's. */
export async function loadNotices(): Promise<string> {
  const [app, connector] = await Promise.all([
    import("../generated/notices.js"),
    import("../generated/connector-notices.js"),
  ]);
  return `${app.default}\n\n${connector.default}`;
}
