// The browser page: from navigation start to "Name:" on the terminal, in a
// Chromium already running (the first load fetches the assets; later loads
// have them cached, as a caller's next visit does). The reference, in the
// same run, is the page's own DOMContentLoaded: what any page costs here.
//   node page_bench.mjs BUILD_DIR [LOADS]
import { spawn, execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const build = path.resolve(process.argv[2]);
const loads = Number(process.argv[3] || 100);
const require = createRequire(path.join(build, "npm", "package.json"));
const puppeteer = require("puppeteer-core");
const work = fs.mkdtempSync(path.join(os.tmpdir(), "board-page-bench-"));
const users = path.join(work, "users.dat");
execFileSync(path.join(build, "board"), ["--make-demo", users]);
const child = spawn(path.join(build, "board"), ["serve", "--web", "127.0.0.1:0", "--users", users, "--nodes", "16"],
                    { stdio: ["ignore", "pipe", "ignore"] });
const url = await new Promise((resolve) => {
  let out = "";
  child.stdout.on("data", (d) => {
    out += d;
    const m = out.match(/^web (\S+)$/m);
    if (m) resolve(m[1]);
  });
});

const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true,
                                         args: ["--no-sandbox", "--disable-gpu"] });

// A first load in a fresh profile (nothing cached): its bytes on the wire
// (headers and bodies, as Chromium counts them) and its time to "Name:".
// With `identity` the browser asks for nothing compressed: the same page
// served as it was before it was compressed, the reference of the same run.
async function firstLoad(identity) {
  const context = await (browser.createBrowserContext ? browser.createBrowserContext()
                                                      : browser.createIncognitoBrowserContext());
  const p = await context.newPage();
  const cdp = await p.target().createCDPSession();
  await cdp.send("Network.enable");
  await cdp.send("Network.setCacheDisabled", { cacheDisabled: true });
  if (identity) await cdp.send("Network.setExtraHTTPHeaders", { headers: { "Accept-Encoding": "identity" } });
  let bytes = 0;
  cdp.on("Network.loadingFinished", (e) => { bytes += e.encodedDataLength; });
  const started = Date.now();
  await p.goto(url, { waitUntil: "domcontentloaded" });
  await p.waitForFunction(() => {
    const t = window.term;
    if (!t || !t.buffer) return false;
    for (let y = 0; y < t.rows; ++y)
      if ((t.buffer.active.getLine(y)?.translateToString(true) || "").includes("Name:")) return true;
    return false;
  }, { polling: "raf", timeout: 10000 });
  const ms = Date.now() - started;
  await context.close();
  return { bytes, ms };
}
const packed = await firstLoad(false), plain = await firstLoad(true);
const page = await browser.newPage();
const toName = [], toDom = [];
let failed = 0;
for (let i = 0; i < loads; ++i) {
  try {
    await page.goto(url, { waitUntil: "domcontentloaded" });
    const at = await page.waitForFunction(() => {
      const t = window.term;
      if (!t || !t.buffer) return false;
      for (let y = 0; y < t.rows; ++y) {
        const line = t.buffer.active.getLine(y);
        if (line && line.translateToString(true).includes("Name:")) return performance.now();
      }
      return false;
    }, { polling: "raf", timeout: 5000 });
    toName.push(await at.jsonValue());
    toDom.push(await page.evaluate(() => performance.getEntriesByType("navigation")[0].domContentLoadedEventEnd));
  } catch (e) {
    ++failed;
  }
  await page.goto("about:blank");  // the WebSocket closes: the node is free again
}
await browser.close();
child.kill("SIGTERM");
fs.rmSync(work, { recursive: true, force: true });

const at = (v, q) => [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.floor(q * v.length))] || 0;
const r = (x) => x.toFixed(1);
console.log(`first load on the wire: ${packed.bytes} bytes in ${packed.ms} ms (goal: at most 85000 bytes)`);
console.log(`  reference, the same page uncompressed: ${plain.bytes} bytes in ${plain.ms} ms; ratio ${(plain.bytes / Math.max(packed.bytes, 1)).toFixed(1)}x smaller`);
console.log(`page load to "Name:" over ${loads} loads, ${failed} failed`);
console.log(`  first load ${r(toName[0] || 0)} ms; p50 ${r(at(toName, 0.5))} ms, p99 ${r(at(toName, 0.99))} ms (goal: under 300)`);
console.log(`  reference, DOMContentLoaded of the same loads: p50 ${r(at(toDom, 0.5))} ms, p99 ${r(at(toDom, 0.99))} ms`);
console.log(`  ratio p50 ${(at(toName, 0.5) / Math.max(at(toDom, 0.5), 0.001)).toFixed(2)}x`);
process.exit(failed ? 1 : 0);
