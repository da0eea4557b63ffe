// End to end in a real headless Chromium: the board's page over its web
// line, driven as a caller would (keys into the terminal, the Alt-E
// button), read back from the page's terminal buffer and its pixels, and
// the user file checked byte for byte.
//   node browser_test.mjs BUILD_DIR
import { spawn, execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";

const build = path.resolve(process.argv[2]);
const require = createRequire(path.join(build, "npm", "package.json"));
const puppeteer = require("puppeteer-core");
const board = path.join(build, "board");
const work = fs.mkdtempSync(path.join(os.tmpdir(), "board-web-"));
let failed = 0, passed = 0;

function check(ok, what) {
  if (!ok) throw new Error(what);
}

// The board serving a fresh copy of the demo file on a free loopback port.
async function serve(...options) {
  const users = path.join(work, `users-${passed + failed}.dat`);
  execFileSync(board, ["--make-demo", users]);
  const log = users + ".log";
  const child = spawn(board, ["serve", "--web", "127.0.0.1:0", "--users", users, "--log", log, ...options],
                      { stdio: ["ignore", "pipe", "inherit"] });
  const url = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/^web (http:\/\/\S+)$/m);
      if (m) resolve(m[1]);
    });
    child.on("exit", () => reject(new Error("the board ended: " + out)));
  });
  return { users, log, url, before: fs.readFileSync(users), stop: () => child.kill("SIGTERM") };
}

// What the page's terminal shows, row by row.
async function screen(page) {
  return page.evaluate(() => {
    const b = window.term.buffer.active, rows = [];
    for (let i = 0; i < window.term.rows; ++i) rows.push(b.getLine(b.viewportY + i).translateToString(true));
    return rows.join("\n");
  });
}

