// Joins a loopback TCP port to a Unix socket, in either direction. A Unix socket is a file, so
// it reaches across network namespaces, which a loopback port does not.
//
//   node socket-bridge.mjs tcp-to-unix <port> <socket>   listens on 127.0.0.1:<port>
//   node socket-bridge.mjs unix-to-tcp <socket> <port>   listens on <socket>
import { rmSync } from "node:fs";
import { connect, createServer } from "node:net";
import process from "node:process";

const [mode, from, to] = process.argv.slice(2);

const server = createServer((incoming) => {
  const outgoing = mode === "tcp-to-unix" ? connect(to) : connect(Number(to), "127.0.0.1");
  incoming.pipe(outgoing).pipe(incoming);
  const close = () => {
    incoming.destroy();
    outgoing.destroy();
  };
  incoming.on("error", close).on("close", close);
  outgoing.on("error", close).on("close", close);
});

if (mode === "tcp-to-unix") server.listen(Number(from), "127.0.0.1");
else {
  rmSync(from, { force: true });
  server.listen(from);
}
