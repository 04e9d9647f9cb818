// Hostile clients for bench/run-hostile. Prints "ready" once every client has
// sent what it sends up front, then holds the connections for the given
// seconds and exits (which closes them).
//   node bench/hostile_clients.mjs trickle PORT CLIENTS SECONDS
//     JSON POSTs to the sign-in route that declare 100000 bytes and send one
//     byte every 500 ms.
//   node bench/hostile_clients.mjs stall-errors PORT CLIENTS SECONDS MIB KEY...
//     error uploads with a recording of MIB MiB, each from its own address,
//     spread over the projects' keys, sent whole but for their last 64 bytes.
//   node bench/hostile_clients.mjs stall-json PORT CLIENTS SECONDS MIB
//     sign-in POSTs declaring a JSON body of MIB MiB, sent whole but for its
//     last byte.
//   node bench/hostile_clients.mjs keepalive PORT CLIENTS SECONDS FROM [RATE]
//     connections from the local address FROM, each sending one GET /healthz
//     and then staying open; a connection the server closes is opened again,
//     at most RATE a second (default 100, about what keeps 10,000 open against
//     a 120 s idle limit; 0: each a second after its close). "ready" once each
//     has had its first try.
// And one well-behaved client, which prints what it saw instead of "ready":
//   node bench/hostile_clients.mjs probe PORT SECONDS PATH FROM [TOKEN]
//     one GET after another for the given seconds, each on a new connection
//     from FROM (with the bearer token when given); prints "answered N failed
//     M p50 X p99 Y" (milliseconds; failed counts errors and statuses >= 500).
import http from 'node:http';
import net from 'node:net';

const [mode, port, clients, seconds, ...rest] = process.argv.slice(2);
const socks = [];
let pending = +clients;
const done = () => {
  if (--pending === 0) console.log('ready');
};

function connect(onConnect, localAddress) {
  const s = net.connect({ port: +port, host: '127.0.0.1', localAddress }, () => onConnect(s));
  s.on('error', () => {});
  socks.push(s);
  return s;
}

if (mode === 'trickle') {
  for (let i = 0; i < +clients; i++) {
    connect((s) => {
      s.write(
        'POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n' +
          'Content-Length: 100000\r\n\r\n{',
        done,
      );
      const t = setInterval(() => s.write(' '), 500);
      s.on('close', () => clearInterval(t));
    });
  }
} else if (mode === 'stall-errors') {
  const [mib, ...keys] = rest;
  const boundary = 'hostileBoundary';
  const error = JSON.stringify({ kind: 'error', message: 'boom', session: 's1' });
  // A recording that compresses little: random letters inside one event.
  let text = '';
  let x = 12345;
  const letters = [];
  while (letters.length < +mib * 1048576) {
    x = (x * 1103515245 + 12345) >>> 0;
    letters.push(97 + ((x >>> 16) % 26));
  }
  text = Buffer.from(letters).toString('latin1');
  const replay =
    '[{"type":4,"timestamp":1700000000000,"data":{"href":"https://shop.example/"}},' +
    `{"type":3,"timestamp":1700000000200,"data":{"text":"${text}"}}]`;
  const body = Buffer.from(
    `--${boundary}\r\nContent-Disposition: form-data; name="error"\r\n\r\n${error}\r\n` +
      `--${boundary}\r\nContent-Disposition: form-data; name="replay"; filename="blob"\r\n` +
      `Content-Type: application/octet-stream\r\n\r\n${replay}\r\n--${boundary}--\r\n`,
    'latin1',
  );
  for (let i = 0; i < +clients; i++) {
    const key = keys[i % keys.length];
    connect((s) => {
      s.write(
        `POST /api/v1/public/projects/${key}/errors HTTP/1.1\r\nHost: x\r\n` +
          `Origin: https://shop.example\r\nX-Forwarded-For: 10.0.${i >> 8}.${i & 255}\r\n` +
          `Content-Type: multipart/form-data; boundary=${boundary}\r\n` +
          `Content-Length: ${body.length}\r\n\r\n`,
      );
      s.write(body.subarray(0, body.length - 64), done);
    });
  }
} else if (mode === 'stall-json') {
  const [mib] = rest;
  const size = +mib * 1048576;
  const body = Buffer.alloc(size - 1, ' ');
  body[0] = '{'.charCodeAt(0);
  for (let i = 0; i < +clients; i++) {
    connect((s) => {
      s.write(
        'POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n' +
          `Content-Length: ${size}\r\n\r\n`,
      );
      s.write(body, done);
    });
  }
} else if (mode === 'keepalive') {
  const [from, rateArg = '100'] = rest;
  const rate = +rateArg;
  const reopen = [];
  if (rate > 0)
    setInterval(() => {
      for (let k = 0; k < Math.max(1, rate / 10) && reopen.length; k++) reopen.shift()();
    }, 100);
  const open = (counted) => {
    let answered = false;
    const s = connect((sock) => sock.write('GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n'), from);
    s.on('data', () => {
      if (!answered && counted) done();
      answered = true;
    });
    s.on('close', () => {
      if (!answered && counted) done();
      answered = true;
      if (stopping) return;
      if (rate > 0) reopen.push(() => open(false));
      else setTimeout(() => open(false), 1000);
    });
  };
  // Opened in small batches so the kernel's accept queue keeps up.
  const batch = 200;
  let opened = 0;
  const next = () => {
    for (let k = 0; k < batch && opened < +clients; k++, opened++) open(true);
    if (opened < +clients) setTimeout(next, 20);
  };
  next();
} else if (mode === 'probe') {
  const [, , secs, route, from, token] = process.argv.slice(2);
  const times = [];
  let failed = 0;
  const end = Date.now() + +secs * 1000;
  const one = () =>
    new Promise((resolve) => {
      const t = process.hrtime.bigint();
      const req = http.request(
        {
          host: '127.0.0.1',
          port: +port,
          path: route,
          localAddress: from,
          agent: false,
          timeout: 10000,
          headers: token ? { Authorization: `Bearer ${token}` } : {},
        },
        (res) => {
          res.resume();
          res.on('end', () => {
            if (res.statusCode >= 500) failed++;
            else times.push(Number(process.hrtime.bigint() - t) / 1e6);
            resolve();
          });
        },
      );
      req.on('timeout', () => req.destroy(new Error('timeout')));
      req.on('error', () => {
        failed++;
        resolve();
      });
      req.end();
    });
  while (Date.now() < end) {
    await one();
    await new Promise((r) => setTimeout(r, 20));
  }
  times.sort((a, b) => a - b);
  const at = (q) => (times.length ? times[Math.min(times.length - 1, Math.floor(q * times.length))] : NaN);
  console.log(
    `answered ${times.length} failed ${failed} p50 ${at(0.5).toFixed(1)} p99 ${at(0.99).toFixed(1)}`,
  );
  process.exit(0);
} else {
  console.error('unknown mode', mode);
  process.exit(2);
}
let stopping = false;
setTimeout(() => {
  stopping = true;
  for (const s of socks) s.destroy();
  process.exit(0);
}, +seconds * 1000);
