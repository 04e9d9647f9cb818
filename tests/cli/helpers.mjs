// Starting the built binary for command-line tests.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const binary = process.env.TVN_BINARY ?? path.resolve('build/talvenor');

// Under TVN_TEST_TMP when the test command sets it, so one removal cleans up.
export function tempDir() {
  const root = process.env.TVN_TEST_TMP || os.tmpdir();
  mkdirSync(root, { recursive: true });
  return mkdtempSync(path.join(root, 'tvn-cli-'));
}

export function freePort() {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Runs the binary to its end; one that is still running after `timeout` ms is
// killed and gives status null.
export function runSync(args, env = {}, timeout = 30000) {
  return spawnSync(binary, args, {
    encoding: 'utf8',
    env: { PATH: process.env.PATH, ...env },
    timeout,
  });
}

// Starts the server and resolves once its "running on" line was logged.
export async function startServer(args, env = {}) {
  const child = spawn(binary, args, { env: { PATH: process.env.PATH, ...env } });
  let log = '';
  child.stderr.on('data', (d) => (log += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const deadline = Date.now() + 20000;
  while (!/running on http:\/\//.test(log)) {
    if (Date.now() > deadline || child.exitCode !== null) {
      throw new Error('server did not start: ' + log);
    }
    await new Promise((r) => setTimeout(r, 25));
  }
  return { child, exited, log: () => log };
}
