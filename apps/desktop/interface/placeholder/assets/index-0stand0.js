// A stand-in root view until the interface is built: the heading "Library"
// and the names of the library's products.
const events = [];
window.__portlark = {
  emit(name, payload) {
    events.push({ name, payload });
  },
};

async function invoke(cmd, args = {}) {
  const envelope = await window.webkit.messageHandlers.portlark.postMessage({ cmd, args });
  if (envelope && Object.prototype.hasOwnProperty.call(envelope, "err")) throw envelope.err;
  return envelope ? envelope.ok : null;
}

function show(root, products, failure) {
  const heading = document.createElement("h1");
  heading.textContent = "Library";
  root.replaceChildren(heading);
  if (failure) {
    const note = document.createElement("p");
    note.className = "note";
    note.textContent = String(failure);
    root.append(note);
    return;
  }
  const list = document.createElement("ul");
  for (const p of products) {
    const item = document.createElement("li");
    item.textContent = p.name;
    list.append(item);
  }
  root.append(list);
}

async function main() {
  const root = document.getElementById("app");
  try {
    show(root, await invoke("list_products"), null);
  } catch (e) {
    show(root, [], e);
  }
  await invoke("event_ready");
}

main();
