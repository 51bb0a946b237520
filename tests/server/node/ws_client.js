// Node's ws client against an echo session and a session that closes:
// prints what came back as JSON. Usage: node ws_client.js ECHO_URL CLOSE_URL
"use strict";
const WebSocket = require("ws");

function once(ws, event) {
  return new Promise((resolve, reject) => {
    ws.once(event, (...args) => resolve(args));
    ws.once("error", reject);
  });
}

async function main() {
  const [echoUrl, closeUrl] = process.argv.slice(2);
  const out = {};
  const ws = new WebSocket(echoUrl);
  await once(ws, "open");
  ws.send("hi from node");
  let [data, isBinary] = await once(ws, "message");
  if (isBinary) throw new Error("text came back as binary");
  out.text = data.toString();
  ws.send(Buffer.from([0, 1, 2, 255]));
  [data, isBinary] = await once(ws, "message");
  if (!isBinary) throw new Error("binary came back as text");
  out.binary = Array.from(data);
  ws.close(1000);
  await once(ws, "close");

  const c = new WebSocket(closeUrl);
  const [code, reason] = await once(c, "close");
  out.close = [code, reason.toString()];
  process.stdout.write(JSON.stringify(out));
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack ? e.stack : e) + "\n");
  process.exit(1);
});
