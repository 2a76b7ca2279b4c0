// A range-aware file server for the player suites that can be told to fail a file (status with an empty body),
// listening on an address of the test's own namespace.

import { createReadStream, statSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import type { AddressInfo } from 'node:net';
import path from 'node:path';

const TYPES: Record<string, string> = {
  '.mp4': 'video/mp4',
  '.m4a': 'audio/mp4',
  '.mpd': 'application/dash+xml',
  '.m3u8': 'application/vnd.apple.mpegurl',
  '.ts': 'video/mp2t',
  '.m4s': 'video/mp4',
  '.html': 'text/html; charset=utf-8',
};

export interface MediaServer {
  url: string;
  /** Requests seen, as "METHOD /path". */
  log: string[];
  /** The same requests with the User-Agent each came with. */
  requests: { method: string; path: string; agent: string }[];
  /**
   * Answers this status with an empty body for the file's requests until cleared with null; with `agents`, only
   * for requests whose User-Agent contains one of them (so a tool may still read what the browser cannot).
   */
  fail(name: string, status: number | null, agents?: string[]): void;
  close(): Promise<void>;
}

export async function startMediaServer(
  root: string,
  host = '127.0.0.1',
  tls?: { key: string; cert: string },
): Promise<MediaServer> {
  const failing = new Map<string, { status: number; agents?: string[] }>();
  const log: string[] = [];
  const requests: MediaServer['requests'] = [];
  const handler: http.RequestListener = (req, res) => {
    const name = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname).slice(1);
    log.push(`${req.method} /${name}`);
    requests.push({ method: req.method ?? '', path: `/${name}`, agent: req.headers['user-agent'] ?? '' });
    const failure = failing.get(name);
    const agent = req.headers['user-agent'] ?? '';
    if (failure && (!failure.agents || failure.agents.some((a) => agent.includes(a)))) {
      res.writeHead(failure.status, { 'Content-Length': 0, 'Access-Control-Allow-Origin': '*' }).end();
      return;
    }
    const file = path.resolve(root, name);
    let size: number;
    try {
      if (!file.startsWith(path.resolve(root) + path.sep)) throw new Error('outside');
      size = statSync(file).size;
    } catch {
      res.writeHead(404, { 'Content-Length': 0 }).end();
      return;
    }
    const headers = {
      'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream',
      'Accept-Ranges': 'bytes',
      'Access-Control-Allow-Origin': '*',
    };
    const range = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range ?? '');
    if (range) {
      const start = Number(range[1]);
      const end = range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
      if (start >= size || start > end) {
        res.writeHead(416, { 'Content-Range': `bytes */${size}` }).end();
        return;
      }
      res.writeHead(206, {
        ...headers,
        'Content-Length': end - start + 1,
        'Content-Range': `bytes ${start}-${end}/${size}`,
      });
      if (req.method === 'HEAD') res.end();
      else createReadStream(file, { start, end }).pipe(res);
      return;
    }
    res.writeHead(200, { ...headers, 'Content-Length': size });
    if (req.method === 'HEAD') res.end();
    else createReadStream(file).pipe(res);
  };
  const server = tls ? https.createServer(tls, handler) : http.createServer(handler);
  await new Promise<void>((resolve) => server.listen(0, host, resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `${tls ? 'https' : 'http'}://${host}:${port}`,
    log,
    requests,
    fail: (name, status, agents) => {
      if (status === null) failing.delete(name);
      else failing.set(name, { status, agents });
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
