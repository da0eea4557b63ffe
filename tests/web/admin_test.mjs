// The sysop's admin end to end in a real headless Chromium: logged in with
// a second factor, a field changed and undone from the page with the user
// file checked byte for byte, a telnet caller kicked, and what an attacker
// tries (a co-sysop's PATCH by hand, a password filter, another origin's
// form, a missing anti-forgery token, an ended session, markup in a name).
//   node admin_test.mjs BUILD_DIR
import { spawn, execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

const build = path.resolve(process.argv[2]);
const require = createRequire(path.join(build, "npm", "package.json"));
const puppeteer = require("puppeteer-core");
const board = path.join(build, "board");
const work = fs.mkdtempSync(path.join(os.tmpdir(), "board-admin-"));
const kRecord = 1024, kCity = 0x96, kPassword = 0x4c;
let failed = 0, passed = 0;

function check(ok, what) {
  if (!ok) throw new Error(what);
}

function run(...args) {
  return execFileSync(board, args, { encoding: "utf8" });
}

// The board serving a fresh copy of the demo file: the admin and a telnet
// line on free loopback ports.
let served = 0;
async function serve(...options) {
  const users = path.join(work, `users-${++served}.dat`);
  execFileSync(board, ["--make-demo", users]);
  const child = spawn(board, ["serve", "--users", users, "--telnet", "127.0.0.1:0", ...options],
                      { stdio: ["ignore", "pipe", "inherit"] });
  const wanted = ["telnet", ...["admin", "web"].filter((k) => options.includes("--" + k))];
  const lines = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const found = {};
      for (const [, kind, where] of out.matchAll(/^(\w+) (\S+?)\/?$/gm)) found[kind] = where;
      if (wanted.every((k) => found[k])) resolve(found);
    });
    child.on("exit", () => reject(new Error("the board ended: " + out)));
  });
  const ended = new Promise((resolve) => child.on("exit", resolve));
  return { users, ...lines, before: fs.readFileSync(users), stop: () => { child.kill("SIGTERM"); return ended; } };
}

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true,
  args: ["--no-sandbox", "--disable-gpu"],
});

async function test(name, body) {
  const page = await browser.newPage();
  await page.setViewport({ width: 390, height: 844 });  // a phone's
  try {
    await body(page);
    console.log(`ok   [${name}]`);
    ++passed;
  } catch (e) {
    console.log(`FAIL [${name}]: ${e.stack}`);
    ++failed;
  } finally {
    await page.close();
  }
}

// Waits until `fn` (in the page) is true; says `what` when it never is.
async function until(page, fn, what, ...args) {
  try {
    await page.waitForFunction(fn, { timeout: 10000 }, ...args);
  } catch (e) {
    throw new Error(`never ${what}: ${await page.evaluate(() => document.body.innerText)}`);
  }
}

async function logIn(page, url, name, password, code = "") {
  await page.goto(url + "/");
  await page.waitForSelector("input[name=name]");
  await page.type("input[name=name]", name);
  await page.type("input[name=password]", password);
  if (code) await page.type("input[name=code]", code);
  await page.click("form button");
}

// A request from the page's own script, as an attacker's script would make
// one by hand: its status and body.
function fetchIn(page, method, url, body, headers = {}) {
  return page.evaluate(async (method, url, body, headers) => {
    const r = await fetch(url, { method, headers: { "Content-Type": "application/json", ...headers },
                                 body: body === null ? undefined : JSON.stringify(body) });
    return { status: r.status, json: await r.json() };
  }, method, url, body, headers);
}

const anti = (page) => page.evaluate(() => sessionStorage.getItem("board-token"));

// Only the bytes of [from, from + n) differ between the two files.
function onlyChanged(before, after, from, n) {
  check(before.length === after.length, "the file's size changed");
  for (let i = 0; i < after.length; ++i)
    if (before[i] !== after[i] && (i < from || i >= from + n)) throw new Error(`byte ${i} changed`);
}

