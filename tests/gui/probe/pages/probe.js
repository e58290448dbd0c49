// Exercises the desktop bridge from a page and reports what it saw through the bridge itself.
const label = location.pathname.endsWith("upnext.html") ? "upnext" : "main";

async function call(command, args) {
  try {
    const res = await fetch("ipc://localhost/" + command, { method: "POST", body: JSON.stringify(args) });
    return { status: res.status, body: await res.text() };
  } catch (err) {
    return { status: 0, body: String(err) };
  }
}

window.__ferrow = {
  dispatch(name, payload) {
    call("report", { what: "event", label, name, payload });
  },
};

// A frame of another origin inside our page tries to call a command; it reports how that went.
function frameAttempt() {
  return new Promise((resolve) => {
    window.addEventListener("message", (ev) => resolve(String(ev.data)), { once: true });
    const frame = document.createElement("iframe");
    frame.src =
      "data:text/html,<script>fetch('ipc://localhost/report',{method:'POST',body:'{\"what\":\"from-frame\"}'})" +
      ".then(r=>parent.postMessage('status '+r.status,'*'),()=>parent.postMessage('blocked','*'))</scr" + "ipt>";
    document.body.appendChild(frame);
  });
}

// Our page leaves for a document of our own origin that is not one of our pages (a blob: address).
// That document tries to call a command, then comes back to our page with how that went.
function leaveOurPages() {
  const back = location.href.split("#")[0];
  const html =
    "<script>fetch('ipc://localhost/report',{method:'POST',body:'{\"what\":\"from-blob\"}'})" +
    ".then(r=>'status '+r.status,()=>'blocked')" +
    ".then(s=>location.replace(" + JSON.stringify(back) + "+'#left='+encodeURIComponent(s)))</scr" + "ipt>";
  location.href = URL.createObjectURL(new Blob([html], { type: "text/html" }));
}

(async () => {
  if (location.hash.startsWith("#left=")) {
    await call("report", { what: "left", label, result: decodeURIComponent(location.hash.slice(6)) });
    return;
  }
  const inline = window.inlineRan === true;
  const echo = await call("echo", { n: 41 });
  const fail = await call("fail", {});
  const silent = await call("silent", {});
  const frame = inline && label === "main" ? await frameAttempt() : null;
  await call("report", { what: "boot", label, inline, echo, fail, silent, frame });
  if (inline && label === "main") {
    leaveOurPages();
  } else if (label === "main") {
    // An image of the service, over HTTPS with the service's certificate.
    const base = JSON.parse((await call("service", {})).body);
    const image = new Image();
    image.onload = () => call("report", { what: "image", label, result: "loaded" });
    image.onerror = () => call("report", { what: "image", label, result: "error" });
    image.src = base + "/img/logo/reviews.svg";
  }
})();
