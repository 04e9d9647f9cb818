// Hostile clients for bench/run-hostile. Prints "ready" once every client has
// sent what it sends up front, then holds the connections for the given
// seconds and exits (which closes them).
//   node bench/hostile_clients.mjs trickle PORT CLIENTS SECONDS
//     JSON POSTs to the sign-in route that declare 100000 bytes and send one
//     byte every 500 ms.
//   node bench/hostile_clients.mjs stall-errors PORT CLIENTS SECONDS MIB KEY...
//     error uploads with a recording of MIB MiB, each from its own address,
//     spread over the projects' keys, sent whole but for their last 64 bytes.
import net from 'node:net';

const [mode, port, clients, seconds, ...rest] = process.argv.slice(2);
const socks = [];
let pending = +clients;
const done = () => {
  if (--pending === 0) console.log('ready');
};

function connect(onConnect) {
  const s = net.connect(+port, '127.0.0.1', () => onConnect(s));
  s.on('error', () => {});
  socks.push(s);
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
} else {
  console.error('unknown mode', mode);
  process.exit(2);
}
setTimeout(() => {
  for (const s of socks) s.destroy();
  process.exit(0);
}, +seconds * 1000);