await test("a code logs in; a filter; a field changed from the page and undone from its history, byte for byte",
           async (page) => {
  const b = await serve("--admin", "127.0.0.1:0");
  try {
    const enrolled = path.join(work, "enrolled");
    run("totp", "--users", b.users, "enroll", "Sam Sysop", "--to", enrolled);
    const secret = fs.readFileSync(enrolled, "utf8").match(/secret=([A-Z2-7]+)/)[1];
    // Live with a first code: the step before's, so that the login's own is new.
    const before30 = `@${(Math.floor(Date.now() / 30000) - 1) * 30}`;
    run("totp", "--users", b.users, "confirm", "Sam Sysop",
        execFileSync("oathtool", ["--totp", "-b", secret, "-N", before30], { encoding: "utf8" }).trim());
    const before = fs.readFileSync(b.users);
    await logIn(page, b.admin, "Sam Sysop", "demo");
    await until(page, () => document.querySelector(".error"), "refused without the code");
    check(await page.$eval(".error", (e) => e.textContent === "Wrong name or password."), "a missing code's words");
    await page.type("input[name=code]", execFileSync("oathtool", ["--totp", "-b", secret], { encoding: "utf8" }).trim());
    await page.click("form button");
    await until(page, () => document.body.innerText.includes("Sam Sysop (sysop)"), "logged in");
    check(await page.evaluate(() => document.documentElement.scrollWidth <= 390), "wider than a phone");
    await page.type("input.filter", "level>=bad");
    await page.keyboard.press("Enter");
    await until(page, () => document.querySelector("#filter-error"), "a filter error shown");
    check(await page.$eval("#filter-error", (e) => e.textContent.includes("(column 8)")), "no column in the error");
    await page.$eval("input.filter", (e) => { e.value = ""; });
    await page.type("input.filter", "city=rotterdam and alias~doorway3");
    await page.keyboard.press("Enter");
    await until(page, () => document.querySelectorAll("tbody tr").length === 1, "one user for the filter");
    await page.click("tbody a");
    await until(page, () => document.querySelector("input[aria-label=city]"), "user 4 shown");
    await page.$eval("input[aria-label=city]", (e) => { e.value = ""; });
    await page.type("input[aria-label=city]", "Oslo");
    await page.keyboard.press("Tab");  // the change is saved as the field is left
    await until(page, () => [...document.querySelectorAll("td")].some((td) => td.textContent.includes('-> "Oslo"')),
                "the change in the history");
    const changed = fs.readFileSync(b.users), city = 3 * kRecord + kCity;
    onlyChanged(before, changed, city, 10);
    check(changed.subarray(city, city + 5).equals(Buffer.from("Oslo\0")), "city bytes");
    const undo = await page.$$("td button");
    await undo[0].click();
    await until(page, () => [...document.querySelectorAll("td")].some((td) => td.textContent.includes('-> "Rotterdam"')),
                "the undo in the history");
    check(fs.readFileSync(b.users).equals(before), "the file is not as it was before the change");
    const journal = run("journal", "--users", b.users);
    check(journal.includes("Sam Sysop (admin)"), "the journal names the admin's user:\n" + journal);
  } finally {
    await b.stop();
  }
});

await test("a telnet caller kicked from Callers", async (page) => {
  const b = await serve("--admin", "127.0.0.1:0");
  const [host, port] = b.telnet.split(":");
  const caller = spawn("telnet", [host, port], { stdio: ["pipe", "pipe", "pipe"] });
  let heard = "";
  caller.stdout.on("data", (d) => { heard += d; });
  const gone = new Promise((resolve) => caller.on("exit", resolve));
  try {
    await logIn(page, b.admin, "Sam Sysop", "demo");
    await until(page, () => document.body.innerText.includes("Sam Sysop (sysop)"), "logged in");
    await page.click("header button:nth-of-type(2)");
    await until(page, () => [...document.querySelectorAll("td")].some((td) => td.textContent === "telnet"),
                "the telnet caller listed");
    const kick = await page.$$("td button");
    await kick[0].click();
    await gone;
    check(heard.includes("The sysop has ended your call."), "the caller was not told: " + heard);
    check(!run("who", "--users", b.users).includes("telnet"), "still on after the kick");
    // The admin's own session is on the line admin; board kick ends it.
    const admins = JSON.parse(run("who", "--users", b.users, "--json")).filter((n) => n.line === "admin");
    check(admins.length === 1 && admins[0].name === "Sam Sysop" && /^admin:[0-9a-f]{8}$/.test(admins[0].node),
          "who: " + JSON.stringify(admins));
    run("kick", "--users", b.users, admins[0].node);
    check((await fetchIn(page, "GET", "/api/who", null)).status === 401, "the kicked session still answered");
  } finally {
    caller.kill();
    await b.stop();
  }
});

await test("a co-sysop's PATCH past their limits, a password filter: refused, nothing written", async (page) => {
  const b = await serve("--admin", "127.0.0.1:0", "--cosysop-level", "100");
  try {
    run("users", "set", "--users", b.users, "--where", "user=5", "password=cosys1", "level=100");
    const before = fs.readFileSync(b.users);
    await logIn(page, b.admin, "Marco Okafor", "cosys1");
    await until(page, () => document.body.innerText.includes("Marco Okafor (cosysop)"), "the co-sysop logged in");
    const token = await anti(page), origin = { "X-Board-Token": token, Origin: b.admin };
    const raise = await fetchIn(page, "PATCH", "/api/users/6", { fields: { level: 200 } }, origin);
    check(raise.status === 403, "a level past their own: " + JSON.stringify(raise));
    const own = await fetchIn(page, "PATCH", "/api/users/5", { fields: { level: 255 } }, origin);
    check(own.status === 403, "their own level raised: " + JSON.stringify(own));
    const shown = await fetchIn(page, "GET", "/api/users/6", null);
    check(shown.status === 200 && !("voicePhone" in shown.json) && !("password" in shown.json) &&
          !("comment" in shown.json), "private fields shown: " + Object.keys(shown.json));
    for (const where of ["password~de", "voicePhone~5"]) {
      const r = await fetchIn(page, "GET", "/api/users?where=" + encodeURIComponent(where), null);
      check(r.status === 403, `${where}: ${JSON.stringify(r)}`);
    }
    check(fs.readFileSync(b.users).equals(before), "the file changed");
  } finally {
    await b.stop();
  }
});

