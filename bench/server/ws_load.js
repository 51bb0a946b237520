// The load of ws_run.py: N clients on one server, each sending a small text
// message and waiting for its echo, over and over, for a fixed time once all
// are open. Every echo is checked against what was sent. Prints one JSON
// line: round trips, seconds, round trips/s, p50 and p99 in ms, mismatches.
// Usage: node ws_load.js URL CLIENTS SECONDS
"use strict";
const path = require("path");
const WebSocket = require(path.join(__dirname, "..", "..", "tests", "server", "node", "node_modules", "ws"));

const [url, clients, seconds] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4])];
const lat = [];
const waiting = [];
let trips = 0, bad = 0, open = 0, end = Infinity, began = 0;

function start() {
  began = Date.now();
  end = began + seconds * 1000;
  for (const f of waiting.splice(0)) f();
}

function client(i) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { perMessageDeflate: false });
    let n = 0, sent = "", t0 = 0n;
    const next = () => {
      if (Date.now() >= end) return ws.close();
      sent = `c${i}-m${n++}`;
      t0 = process.hrtime.bigint();
      ws.send(sent);
    };
    ws.on("open", () => {
      waiting.push(next);
      if (++open === clients) start();
    });
    ws.on("message", (data) => {
      lat.push(Number(process.hrtime.bigint() - t0) / 1e6);
      trips++;
      if (data.toString() !== sent) bad++;
      next();
    });
    ws.on("close", resolve);
    ws.on("error", reject);
  });
}

const all = [];
for (let i = 0; i < clients; i++) all.push(client(i));
Promise.all(all).then(() => {
  const took = (Date.now() - began) / 1000;
  lat.sort((a, b) => a - b);
  const q = (p) => lat[Math.min(lat.length - 1, Math.floor(p * lat.length))];
  console.log(JSON.stringify({ trips, seconds: took, rps: trips / took, p50: q(0.5), p99: q(0.99), bad }));
}, (e) => {
  console.error(String(e));
  process.exit(1);
});
