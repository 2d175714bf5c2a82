export async function getVersion() {
  const envelope = await window.webkit.messageHandlers.portlark.postMessage({ cmd: "app_version", args: {} });
  return envelope.ok;
}