await test("another origin's form, no X-Board-Token, an ended session, markup in a name: none does anything",
           async (page) => {
  const b = await serve("--admin", "127.0.0.1:0");
  const evil = http.createServer((request, response) => {
    response.setHeader("Content-Type", "text/html");
    response.end(`<form method="POST" action="${b.admin}/api/users" enctype="text/plain">
      <input name='{"name":"Evil","x":"' value='"}'></form><script>document.forms[0].submit()</script>`);
  });
  await new Promise((resolve) => evil.listen(0, "127.0.0.1", resolve));
  try {
    run("users", "set", "--users", b.users, "--where", "user=6", "name=<img src=x onerror=window.pwned=1>");
    const before = fs.readFileSync(b.users);
    await logIn(page, b.admin, "Sam Sysop", "demo");
    await until(page, () => document.body.innerText.includes("Sam Sysop (sysop)"), "logged in");
    await until(page, () => [...document.querySelectorAll("td")].some((td) => td.textContent.startsWith("<img")),
                "the name shown as text");
    check(await page.evaluate(() => !document.querySelector("main img") && window.pwned === undefined),
          "the name became markup");
    const bare = await fetchIn(page, "PATCH", "/api/users/4", { fields: { city: "X" } });
    check(bare.status === 403, "no X-Board-Token: " + JSON.stringify(bare));
    const wrong = await fetchIn(page, "PATCH", "/api/users/4", { fields: { city: "X" } },
                                { "X-Board-Token": "0".repeat(64) });
    check(wrong.status === 403, "a wrong X-Board-Token: " + JSON.stringify(wrong));
    const other = await browser.newPage();
    const posted = new Promise((resolve) => other.on("response", (r) => r.url().includes("/api/") && resolve(r.status())));
    await other.goto(`http://127.0.0.1:${evil.address().port}/`);
    check((await posted) === 403, "the other origin's form was not refused");
    await other.close();
    // A password changed elsewhere ends the session: the page asks again.
    run("users", "set", "--users", b.users, "--where", "user=1", "password=other1");
    const ended = await fetchIn(page, "GET", "/api/users/1", null);
    check(ended.status === 401, "the session outlived its password: " + JSON.stringify(ended));
    const after = fs.readFileSync(b.users);
    onlyChanged(before, after, kPassword, 16);  // the password alone
  } finally {
    evil.close();
    await b.stop();
  }
});

await test("the admin only when asked: none without --admin, none off loopback without TLS", async () => {
  const b = await serve("--web", "127.0.0.1:0");
  try {
    check(!b.admin, "an admin line without --admin");
    // The callers' page takes no request of the admin's.
    const url = new URL(b.web);
    for (const [method, expected] of [["POST", 405], ["GET", 404]]) {
      const status = await new Promise((resolve) => {
        const request = http.request({ host: url.hostname, port: url.port, path: "/api/users", method },
                                     (r) => { r.resume(); resolve(r.statusCode); });
        request.on("error", () => resolve(0));
        request.end(method === "POST" ? "{}" : undefined);
      });
      check(status === expected, `${method} /api/users on the callers' page: ${status}`);
    }
    // What the admin refuses before any session: a body past 1 MB, a
    // login while the second factors' file is damaged.
    const a = await serve("--admin", "127.0.0.1:0");
    try {
      const url = new URL(a.admin);
      const tooLarge = await new Promise((resolve) => {
        const request = http.request({ host: url.hostname, port: url.port, path: "/api/login", method: "POST",
                                       headers: { "Content-Length": 2 * 1024 * 1024 } },
                                     (r) => { r.resume(); resolve(r.statusCode); });
        request.on("error", () => resolve(0));
        request.write("{");
      });
      check(tooLarge === 413, "a body over 1 MB answered " + tooLarge);
      fs.writeFileSync(a.users + ".totp", "junk\n", { mode: 0o600 });
      const shut = await fetch(a.admin + "/api/login", { method: "POST",
                                                         body: JSON.stringify({ name: "Sam Sysop", password: "demo" }) });
      check(shut.status === 503, "a login with the second factors damaged: " + shut.status);
    } finally {
      await a.stop();
    }
    let refused = "";
    try {
      execFileSync(board, ["serve", "--users", b.users, "--admin", "0.0.0.0:0", "--web-insecure"],
                   { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
    } catch (e) {
      refused = `${e.status} ${e.stderr}`;
    }
    check(refused.startsWith("2 ") && refused.includes("--web-insecure does not apply to the admin"),
          "the admin off loopback without TLS: " + refused);
  } finally {
    await b.stop();
  }
});

await browser.close();
fs.rmSync(work, { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
