// SPDX-License-Identifier: ISC
// Serves the page's folder on 127.0.0.1 or a chosen address, as any static host would, with
// the page's Content-Security-Policy as a header too, since a meta tag reaches neither the
// worker nor frame-ancestors. Only the folder's own files are served, by exact name.
//   node tests/web/static_server.mjs FOLDER [PORT [HOST]]
import {readdir, readFile} from 'node:fs/promises';
import {createServer} from 'node:http';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';

// The policy is the page's own, read from its meta tag.
async function content_security_policy(folder) {
    const page = await readFile(join(folder, 'index.html'), 'utf8');
    const policy = /http-equiv="Content-Security-Policy" content="([^"]+)"/.exec(page);
    if (policy === null)
        throw new Error(`${folder}/index.html has no Content-Security-Policy`);
    return `${policy[1]}; frame-ancestors 'none'`;
}

const types = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.wasm': 'application/wasm',
    '.png': 'image/png',
    '.svg': 'image/svg+xml',
    '.webmanifest': 'application/manifest+json',
};

function type_of(name) {
    const dot = name.lastIndexOf('.');
    return types[dot < 0 ? '' : name.slice(dot)] ?? 'application/octet-stream';
}

// The file a request names, or null for a name that is not one file's.
function file_name(url) {
    try {
        const path = new URL(url, 'http://localhost').pathname;
        return path === '/' ? 'index.html' : decodeURIComponent(path.slice(1));
    } catch {
        return null;
    }
}

// Resolves to the server and its address once it listens; port 0 takes any free port.
export async function serve(folder, port = 0, host = '127.0.0.1') {
    const names = new Set(await readdir(folder));
    const policy = await content_security_policy(folder);
    const server = createServer(async (request, response) => {
        if (request.method !== 'GET' && request.method !== 'HEAD') {
            response.writeHead(405, {Allow: 'GET, HEAD'}).end();
            return;
        }
        const name = file_name(request.url);
        if (name === null || !names.has(name)) {
            response.writeHead(404, {'Content-Type': 'text/plain'}).end('not found\n');
            return;
        }
        try {
            const body = await readFile(join(folder, name));
            response.writeHead(200, {
                'Content-Type': type_of(name),
                'Content-Length': body.length,
                'Content-Security-Policy': policy,
                'X-Content-Type-Options': 'nosniff',
                'Cache-Control': 'no-cache',
            });
            response.end(request.method === 'HEAD' ? undefined : body);
        } catch {
            response.writeHead(500, {'Content-Type': 'text/plain'}).end('cannot read\n');
        }
    });
    await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, resolve);
    });
    const shown = host.includes(':') ? `[${host}]` : host;
    return {server, url: `http://${shown}:${server.address().port}/`};
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
    const [folder, port = '8000', host = '127.0.0.1'] = process.argv.slice(2);
    if (folder === undefined) {
        console.error('usage: node static_server.mjs FOLDER [PORT [HOST]]');
        process.exit(1);
    }
    const {url} = await serve(folder, Number(port), host);
    console.log(`Serving ${folder} at ${url} (Ctrl-C stops it)`);
}
