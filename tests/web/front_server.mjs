// SPDX-License-Identifier: ISC
// A host in front of the page's static servers that fails as hosts do. Each request is
// answered as host.answer(name) says, name being the file asked for ('index.html' for the
// folder), which a test changes as it goes:
//   a static server's address: the request passed on to it, and its answer back
//   {status, type, body}: that answer; {redirect: address}: a redirect there
//   'hang': no answer, ever; 'drop': the connection closed with no answer
// The connections left hanging are cut when the answer changes. host.requests lists the
// names asked for, in order; host.held, those of the requests left hanging still.
import {createServer} from 'node:http';

function nameOf(url) {
    const path = new URL(url, 'http://localhost').pathname;
    return path === '/' ? 'index.html' : decodeURIComponent(path.slice(1));
}

async function passOn(upstream, request, response) {
    try {
        const answer = await fetch(
            new URL(request.url, upstream), {method: request.method, redirect: 'manual'});
        const body = Buffer.from(await answer.arrayBuffer());
        const headers = Object.fromEntries(answer.headers);
        delete headers['transfer-encoding'];
        delete headers.connection;
        delete headers['keep-alive'];
        response.writeHead(answer.status, headers).end(body);
    } catch {
        response.destroy();
    }
}

export async function front(answer) {
    const hanging = new Set();
    const host = {
        requests: [],
        get held() {
            return [...hanging].map((request) => nameOf(request.url));
        },
        get answer() {
            return answer;
        },
        set answer(changed) {
            answer = changed;
            for (const request of hanging)
                request.socket.destroy();
            hanging.clear();
        },
    };
    const server = createServer((request, response) => {
        const name = nameOf(request.url);
        host.requests.push(name);
        const how = answer(name);
        if (how === 'hang') {
            hanging.add(request);
            response.once('close', () => hanging.delete(request));
            return;
        }
        if (how === 'drop')
            request.socket.destroy();
        else if (typeof how === 'string')
            passOn(how, request, response);
        else if (how.redirect)
            response.writeHead(302, {Location: how.redirect}).end();
        else
            response.writeHead(how.status, {'Content-Type': how.type}).end(how.body);
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    server.unref();  // a test that fails before closing it must not keep the run waiting
    host.url = `http://127.0.0.1:${server.address().port}/`;
    host.close = () => {
        server.close();
        server.closeAllConnections();
    };
    return host;
}
