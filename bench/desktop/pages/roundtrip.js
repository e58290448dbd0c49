// Calls a small command one call after another, the way a page talks to the native side, and says
// how long one call takes: the mean of each batch of calls, the median batch reported. The page may
// ask for more batches (data-batches), and a profiling page says when its calls begin.
const BATCHES = Number(document.documentElement.dataset.batches ?? 9);
const CALLS = 100;

async function call(command, args) {
  const answer = await fetch(`ipc://localhost/${command}`, { method: "POST", body: JSON.stringify(args) });
  if (!answer.ok) throw new Error(`${command}: ${answer.status}`);
  return answer.text();
}

// The native side may still be starting when the page loads.
async function whenReady() {
  for (let attempt = 0; attempt < 100; attempt++) {
    try {
      return await call("product_info", {});
    } catch {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
  throw new Error("the native side never answered");
}

async function batchMs() {
  const start = performance.now();
  for (let i = 0; i < CALLS; i++) await call("product_info", {});
  return (performance.now() - start) / CALLS;
}

async function main() {
  await whenReady();
  await batchMs(); // warm-up
  if (document.documentElement.dataset.profile !== undefined) await call("js_log", { level: "info", msg: "profile: calls begin" });
  const means = [];
  for (let b = 0; b < BATCHES; b++) means.push(await batchMs());
  means.sort((a, b) => a - b);
  const line = `roundtrip ${BATCHES}x${CALLS} calls mean ${means[BATCHES >> 1].toFixed(3)} ms`
    + ` (batches ${means[0].toFixed(3)}..${means[BATCHES - 1].toFixed(3)})`;
  await call("js_log", { level: "info", msg: line });
}

main().catch((error) => call("js_log", { level: "error", msg: `roundtrip failed: ${error}` }));
