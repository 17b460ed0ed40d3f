// A loopback HTTPS update server for end-to-end runs: a throw-away CA, minisign signatures and
// the updater tests' server, whose routes a test sets while it runs.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot } from './harness.mjs';

const run = (cmd, args, opts = {}) =>
  execFileSync(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'], ...opts });

/** A throw-away CA with a certificate for 127.0.0.1. */
export function makeCa(dir) {
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  run('openssl', [
    'req',
    '-x509',
    ...ec,
    '-keyout',
    `${dir}/ca.key`,
    '-out',
    `${dir}/ca.pem`,
    '-days',
    '2',
    '-subj',
    '/CN=quorva-e2e-ca',
    '-addext',
    'basicConstraints=critical,CA:TRUE',
    '-addext',
    'keyUsage=critical,keyCertSign,cRLSign',
  ]);
  run('openssl', [
    'req',
    ...ec,
    '-keyout',
    `${dir}/server.key`,
    '-out',
    `${dir}/server.csr`,
    '-subj',
    '/CN=127.0.0.1',
  ]);
  writeFileSync(`${dir}/ext.cnf`, 'subjectAltName=IP:127.0.0.1,DNS:localhost\n');
  run('openssl', [
    'x509',
    '-req',
    '-in',
    `${dir}/server.csr`,
    '-CA',
    `${dir}/ca.pem`,
    '-CAkey',
    `${dir}/ca.key`,
    '-CAcreateserial',
    '-days',
    '2',
    '-out',
    `${dir}/server.pem`,
    '-extfile',
    `${dir}/ext.cnf`,
  ]);
}

/** The .minisig text of `file` signed by `key`, naming `trusted` as its trusted comment. */
export function sign(key, file, trusted) {
  run('minisign', ['-S', '-s', key, '-m', file, '-x', `${file}.minisig`, '-t', trusted]);
  return readFileSync(`${file}.minisig`, 'utf8');
}

export async function startUpdateServer(dir) {
  const routes = join(dir, 'routes.json');
  writeFileSync(routes, '{}');
  const child = spawn(
    'node',
    [
      join(repoRoot, 'native/tests/updater/server.mjs'),
      `${dir}/server.key`,
      `${dir}/server.pem`,
      routes,
      join(dir, 'requests.log'),
      '600',
    ],
    { stdio: ['pipe', 'pipe', 'inherit'] },
  );
  const line = await new Promise((res, rej) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) res(out.trim());
    });
    child.once('exit', (code) => rej(new Error(`update server ended (${code})`)));
  });
  const base = `https://127.0.0.1:${line.split(' ')[0]}`;
  return {
    base,
    setRoutes: (r) => writeFileSync(routes, JSON.stringify(r)),
    requests: () =>
      readFileSync(join(dir, 'requests.log'), 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l)),
    stop: () => {
      child.stdin.end();
      child.kill();
    },
  };
}