async function waitFor(page, text, ms = 10000) {
  const until = Date.now() + ms;
  for (;;) {
    const shown = await screen(page);
    if (shown.includes(text)) return shown;
    if (Date.now() > until) throw new Error(`never saw "${text}" on:\n${shown}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function keys(page, text) {
  await page.focus(".xterm-helper-textarea");
  await page.keyboard.type(text);
}

async function enter(page) {
  await page.keyboard.press("Enter");
}

async function logIn(page, url, name, password = "demo") {
  await page.goto(url);
  await waitFor(page, "Name:");
  await keys(page, name);
  await enter(page);
  await waitFor(page, "Password:");
  await keys(page, password);
  await enter(page);
}

// Lit pixels in a PNG (8-bit RGB or RGBA, not interlaced): what the screen
// really shows, where the buffer can read right on a black page.
function litPixels(png) {
  let at = 8, width = 0, height = 0, channels = 0;
  const idat = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at), type = png.toString("ascii", at + 4, at + 8);
    const data = png.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      channels = data[9] === 6 ? 4 : 3;
    } else if (type === "IDAT") {
      idat.push(data);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat)), stride = width * channels;
  let previous = Buffer.alloc(stride), lit = 0;
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)], row = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? row[x - channels] : 0, b = previous[x], c = x >= channels ? previous[x - channels] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const add = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      row[x] = (row[x] + add) & 0xff;
    }
    for (let x = 0; x < width; ++x)
      if (Math.max(row[x * channels], row[x * channels + 1], row[x * channels + 2]) > 96) ++lit;
    previous = row;
  }
  return lit;
}

// A raw WebSocket upgrade with the given headers: the status it gets.
function upgradeStatus(url, headers) {
  return new Promise((resolve) => {
    const request = http.get(url.replace(/\/$/, "") + "/ws", {
      headers: { Connection: "Upgrade", Upgrade: "websocket", "Sec-WebSocket-Version": "13",
                 "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==", ...headers },
    });
    request.on("upgrade", (response, socket) => { socket.destroy(); resolve(response.statusCode); });
    request.on("response", (response) => { response.resume(); resolve(response.statusCode); });
    request.on("error", () => resolve(0));
  });
}

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--window-size=900,700"],
});

async function test(name, body) {
  const page = await browser.newPage();
  await page.setViewport({ width: 900, height: 700 });
  try {
    await body(page);
    console.log(`ok   [${name}]`);
    ++passed;
  } catch (e) {
    console.log(`FAIL [${name}]: ${e.message}`);
    ++failed;
  } finally {
    await page.close();
  }
}

await test("the sysop logs in, Alt-E, an edit stored byte-exact, Q, G; the page says the line closed", async (page) => {
  const b = await serve();
  try {
    await logIn(page, b.url, "Sam Sysop");
    await waitFor(page, "Press Alt-E for the user editor, G to log off:");
    check((await page.title()) === "Quorvane BBS", "title " + (await page.title()));
    await page.keyboard.down("Alt");
    await page.keyboard.press("e");
    await page.keyboard.up("Alt");
    await waitFor(page, "Current User Number : 1");
    const shot = await page.screenshot({ clip: await (await page.$("#screen")).boundingBox() });
    if (process.env.SCREENSHOT) await page.screenshot({ path: process.env.SCREENSHOT });
    const lit = litPixels(shot);
    check(lit > 5000, `the screen is dark: ${lit} lit pixels`);
    await keys(page, "]");
    await waitFor(page, "Current User Number : 2");
    await keys(page, "c");
    await waitFor(page, "Enter NEW User City");
    await keys(page, "Tromso");
    await enter(page);
    await waitFor(page, "[C] City  : Tromso");
    await keys(page, "q");
    await waitFor(page, "I'm back!");
    await keys(page, "g");
    await page.waitForFunction(() => document.getElementById("status").textContent === "The line is closed.",
                               { timeout: 10000 });
    check(await page.$eval("#again", (e) => !e.hidden), "no Call again button");
    // User 2's city became "Tromso" and its terminator; no other byte changed.
    const after = fs.readFileSync(b.users), city = 1024 + 0x96;
    check(after.length === b.before.length, "the file's size changed");
    for (let i = 0; i < after.length; ++i)
      if (after[i] !== b.before[i] && (i < city || i >= city + 7)) throw new Error(`byte ${i} changed`);
    check(after.subarray(city, city + 7).equals(Buffer.from("Tromso\0", "latin1")),
          "city bytes " + after.subarray(city, city + 7).toString("hex"));
    check(fs.readFileSync(b.log, "utf8").includes("Sam Sysop logged in from 127.0.0.1 by web (UTF-8)"), "no login logged");
  } finally {
    b.stop();
  }
});

await test("board who lists the browser's caller on the web line; a blocked name cannot log in", async (page) => {
  const b = await serve();
  try {
    await logIn(page, b.url, "Sam Sysop");
    await waitFor(page, "Press Alt-E for the user editor, G to log off:");
    const who = JSON.parse(execFileSync(board, ["who", "--users", b.users, "--json"], { encoding: "utf8" }));
    check(who.length === 1 && who[0].line === "web" && who[0].name === "Sam Sysop" && who[0].where === "prompt" &&
          who[0].address === "127.0.0.1", "who: " + JSON.stringify(who));
    execFileSync(board, ["block", "--users", b.users, "--name", "marco okafor"]);
    const other = await browser.newPage();
    try {
      await logIn(other, b.url, "Marco Okafor");
      await waitFor(other, "This name cannot log in here.");
    } finally {
      await other.close();
    }
  } finally {
    b.stop();
  }
});

await test("a sysop with a second factor gives the code after the password", async (page) => {
  const b = await serve();
  try {
    const enrolled = path.join(work, "enrolled-" + passed);
    execFileSync(board, ["totp", "--users", b.users, "enroll", "Sam Sysop", "--to", enrolled]);
    const secret = fs.readFileSync(enrolled, "utf8").match(/secret=([A-Z2-7]+)/)[1];
    // Live with a first code: the step before's, so that the login's own is new.
    const before30 = `@${(Math.floor(Date.now() / 30000) - 1) * 30}`;
    execFileSync(board, ["totp", "--users", b.users, "confirm", "Sam Sysop",
                         execFileSync("oathtool", ["--totp", "-b", secret, "-N", before30], { encoding: "utf8" }).trim()]);
    await logIn(page, b.url, "Sam Sysop");
    await waitFor(page, "Code:");
    await keys(page, execFileSync("oathtool", ["--totp", "-b", secret], { encoding: "utf8" }).trim());
    await enter(page);
    await waitFor(page, "Press Alt-E for the user editor, G to log off:");
  } finally {
    b.stop();
  }
});

await test("a co-sysop gets the editor restricted, opened with the Alt-E button", async (page) => {
  const b = await serve("--cosysop-level", "50");
  try {
    await logIn(page, b.url, "Bruno Moreau");
    await waitFor(page, "Press Alt-E for the user editor, G to log off:");
    await page.click("#alt-e");
    await waitFor(page, "Current User Number :");
    await keys(page, "1");
    await waitFor(page, "You cannot edit this field.");
    check(fs.readFileSync(b.users).equals(b.before), "the user file changed");
  } finally {
    b.stop();
  }
});

await test("three wrong passwords end the call, each one counted, none logged", async (page) => {
  const b = await serve();
  try {
    await page.goto(b.url);
    for (let i = 1; i <= 3; ++i) {
      await waitFor(page, "Name:");
      await keys(page, "Sam Sysop");
      await enter(page);
      await waitFor(page, "Password:");
      await keys(page, "wrong" + i);
      await enter(page);
      await waitFor(page, i < 3 ? "Wrong name or password." : "Goodbye.");
      await page.evaluate(() => window.term.clear());
    }
    await page.waitForFunction(() => document.getElementById("status").textContent === "The line is closed.",
                               { timeout: 10000 });
    const log = fs.readFileSync(b.log, "utf8");
    check((log.match(/login failed from 127\.0\.0\.1 as "Sam Sysop"/g) || []).length === 3, "failures logged:\n" + log);
    check(!/wrong[123]/.test(log), "a password reached the log");
  } finally {
    b.stop();
  }
});

await test("the upgrade is refused from a foreign Origin, and any request for a foreign Host", async () => {
  const b = await serve();
  try {
    const host = new URL(b.url).host;
    check((await upgradeStatus(b.url, { Origin: "http://evil.example" })) === 403, "foreign Origin not refused");
    check((await upgradeStatus(b.url, {})) === 403, "no Origin not refused");
    check((await upgradeStatus(b.url, { Origin: "http://" + host })) === 101, "the page's own Origin refused");
    const foreign = await new Promise((resolve) =>
      http.get(b.url, { headers: { Host: "rebound.example" } }, (r) => { r.resume(); resolve(r.statusCode); }));
    check(foreign === 421, "foreign Host answered " + foreign);
  } finally {
    b.stop();
  }
});

await browser.close();
fs.rmSync(work, { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
