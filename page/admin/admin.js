// The sysop's admin: every view a page of the board's JSON under /api/.
// What callers chose (names, cities) is only ever text in the page: htm
// makes text nodes of it, never markup.
import { html, render, useState, useEffect, useRef } from "./preact-htm.js";

// The anti-forgery token of this tab's session: sent with every change.
let token = sessionStorage.getItem("board-token") || "";

async function api(method, path, body) {
  const headers = {};
  if (body !== undefined) headers["Content-Type"] = "application/json";
  if (method !== "GET") headers["X-Board-Token"] = token;
  const answer = await fetch(path, {
    method, headers, credentials: "same-origin",
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  let json = {};
  try { json = await answer.json(); } catch (e) { json = { error: "the board answered " + answer.status }; }
  if (answer.status === 401 && path !== "/api/login") signedOut();
  return { status: answer.status, ok: answer.ok, json };
}

let signedOut = () => {};

function Login({ onIn }) {
  const [error, setError] = useState("");
  const submit = async (e) => {
    e.preventDefault();
    const f = new FormData(e.target);
    const r = await api("POST", "/api/login", { name: f.get("name"), password: f.get("password"), code: f.get("code") });
    if (!r.ok) return setError(r.json.error);
    token = r.json.token;
    sessionStorage.setItem("board-token", token);
    onIn();
  };
  return html`<main><h2>Log in</h2>
    <form onSubmit=${submit} aria-label="Log in">
      <input name="name" placeholder="Name" autocomplete="username" aria-label="Name" required />
      <input name="password" type="password" placeholder="Password" autocomplete="current-password" aria-label="Password" />
      <input name="code" placeholder="Code (when you have a second factor)" inputmode="numeric" autocomplete="one-time-code" aria-label="Code" />
      <button>Log in</button>
    </form>
    ${error && html`<p class="error" role="alert">${error}</p>`}</main>`;
}

function Users({ open }) {
  const [where, setWhere] = useState("");
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState("");
  const [offset, setOffset] = useState(0);
  const [page, setPage] = useState({ total: 0, users: [] });
  const [error, setError] = useState("");
  const asked = useRef(0);
  const limit = 50;
  useEffect(() => {
    const n = ++asked.current;
    const filter = [where.trim(), search.trim() && `name~${JSON.stringify(search.trim()).slice(1, -1)}`]
      .filter(Boolean).map((f) => `(${f})`).join(" and ");
    const q = new URLSearchParams({ where: filter, sort, offset, limit });
    api("GET", "/api/users?" + q).then((r) => {
      if (n !== asked.current) return;  // a newer question was asked meanwhile
      // The column in the box's own text, before its "(" was put around it.
      if (!r.ok) return setError(r.json.error + (r.json.column ? ` (column ${Math.max(1, r.json.column - 1)})` : ""));
      setError("");
      setPage(r.json);
    });
  }, [where, search, sort, offset]);
  const column = (name) => html`<th><button onClick=${() => setSort(sort === name ? "-" + name : name)}>
    ${name}${sort === name ? " ▲" : sort === "-" + name ? " ▼" : ""}</button></th>`;
  return html`<main>
    <div class="row">
      <input class="filter" placeholder="Filter, e.g. level>=10 and city=Oslo" aria-label="Filter"
        onChange=${(e) => { setOffset(0); setWhere(e.target.value); }} />
      <input placeholder="Search by name" aria-label="Search by name"
        onInput=${(e) => { setOffset(0); setSearch(e.target.value); }} />
    </div>
    ${error && html`<p class="error" role="alert" id="filter-error">${error}</p>`}
    <p class="note">${page.total} users</p>
    <div class="scroll"><table><thead><tr>
      ${column("user")}<th>D</th>${column("name")}${column("alias")}${column("level")}${column("city")}${column("lastLoginDate")}
    </tr></thead><tbody>
      ${page.users.map((u) => html`<tr>
        <td><a href=${"#user/" + u.user} onClick=${(e) => { e.preventDefault(); open(u.user); }}>${u.user}</a></td>
        <td>${u.deleted ? "D" : ""}</td><td>${u.name}</td><td>${u.alias}</td><td>${u.level}</td>
        <td>${u.city}</td><td>${u.lastLoginDate}</td></tr>`)}
    </tbody></table></div>
    <div class="row">
      <button disabled=${offset === 0} onClick=${() => setOffset(Math.max(0, offset - limit))}>Previous</button>
      <span>${page.total ? offset + 1 : 0}-${Math.min(offset + limit, page.total)}</span>
      <button disabled=${offset + limit >= page.total} onClick=${() => setOffset(offset + limit)}>Next</button>
    </div></main>`;
}

// One field's widget: its kind's, saved on its own.
function Field({ field, value, save }) {
  const [now, setNow] = useState(value);
  const [note, setNote] = useState("");
  useEffect(() => setNow(value), [value]);
  const commit = async (next) => {
    const r = await save(field.name, next);
    setNote(r.ok ? "" : r.json.error);
    if (r.status === 409 && r.json.now) setNow(r.json.now[field.name]);
  };
  let input;
  if (field.kind === "flags") {
    const letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456";
    input = html`<span class="flags" role="group" aria-label=${field.name}>${[...letters].map((l) => html`
      <button type="button" aria-pressed=${now.includes(l) ? "true" : "false"} onClick=${() => {
        const set = new Set(now.replace(/-/g, ""));
        set.has(l) ? set.delete(l) : set.add(l);
        const next = [...letters].filter((x) => set.has(x)).join("");
        setNow(next);
        commit(next);
      }}>${l}</button>`)}</span>`;
  } else if (field.kind === "settings") {
    const on = new Set(now ? now.split("+") : []);
    input = html`<span class="flags" role="group" aria-label=${field.name}>${field.words.filter((w) => w.name !== "deleted").map((w) => html`
      <label><input type="checkbox" checked=${on.has(w.name)} onChange=${(e) => {
        e.target.checked ? on.add(w.name) : on.delete(w.name);
        const next = field.words.map((x) => x.name).filter((x) => on.has(x)).join("+");
        setNow(next);
        commit(next);
      }} />${w.label}</label>`)}</span>`;
  } else if (field.kind === "choice") {
    input = html`<select aria-label=${field.name} value=${now} onChange=${(e) => { setNow(e.target.value); commit(e.target.value); }}>
      ${field.words.map((w) => html`<option value=${w}>${w}</option>`)}</select>`;
  } else {
    const type = field.kind === "number" ? "number" : field.kind === "date" ? "date" : "text";
    input = html`<input aria-label=${field.name} type=${type} value=${now} min=${field.low} max=${field.high}
      maxlength=${field.most} onInput=${(e) => setNow(e.target.value)}
      onChange=${(e) => commit(type === "number" ? Number(e.target.value) : e.target.value)} />`;
  }
  return html`<label><span>${field.name}</span>${input}<span class="error">${note}</span></label>`;
}

function User({ number, back }) {
  const [fields, setFields] = useState([]);
  const [user, setUser] = useState(null);
  const [history, setHistory] = useState([]);
  const [error, setError] = useState("");
  const load = () => {
    api("GET", "/api/fields").then((r) => r.ok && setFields(r.json.fields));
    api("GET", "/api/users/" + number).then((r) => (r.ok ? setUser(r.json) : setError(r.json.error)));
    api("GET", `/api/users/${number}/history`).then((r) => r.ok && setHistory(r.json.entries));
  };
  useEffect(load, [number]);
  if (!user) return html`<main><p class="error">${error}</p></main>`;
  // A field as the page showed it is the base: another board's change
  // meanwhile is answered, not overwritten.
  const save = async (name, value) => {
    const r = await api("PATCH", "/api/users/" + number, { fields: { [name]: value }, base: { [name]: user[name] } });
    if (r.ok) load();
    return r;
  };
  const undo = async (body) => {
    const r = await api("POST", "/api/undo", body);
    setError(r.ok ? "" : r.json.error);
    load();
  };
  const password = async (e) => {
    e.preventDefault();
    const r = await api("PATCH", "/api/users/" + number, { fields: { password: e.target.password.value } });
    setError(r.ok ? "Password changed." : r.json.error);
    e.target.reset();
  };
  const groups = ["main", "flags", "accounting", "statistics", "other"];
  return html`<main>
    <div class="row"><button onClick=${back}>Back to users</button><h2>User ${number}: ${user.name}</h2></div>
    ${error && html`<p class="error" role="alert">${error}</p>`}
    ${groups.map((g) => {
      const mine = fields.filter((f) => f.group === g);
      return mine.length ? html`<fieldset><legend>${g}</legend>
        ${mine.map((f) => html`<${Field} field=${f} value=${String(user[f.name] ?? "")} save=${save} />`)}</fieldset>` : null;
    })}
    <form onSubmit=${password}><input name="password" type="password" autocomplete="new-password" aria-label="New password" placeholder="New password" /><button>Set password</button></form>
    <h3>History</h3>
    <div class="scroll"><table><thead><tr><th>Entry</th><th>When</th><th>Who</th><th>Changes</th><th></th></tr></thead><tbody>
      ${history.map((e) => html`<tr>
        <td>${e.id}</td><td>${e.time}</td><td>${e.who}</td><td>${e.changes.join("; ")}${e.reached ? "" : " (did not reach the file)"}</td>
        <td><button onClick=${() => undo({ id: e.id })}>Undo</button>
        ${e.operation ? html` <button onClick=${() => undo({ operation: e.operation })}>Undo operation ${e.operation}</button>` : null}</td>
      </tr>`)}</tbody></table></div></main>`;
}

function Callers() {
  const [nodes, setNodes] = useState([]);
  const [refused, setRefused] = useState([]);
  const [blocks, setBlocks] = useState([]);
  const [error, setError] = useState("");
  const load = () => {
    api("GET", "/api/who").then((r) => r.ok && setNodes(r.json.nodes));
    api("GET", "/api/logins").then((r) => r.ok && setRefused(r.json.refused));
    api("GET", "/api/blocks").then((r) => r.ok && setBlocks(r.json.blocks));
  };
  useEffect(() => {
    load();
    const every = setInterval(load, 3000);
    return () => clearInterval(every);
  }, []);
  const act = async (method, path, body) => {
    const r = await api(method, path, body);
    setError(r.ok ? "" : r.json.error);
    load();
  };
  const say = (e) => {
    e.preventDefault();
    const f = new FormData(e.target);
    act("POST", "/api/say", { text: f.get("text"), ...(f.get("node") ? { node: f.get("node") } : {}) });
    e.target.reset();
  };
  const block = (e) => {
    e.preventDefault();
    const f = new FormData(e.target);
    const what = f.get("what").trim();
    const kind = /^[0-9a-fA-F:.\/]+$/.test(what) && /[.:]/.test(what) ? "address" : "name";
    act("POST", "/api/blocks", { [kind]: what, ...(f.get("for") ? { for: f.get("for") } : {}), why: f.get("why") });
    e.target.reset();
  };
  return html`<main>
    ${error && html`<p class="error" role="alert">${error}</p>`}
    <h2>Who is on</h2>
    <div class="scroll"><table><thead><tr><th>Node</th><th>Line</th><th>Name</th><th>Address</th><th>Since</th><th>Where</th><th></th></tr></thead><tbody>
      ${nodes.map((n) => html`<tr><td>${n.node}</td><td>${n.line}</td><td>${n.name}</td><td>${n.address || ""}</td>
        <td>${n.since}</td><td>${n.where}</td>
        <td>${n.line !== "admin" ? html`<button onClick=${() => act("POST", "/api/kick", { node: n.node })}>Kick</button>` : null}</td></tr>`)}
    </tbody></table></div>
    <form onSubmit=${say}><input name="node" placeholder="Node (all when empty)" aria-label="Node" size="8" />
      <input name="text" placeholder="Say to the caller" aria-label="Say" required /><button>Say</button></form>
    <h2>Refused addresses</h2>
    <ul>${refused.map((l) => html`<li>${l.address}: ${l.failures} failures, until ${l.until}
      <button onClick=${() => act("POST", "/api/logins/unlock", { address: l.address })}>Unlock</button></li>`)}</ul>
    <h2>Blocks</h2>
    <ul>${blocks.map((b) => html`<li>${b.kind} ${b.what}${b.until ? ", until " + b.until : ""}${b.why ? ": " + b.why : ""}
      <button onClick=${() => act("DELETE", `/api/blocks/${b.id}?what=${encodeURIComponent(b.what)}`)}>Remove</button></li>`)}</ul>
    <form onSubmit=${block}><input name="what" placeholder="Address, range or name" aria-label="Block" required />
      <input name="for" placeholder="For (7d, 12h)" aria-label="For" size="8" />
      <input name="why" placeholder="Why" aria-label="Why" /><button>Block</button></form></main>`;
}

function Applications() {
  const [users, setUsers] = useState([]);
  const [chosen, setChosen] = useState(new Set());
  const [said, setSaid] = useState("");
  const load = () => api("GET", "/api/pending").then((r) => r.ok && setUsers(r.json.users));
  useEffect(() => { load(); }, []);
  const validate = async (e) => {
    e.preventDefault();
    const name = new FormData(e.target).get("template");
    const r = await api("POST", "/api/validate", { users: [...chosen].map(String), template: name });
    setSaid(r.ok ? `${r.json.users.filter((u) => u.stored).length} validated` : r.json.error);
    setChosen(new Set());
    load();
  };
  return html`<main><h2>Applications</h2>
    ${said && html`<p role="status">${said}</p>`}
    <table><thead><tr><th></th><th>User</th><th>Name</th><th>City</th><th>Applied</th></tr></thead><tbody>
    ${users.map((u) => html`<tr><td><input type="checkbox" aria-label=${"choose user " + u.user} checked=${chosen.has(u.user)}
      onChange=${(e) => { const c = new Set(chosen); e.target.checked ? c.add(u.user) : c.delete(u.user); setChosen(c); }} /></td>
      <td>${u.user}</td><td>${u.name}</td><td>${u.city}</td><td>${u.firstLoginDate}</td></tr>`)}
    </tbody></table>
    <form onSubmit=${validate}><input name="template" placeholder="Template" aria-label="Template" required />
      <button disabled=${chosen.size === 0}>Validate</button></form></main>`;
}

function Admin() {
  const [me, setMe] = useState(null);
  const [view, setView] = useState("users");
  const [user, setUser] = useState(0);
  const who = () => api("GET", "/api/fields").then((r) => setMe(r.ok ? r.json : false));
  useEffect(() => { signedOut = () => setMe(false); who(); }, []);
  if (me === null) return null;
  if (!me) return html`<${Login} onIn=${who} />`;
  const tab = (name, label) => html`<button aria-current=${view === name ? "page" : "false"}
    onClick=${() => { setView(name); setUser(0); }}>${label}</button>`;
  const logout = async () => {
    await api("POST", "/api/logout");
    sessionStorage.removeItem("board-token");
    setMe(false);
  };
  return html`<header><h1>Quorvane admin</h1>${tab("users", "Users")}${tab("callers", "Callers")}${tab("applications", "Applications")}
      <span class="who">${me.name} (${me.role})</span><button onClick=${logout}>Log out</button></header>
    ${view === "users" && (user ? html`<${User} number=${user} back=${() => setUser(0)} />` : html`<${Users} open=${setUser} />`)}
    ${view === "callers" && html`<${Callers} />`}
    ${view === "applications" && html`<${Applications} />`}`;
}

render(html`<${Admin} />`, document.getElementById("admin"));
