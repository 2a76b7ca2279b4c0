// A certificate authority of this test run and a server certificate for one IP address, made with openssl, plus
// a CA bundle (the system's and this authority) for the program to trust in its own mount namespace.

import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const SYSTEM_BUNDLE = '/etc/ssl/certs/ca-certificates.crt';

function openssl(args: string[]) {
  const run = spawnSync('openssl', args, { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`openssl ${args[0]} failed: ${run.stderr}`);
}

export interface TestCa {
  key: string;
  cert: string;
  /** The system's bundle followed by this authority's certificate. */
  bundle: string;
}

export function makeTestCa(dir: string, ip: string): TestCa {
  const file = (name: string) => path.join(dir, name);
  openssl([
    'req',
    '-x509',
    '-newkey',
    'rsa:2048',
    '-nodes',
    '-days',
    '2',
    '-subj',
    '/CN=Morvane test CA',
    '-keyout',
    file('ca.key'),
    '-out',
    file('ca.pem'),
  ]);
  openssl([
    'req',
    '-newkey',
    'rsa:2048',
    '-nodes',
    '-subj',
    `/CN=${ip}`,
    '-keyout',
    file('server.key'),
    '-out',
    file('server.csr'),
  ]);
  writeFileSync(file('server.ext'), `subjectAltName=IP:${ip}\nbasicConstraints=CA:FALSE\n`);
  openssl([
    'x509',
    '-req',
    '-in',
    file('server.csr'),
    '-CA',
    file('ca.pem'),
    '-CAkey',
    file('ca.key'),
    '-CAcreateserial',
    '-days',
    '2',
    '-extfile',
    file('server.ext'),
    '-out',
    file('server.pem'),
  ]);
  writeFileSync(file('bundle.pem'), readFileSync(SYSTEM_BUNDLE, 'utf8') + '\n' + readFileSync(file('ca.pem'), 'utf8'));
  return {
    key: readFileSync(file('server.key'), 'utf8'),
    cert: readFileSync(file('server.pem'), 'utf8'),
    bundle: file('bundle.pem'),
  };
}
