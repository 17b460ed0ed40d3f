// Loopback HTTPS stand-in for the update server. Usage:
//   node server.mjs <key.pem> <cert.pem> <routes.json> <requests.log> <lifetime-seconds>
// Routes are re-read on every request: {"/path": {"status", "body" | "bodyFile", "headers", "stall"}}.
// Each request is appended to the log as one JSON line. A second port is a plain HTTP proxy
// that tunnels CONNECT requests to 127.0.0.1 only and logs them. Both ports are printed, space
// separated, once listening. The server ends when its standard input closes or its lifetime is over.
import { appendFileSync, readFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer } from "node:https";
import { connect } from "node:net";

const [keyFile, certFile, routesFile, logFile, lifetime] = process.argv.slice(2);

const server = createServer({ key: readFileSync(keyFile), cert: readFileSync(certFile) }, (req, res) => {
  appendFileSync(logFile, `${JSON.stringify({ method: req.method, url: req.url, headers: req.headers })}\n`);
  let routes = {};
  try {
    routes = JSON.parse(readFileSync(routesFile, "utf8"));
  } catch {}
  const route = routes[req.url.split("?")[0]];
  if (!route) {
    res.writeHead(404, { "content-type": "text/plain" });
    res.end("not found");
    return;
  }
  if (route.stall) {
    // Answer the head and then nothing: the client's stall limit must end the request.
    res.writeHead(200, { "content-type": "application/json" });
    res.write("{");
    return;
  }
  const body = route.bodyFile ? readFileSync(route.bodyFile) : Buffer.from(route.body ?? "");
  res.writeHead(route.status ?? 200, { "content-length": body.length, ...(route.headers ?? {}) });
  res.end(body);
});

const proxy = createHttpServer((req, res) => {
  res.writeHead(405);
  res.end();
});
proxy.on("connect", (req, client, head) => {
  appendFileSync(logFile, `${JSON.stringify({ method: req.method, url: req.url, proxy: true })}\n`);
  const [host, port] = req.url.split(":");
  if (host !== "127.0.0.1") {
    client.end("HTTP/1.1 403 Forbidden\r\n\r\n");
    return;
  }
  const upstream = connect(Number(port), "127.0.0.1", () => {
    client.write("HTTP/1.1 200 Connection Established\r\n\r\n");
    upstream.write(head);
    upstream.pipe(client);
    client.pipe(upstream);
  });
  upstream.on("error", () => client.destroy());
  client.on("error", () => upstream.destroy());
});

server.listen(0, "127.0.0.1", () => {
  proxy.listen(0, "127.0.0.1", () => {
    process.stdout.write(`${server.address().port} ${proxy.address().port}\n`);
  });
});
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
setTimeout(() => process.exit(0), Number(lifetime) * 1000).unref();
