// SPDX-License-Identifier: ISC
// The page kept for use offline, in headless Chromium, behind a host that fails as hosts do:
// an error for every file, a portal's page in place of each or a redirect to one, no answer,
// a deploy half done. The page must come back, of one build, and convert; and once a whole
// new build is there, the next visit must take it, all of it.
//   node --test tests/web/offline_test.mjs   with SITE, CASES and ZAZ2ADE set (make web-test)
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {createHash} from 'node:crypto';
import {copyFileSync, readdirSync, readFileSync} from 'node:fs';
import {join, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';

import {closeBrowser, convert, download, launchBrowser, openPage, siteCopy, waitFor} from './browser.mjs';
import {front} from './front_server.mjs';
import {nativeWav} from './native.mjs';
import {serve} from './static_server.mjs';
import {after, before, describe, test} from './timed_test.mjs';

const site = process.env.SITE;
// Whole, since the Linux program runs in a folder of its own (native.mjs).
const casesFolder = resolve(process.env.CASES);

const gapsFile = join(casesFolder, 'gaps.bix');
const nativeGaps = nativeWav(gapsFile);

const sourceFile = (path) => fileURLToPath(new URL(`../../${path}`, import.meta.url));

const text = (name) => readFileSync(join(site, name), 'utf8');

// A build of A's files with these changes, named and its service worker made as the build
// makes them.
async function makeBuild(changes) {
    const made = await siteCopy(site, changes);
    const named = spawnSync('cmake', [
        `-DSITE=${made.folder}`, `-DTEMPLATE=${sourceFile('src/web/service-worker.js.in')}`, '-P',
        sourceFile('cmake/site_cache.cmake')
    ]);
    assert.equal(named.status, 0, named.stderr.toString());
    return made;
}

// Build B: build A with a heading of its own, and a page.js and a worker.js that say in the
// page and in the worker that they are B's.
const makeBuildB = () => makeBuild({
    'index.html': text('index.html').replace('<h1>BIX to WAV</h1>', '<h1>BIX to WAV, B</h1>'),
    'page.js': `${text('page.js')}\nself.builtAs = 'B';\n`,
    'worker.js': `${text('worker.js')}\nself.builtAs = 'B';\n`,
});

// A build's name, as its page's offline.js gives it, and the SHA-256 of each of its files.
function buildOf(folder) {
    const hashes = {};
    for (const name of readdirSync(folder)) {
        if (name !== 'service-worker.js')
            hashes[name] =
                createHash('sha256').update(readFileSync(join(folder, name))).digest('hex');
    }
    const id = /ownBuild = '([0-9a-f]+)'/.exec(readFileSync(join(folder, 'offline.js'), 'utf8'))[1];
    return {id, cache: `zaz2ade-site-${id}`, hashes};
}

// What runs: the page's heading, the build that the page belongs to, with whose page.js it
// runs, and the build of a worker that the page starts now, as its first message names it:
// the page's next conversion would run in such a worker, fetched through the same service
// worker.
async function running(page) {
    const pageOwn = () =>
        import('./offline.js').then((build) => [build.ownBuild, self.builtAs ?? 'A']);
    const workerOwn = () => new Promise((resolve, reject) => {
        const probe = new Worker('worker.js', {type: 'module'});
        probe.onmessage = (event) => {
            probe.terminate();
            resolve(event.data.build);
        };
        probe.onerror = () => reject(new Error('the worker did not start'));
    });
    return {
        heading: await page.$eval('h1', (h1) => h1.textContent),
        page: await page.evaluate(pageOwn),
        worker: await page.evaluate(workerOwn),
    };
}

function runs(build, letter) {
    return {
        heading: letter === 'A' ? 'BIX to WAV' : `BIX to WAV, ${letter}`,
        page: [build.id, letter],
        worker: build.id,
    };
}

// Each cache the service worker keeps, with the SHA-256 of each file in it.
function kept(page) {
    return page.evaluate(async () => {
        const hex = (buffer) => [...new Uint8Array(buffer)]
                                    .map((byte) => byte.toString(16).padStart(2, '0'))
                                    .join('');
        const all = {};
        for (const name of await caches.keys()) {
            const cache = await caches.open(name);
            all[name] = {};
            for (const request of await cache.keys()) {
                const bytes = await (await cache.match(request)).arrayBuffer();
                all[name][new URL(request.url).pathname.slice(1)] =
                    hex(await crypto.subtle.digest('SHA-256', bytes));
            }
        }
        return all;
    });
}

const keeps = (build) => ({[build.cache]: build.hashes});

async function convertsRight(page) {
    const shown = await convert(page, gapsFile, 96, false);
    assert.equal(shown.result, true, shown.message);
    assert.ok((await download(page)).bytes.equals(nativeGaps), 'the WAV file differs');
}

function controlled(page) {
    return waitFor(
        page, 'a service worker in charge', () => navigator.serviceWorker.controller !== null,
        {polling: 50});
}

// Has the browser look for a new service worker now, as it does some time after each visit,
// and waits for the new one, if any, to be kept or thrown away, or for the host to hold the
// look unanswered, which then ends only once the host answers (lookEnded).
async function updateTried(page, host) {
    await page.evaluate(() => {
        window.updateLook = 'under way';
        (async () => {
            const registration = await navigator.serviceWorker.getRegistration();
            try {
                await registration.update();
            } catch {
                return;  // no service worker to be had
            }
            const found = registration.installing ?? registration.waiting;
            if (found === null)
                return;
            await new Promise((resolve) => {
                const done = () => ['activated', 'redundant'].includes(found.state);
                found.addEventListener('statechange', () => done() && resolve());
                if (done())
                    resolve();
            });
        })().finally(() => {
            window.updateLook = 'ended';
        });
    });
    // Polled, since what the host holds is no state of the page's, to wait for in the page.
    const ended = () => page.evaluate(() => window.updateLook === 'ended');
    const timeout = 10000;
    const deadline = Date.now() + timeout;
    while (!host.held.includes('service-worker.js') && !await ended()) {
        if (Date.now() > deadline)
            throw new Error(`the look for a new service worker neither ended nor was held within ${
                timeout / 1000} s`);
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
}

// The look that updateTried began has ended. A look the host held must end before its page
// goes: an engine may otherwise never install the worker it found, nor look again.
function lookEnded(page) {
    return waitFor(
        page, 'the look for a new service worker ended', () => window.updateLook === 'ended',
        {polling: 50, timeout: 10000});
}

// The page loaded, with this heading, through any reload of its own.
function shows(page, heading) {
    return waitFor(
        page, `"${heading}"`,
        (heading) => document.readyState === 'complete' &&
            document.querySelector('h1').textContent === heading,
        {arg: heading, polling: 50, timeout: 10000});
}

const navigation = (page) =>
    page.evaluate(() => performance.getEntriesByType('navigation')[0].type);

const portalPage = {
    status: 200,
    type: 'text/html',
    body: '<!doctype html><title>Wi-Fi</title><h1>Log in to the Wi-Fi</h1>',
};

let browser;
let a;
let b;
let buildA;
let buildB;
let portal;

before(async () => {
    browser = await launchBrowser();
    a = await serve(site);
    a.server.unref();
    b = await makeBuildB();
    buildA = buildOf(site);
    buildB = buildOf(b.folder);
    portal = await front(() => portalPage);
});

after(async () => {
    if (browser)
        await closeBrowser(browser);
    a?.server.close();
    b?.close();
    portal?.close();
});

// Each fault comes after a visit to build A; then the host holds the whole of build B, then
// it is gone.
describe('a page kept once, its host at fault', () => {
    const faults = [
        [
            'every file answered 503',
            () => ({status: 503, type: 'text/html', body: '<h1>Service Unavailable</h1>'})
        ],
        ['every file answered 404', () => ({status: 404, type: 'text/plain', body: 'not found\n'})],
        ['a portal\'s login page in place of every file', () => portalPage],
        ['every file redirected to a portal elsewhere', () => ({redirect: portal.url})],
        ['no answer, ever', () => 'hang'],
        ['every connection dropped', () => 'drop'],
        [
            'half deployed: B\'s service worker and page.js, A\'s other files',
            (name) => ['service-worker.js', 'page.js'].includes(name) ? b.url : a.url,
        ],
        [
            'half deployed in name order: B\'s files up to page.js, A\'s from service-worker.js',
            (name) => name < 'service-worker.js' ? b.url : a.url,
        ],
    ];
    for (const [fault, answer] of faults) {
        test(`${fault}: the page comes back and converts, then takes B whole`, async () => {
            const host = await front(() => a.url);
            const page = await openPage(browser, host.url);
            await controlled(page);
            host.answer = answer;
            await page.reload({waitUntil: 'load'});
            await shows(page, 'BIX to WAV');
            await updateTried(page, host);
            assert.deepEqual(await running(page), runs(buildA, 'A'));
            assert.deepEqual(await kept(page), keeps(buildA));
            await convertsRight(page);
            // Taken on the first visit after B is whole, in a reload of the page's own, or by a
            // look the host held, now answered, or by the look the browser makes some time
            // after a visit: WebKitGTK at times makes none in the reload, just after a look
            // that failed.
            host.answer = () => b.url;
            await lookEnded(page);
            await updateTried(page, host);
            await lookEnded(page);
            await page.reload({waitUntil: 'load'});
            await shows(page, 'BIX to WAV, B');
            assert.deepEqual(await running(page), runs(buildB, 'B'));
            assert.deepEqual(await kept(page), keeps(buildB));
            host.answer = () => 'drop';
            await page.reload({waitUntil: 'load'});
            await shows(page, 'BIX to WAV, B');
            assert.deepEqual(await running(page), runs(buildB, 'B'));
            await convertsRight(page);
            await page.close();
            host.close();
        });
    }

    test(
        'a page in use keeps its build whole when B takes over, and the next visit is B\'s',
        async () => {
            const host = await front(() => a.url);
            const page = await openPage(browser, host.url);
            await controlled(page);
            await page.reload({waitUntil: 'load'});
            await page.chooseFiles('#bix-file', gapsFile);
            await page.evaluate(() => {
                window.notReloaded = true;
            });
            host.answer = () => b.url;
            await updateTried(page, host);
            assert.deepEqual(await kept(page), keeps(buildB));
            // Its worker is A's as well: a worker of B's would have refused to convert.
            await convertsRight(page);
            const {heading, page: pageBuild} = runs(buildA, 'A');
            assert.deepEqual(
                await page.evaluate(
                    () => [document.querySelector('h1').textContent, self.builtAs ?? 'A']),
                [heading, pageBuild[1]]);
            assert.deepEqual(
                await page.evaluate(() => import('./offline.js').then((build) => build.ownBuild)),
                pageBuild[0]);
            assert.equal(await page.evaluate(() => window.notReloaded), true);
            await page.reload({waitUntil: 'load'});
            await shows(page, 'BIX to WAV, B');
            assert.deepEqual(await running(page), runs(buildB, 'B'));
            await page.close();
            host.close();
        });

    test(
        'a page in use cancels a run after B takes over, and converts on in its build',
        async () => {
            // A's files, but a worker that never answers for held.bix: a run as long as the test
            // needs.
            const held = await makeBuild({
                'worker.js': `import './program-worker.js';
const convert = self.onmessage;
self.onmessage = (event) => {
    if (event.data.name !== 'held.bix')
        convert(event);
};
`,
                'program-worker.js': text('worker.js'),
            });
            const heldFile = join(held.folder, 'held.bix');
            copyFileSync(gapsFile, heldFile);
            const host = await front(() => held.url);
            const page = await openPage(browser, host.url);
            await controlled(page);
            await page.reload({waitUntil: 'load'});
            await page.chooseFiles('#bix-file', heldFile);
            await page.click('#convert');
            await waitFor(
                page, 'the run under way',
                () => document.getElementById('conversion').getAttribute('aria-busy') === 'true');
            await page.evaluate(() => {
                window.notReloaded = true;
                navigator.serviceWorker.addEventListener('controllerchange', () => {
                    window.tookOver = true;
                });
            });
            host.answer = () => b.url;
            await updateTried(page, host);
            await waitFor(page, 'B in charge', () => window.tookOver === true, {polling: 50});
            await page.click('#cancel');
            await convertsRight(page);
            assert.equal(await page.evaluate(() => window.notReloaded), true);
            await page.close();
            host.close();
            held.close();
        });

    test('a file gone from the cache is taken again with the build\'s bytes only', async () => {
        const host = await front(() => a.url);
        const page = await openPage(browser, host.url);
        await controlled(page);
        await page.evaluate(async (cache) => {
            await (await caches.open(cache)).delete(new URL('worker.js', location.href).href);
        }, buildA.cache);
        host.answer = (name) => name === 'worker.js' ? b.url : a.url;
        await page.reload({waitUntil: 'load'});
        const shown = await convert(page, gapsFile, 96, false);
        assert.deepEqual(
            [shown.failure, shown.message],
            [true, 'The converter could not be loaded: worker.js could not be loaded.']);
        const withoutWorker = {...buildA.hashes};
        delete withoutWorker['worker.js'];
        assert.deepEqual(await kept(page), {[buildA.cache]: withoutWorker});
        host.answer = () => a.url;
        await page.reload({waitUntil: 'load'});
        assert.deepEqual(await running(page), runs(buildA, 'A'));
        assert.deepEqual(await kept(page), keeps(buildA));
        await convertsRight(page);
        await page.close();
        host.close();
    });
});

const updating = {
    message: 'The site is being updated, and this page has files of two versions of it, which do ' +
        'not work together.',
    advice: 'Reload the page in a minute; if this stays, whoever keeps the site must copy all of ' +
        'its files there again.',
};

// A host whose deploy ends while a visit loads: A's files until the page has asked for offline.js,
// B's after, for its worker. Once, or at every visit, without a service worker to keep either.
function deployedUnderVisits(everyVisit) {
    let switched = false;
    return (name) => {
        if (name === 'service-worker.js')
            return {status: 404, type: 'text/plain', body: 'not found\n'};
        if (name === 'index.html' && everyVisit)
            switched = false;
        const from = switched ? b.url : a.url;
        switched ||= name === 'offline.js';
        return from;
    };
}

describe('a page whose worker is of another build', () => {
    // A first visit to a host halfway through a deploy, before any build is kept: B's files,
    // offline.js among them, but A's worker.js, which names its own build.
    test('on a first visit to a host half deployed, says so, and converts nothing', async () => {
        const host = await front((name) => {
            if (name === 'service-worker.js')
                return {status: 404, type: 'text/plain', body: 'not found\n'};
            return name === 'worker.js' ? a.url : b.url;
        });
        const page = await openPage(browser, host.url);
        await waitFor(
            page, 'the notice', () => !document.getElementById('site-updating').hidden,
            {timeout: 10000});
        assert.equal(
            await page.$eval('#site-updating', (notice) => notice.textContent),
            `${updating.message} ${updating.advice}`);
        assert.equal(await navigation(page), 'reload');
        const shown = await convert(page, gapsFile, 96, false);
        assert.deepEqual(
            [shown.result, shown.message, shown.status, shown.advice],
            [false, updating.message, null, updating.advice]);
        await page.close();
        host.close();
    });

    test('reloads once, and is then of one build', async () => {
        const host = await front(deployedUnderVisits(false));
        const page = await openPage(browser, host.url);
        await shows(page, 'BIX to WAV, B');
        assert.equal(await navigation(page), 'reload');
        assert.deepEqual(await running(page), runs(buildB, 'B'));
        await convertsRight(page);
        assert.equal(await page.$eval('#site-updating', (notice) => notice.hidden), true);
        await page.close();
        host.close();
    });

    test(
        'says that the site is being updated, when it stays mixed, and converts nothing',
        async () => {
            const host = await front(deployedUnderVisits(true));
            const page = await openPage(browser, host.url);
            const notice = () =>
                page.$eval('#site-updating', (notice) => notice.hidden ? null : notice.textContent);
            await waitFor(
                page, 'the notice', () => !document.getElementById('site-updating').hidden,
                {timeout: 10000});
            assert.equal(await notice(), `${updating.message} ${updating.advice}`);
            assert.equal(await navigation(page), 'reload');
            assert.equal(host.requests.filter((name) => name === 'index.html').length, 2);
            const shown = await convert(page, gapsFile, 96, false);
            assert.deepEqual([shown.result, shown.failure], [false, true]);
            assert.deepEqual(
                [shown.message, shown.status, shown.advice],
                [updating.message, null, updating.advice]);
            assert.equal(host.requests.filter((name) => name === 'index.html').length, 2);
            await page.close();
            host.close();
        });
});
