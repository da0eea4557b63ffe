// The board in a browser: xterm.js on 80 x 24 cells, talking to the board's
// node over a WebSocket in binary frames both ways. The terminal is
// window.term, so that tests can read what it shows.
"use strict";

(function () {
  // The board's sixteen colours, as a CGA screen shows them.
  const theme = {
    background: "#000000", foreground: "#aaaaaa", cursor: "#aaaaaa",
    black: "#000000", red: "#aa0000", green: "#00aa00", yellow: "#aa5500",
    blue: "#0000aa", magenta: "#aa00aa", cyan: "#00aaaa", white: "#aaaaaa",
    brightBlack: "#555555", brightRed: "#ff5555", brightGreen: "#55ff55", brightYellow: "#ffff55",
    brightBlue: "#5555ff", brightMagenta: "#ff55ff", brightCyan: "#55ffff", brightWhite: "#ffffff",
  };
  const term = new Terminal({
    cols: 80, rows: 24, fontFamily: '"DejaVu Sans Mono", monospace', fontSize: 16,
    theme: theme, scrollback: 0, allowProposedApi: false,
  });
  window.term = term;
  const status = document.getElementById("status");
  const again = document.getElementById("again");
  const encoder = new TextEncoder();
  let socket = null;

  function send(text) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(encoder.encode(text));
  }

  function call() {
    again.hidden = true;
    status.textContent = "";
    term.reset();
    socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws");
    socket.binaryType = "arraybuffer";
    socket.onmessage = (event) => term.write(new Uint8Array(event.data));
    socket.onclose = () => {
      status.textContent = "The line is closed.";
      again.hidden = false;
      socket = null;
    };
    term.focus();
  }

  // The 80 x 24 screen as large as the window holds it, in proportion: the
  // font's cell is 0.61 em wide and 1.18 em high with xterm's spacing.
  function fit() {
    const width = window.innerWidth - 24, height = window.innerHeight - 24 - 48;
    const size = Math.max(8, Math.min(64, Math.floor(Math.min(width / (80 * 0.61), height / (24 * 1.18)))));
    if (term.options.fontSize !== size) term.options.fontSize = size;
  }
  fit();
  window.addEventListener("resize", fit);

  term.onData(send);
  document.getElementById("alt-e").addEventListener("click", () => { send("\x1be"); term.focus(); });
  again.addEventListener("click", call);
  // The cells are measured in the board's font: open once it is here.
  document.fonts.load('16px "DejaVu Sans Mono"').finally(() => {
    term.open(document.getElementById("screen"));
    call();
  });
})();
