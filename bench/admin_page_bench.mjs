// The admin's first load, a sysop already logged in, to the users table
// on the screen, each in a fresh profile with nothing cached; beside the
// same first load of the callers' page to "Name:" in the same run (the
// reference). Both from one board on a file of 32,767 users.
//   node admin_page_bench.mjs BUILD_DIR [LOADS]
import { spawn, execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const build = path.resolve(process.argv[2]);
const loads = Number(process.argv[3] || 15);
const require = createRequire(path.join(build, "npm", "package.json"));
const puppeteer = require("puppeteer-core");
const work = fs.mkdtempSync(path.join(os.tmpdir(), "board-admin-bench-"));
const users = path.join(work, "users.dat");
const board = path.join(build, "board");
execFileSync(board, ["--make-demo", users]);
// The demo's users again and again, to the most a file holds.
const one = fs.readFileSync(users), size = 1024, demo = one.length / size;
const many = Buffer.alloc(32767 * size);
for (let i = 0; i < 32767; ++i) {
  one.copy(many, i * size, (i % demo) * size, (i % demo + 1) * size);
  many.writeUInt32LE(i, i * size);
}
fs.writeFileSync(users, many, { mode: 0o600 });
const child = spawn(board, ["serve", "--web", "127.0.0.1:0", "--admin", "127.0.0.1:0", "--users", users,
                            "--nodes", "16"], { stdio: ["ignore", "pipe", "ignore"] });
const lines = await new Promise((resolve) => {
  let out = "";
  child.stdout.on("data", (d) => {
    out += d;
    const web = out.match(/^web (\S+)$/m), admin = out.match(/^admin (\S+)$/m);
    if (web && admin) resolve({ web: web[1], admin: admin[1] });
  });
});

const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true,
                                         args: ["--no-sandbox", "--disable-gpu"] });

// One first load in a fresh profile: the time from navigation to `ready`.
async function firstLoad(url, before, ready) {
  const context = await browser.createBrowserContext();
  const p = await context.newPage();
  await before(p);
  const cdp = await p.target().createCDPSession();
  await cdp.send("Network.enable");
  await cdp.send("Network.setCacheDisabled", { cacheDisabled: true });
  let bytes = 0;
  cdp.on("Network.loadingFinished", (e) => { bytes += e.encodedDataLength; });
  const started = Date.now();
  await p.goto(url, { waitUntil: "domcontentloaded" });
  await p.waitForFunction(ready, { polling: "raf", timeout: 10000 });
  const ms = Date.now() - started;
  await context.close();
  return { ms, bytes };
}

// The sysop's session, made in the profile before the load (as a sysop
// who logged in yesterday opens the admin today).
const loggedIn = async (p) => {
  await p.goto(lines.admin + "api/fields");  // the admin's origin, for the cookie
  await p.evaluate(() => fetch("/api/login", { method: "POST", body: JSON.stringify({ name: "Sam Sysop", password: "demo" }) }));
};
const toTable = () => document.querySelectorAll("tbody tr").length === 50;
const toName = () => {
  const t = window.term;
  if (!t || !t.buffer) return false;
  for (let y = 0; y < t.rows; ++y)
    if ((t.buffer.active.getLine(y)?.translateToString(true) || "").includes("Name:")) return true;
  return false;
};
const admin = [], callers = [];
let bytes = 0;
for (let i = 0; i < loads; ++i) {
  const a = await firstLoad(lines.admin, loggedIn, toTable);
  admin.push(a.ms);
  bytes = a.bytes;
  callers.push((await firstLoad(lines.web, async () => {}, toName)).ms);
}
await browser.close();
child.kill("SIGTERM");
fs.rmSync(work, { recursive: true, force: true });

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
console.log(`admin first load to the users table: p50 ${median(admin)} ms, ${bytes} bytes on the wire (goal: at most 61440)`);
console.log(`  reference, the callers' page first load to "Name:": p50 ${median(callers)} ms`);
console.log(`  ratio p50 ${(median(admin) / median(callers)).toFixed(2)}x (goal: at most 1.0x)`);
