// SPDX-License-Identifier: ISC
// The page in headless Chromium against the Linux program: the same arguments must give the
// same WAV file, byte for byte, or the same message and exit status; and the page used as a
// person uses it, with a mouse, the keyboard, a phone's fingers, and dragging a file onto it.
//   node --test tests/web/page_test.mjs   with SITE, CASES and ZAZ2ADE set (make web-test)
import assert from 'node:assert/strict';
import {copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {basename, dirname, join, resolve} from 'node:path';
import {pathToFileURL} from 'node:url';

import {audioDuration, closeBrowser, convert, download, launchBrowser, openPage, outcome, setLevel, siteCopy, textContrasts, waitFor, waitForOutcome} from './browser.mjs';
import {nativeWav, runNative} from './native.mjs';
import {serve} from './static_server.mjs';
import {after, before, beforeEach, describe, test} from './timed_test.mjs';

const site = process.env.SITE;
const casesFolder = process.env.CASES;
const {
    cases,
    failures,
    sample_rate: sampleRate,
    wav_header_bytes: wavHeaderBytes,
    // The player is given a stretch of the tape: a quarter of a second of silence, the tape from
    // the block played, then as much silence again.
    lead_in_samples: leadInSamples,
    lead_out_samples: leadOutSamples,
} = JSON.parse(readFileSync(join(casesFolder, 'cases.json'), 'utf8'));

function caseFile(name) {
    return join(casesFolder, name);
}

// The cases' lengths to the nearest second, written out: the demo's 191,192 samples are
// 4.335 s, and over-64-mib.bix's 159,234,400 samples are 1:00:10.757, which rounds up; every
// other case is under half a second.
const lengths = {
    'demo.bix': '0:04',
    'over-64-mib.bix': '1:00:11'
};

const siteVariant = (changes) => siteCopy(site, changes);

// The site with its worker run inside a test's own worker module, which changes what the
// worker does after it has loaded: the real worker, renamed, is evaluated first.
function siteWithWorker(patch) {
    return siteVariant({
        'worker.js': `import './program-worker.js';\n${patch}`,
        'program-worker.js': readFileSync(join(site, 'worker.js'), 'utf8'),
    });
}

// The site with a worker that meets what before sets up, as it starts: a module imported
// before the real worker is evaluated before it.
function siteWithWorkerStart(before) {
    return siteVariant({
        'worker.js': 'import \'./worker-start.js\';\nimport \'./program-worker.js\';\n',
        'worker-start.js': before,
        'program-worker.js': readFileSync(join(site, 'worker.js'), 'utf8'),
    });
}
// As a browser without the private storage is: where it has none, nothing changes.
// The worker's programs are compiled as it starts: each one compiled is told on the channel
// "compiled", and the count so far to whoever asks there.
const toldCompiled = `
const compile = WebAssembly.compile;
const channel = new BroadcastChannel('compiled');
let compiled = 0;
WebAssembly.compile = async (...args) => {
    const module = await compile(...args);
    channel.postMessage(++compiled);
    return module;
};
channel.onmessage = () => channel.postMessage(compiled);`;

const withoutPrivateStorage = 'delete self.StorageManager?.prototype.getDirectory;';

// The site whose program (zaz2ade.js, or zaz2ade-blocks.js) hands each fresh run to
// change(program) before it runs. The real program keeps its compiled code under the
// program's own name, which is what the worker fetches.
function siteWithProgram(change, script = 'zaz2ade.js') {
    return siteVariant({
        [script]: `import real from './real-${script}';
export default async (options) => {
    const program = await real(options);
    (${change})(program);
    return program;
};`,
        [`real-${script}`]: readFileSync(join(site, script), 'utf8'),
    });
}

// The names of the files in the origin's private storage: none where the browser has none.
function storedFiles(page) {
    return page.evaluate(async () => {
        const names = [];
        if (!navigator.storage?.getDirectory)
            return names;
        for await (const name of (await navigator.storage.getDirectory()).keys())
            names.push(name);
        return names.sort();
    });
}

const noPrivateStorage = 'no origin-private file system in this browser';

// Whether the browser has an origin-private file system.
function hasPrivateStorage(page) {
    return page.evaluate(() => typeof navigator.storage?.getDirectory === 'function');
}

// Each "go" on the channel "release" lets one request through, held or still to come: a
// conversion that lasts as long as the test needs, with no timing. The worker says "listening"
// there as it starts, and when asked, so that no "go" is sent before it listens.
const heldRequests = `
const realOnMessage = self.onmessage;
const channel = new BroadcastChannel('release');
const held = [];
let releases = 0;
const pass = () => {
    for (; releases > 0 && held.length > 0; --releases)
        realOnMessage(held.shift());
};
self.onmessage = (event) => {
    held.push(event);
    pass();
};
channel.onmessage = (event) => {
    if (event.data === 'go') {
        ++releases;
        pass();
    } else if (event.data === 'listening?') {
        channel.postMessage('listening');
    }
};
channel.postMessage('listening');`;

// A page on the site whose requests are held, converting the file: its conversion is under way
// until released.
async function heldConversion(file, inBrowser = browser) {
    const variant = await siteWithWorker(heldRequests);
    const held = await openPage(inBrowser, variant.url);
    await held.chooseFiles('#bix-file', caseFile(file));
    await held.click('#convert');
    await waitForBusy(held);
    const close = held.close;
    held.close = async () => {
        await close();
        variant.close();
    };
    return held;
}

// Lets one request through, held or still to come, once the worker listens.
function release(page) {
    return page.evaluate(async () => {
        const channel = new BroadcastChannel('release');
        const listening = new Promise((resolve) => {
            channel.onmessage = (event) => {
                if (event.data === 'listening')
                    resolve();
            };
        });
        channel.postMessage('listening?');
        await listening;
        channel.postMessage('go');
        channel.close();
    });
}

// Whether an object URL still gives a WAV file, asked as the page's own policy allows: by a
// player of its own.
function revoked(page, url) {
    return page.evaluate(
        (url) => new Promise((resolve) => {
            const probe = new Audio(url);
            probe.onloadedmetadata = () => resolve(false);
            probe.onerror = () => resolve(true);
        }),
        url);
}

// The failure as a person reads it: each paragraph that shows, apart. The innerText of the
// whole has the blank line between two paragraphs or not, as each engine lays them out.
function failureText(page) {
    return page.$eval(
        '#failure',
        (failure) => [...failure.querySelectorAll('p')]
                         .map((paragraph) => paragraph.innerText.trim())
                         .filter((text) => text !== '')
                         .join('\n\n'));
}

function waitForBusy(page) {
    return waitFor(
        page, 'a conversion under way',
        () => document.getElementById('conversion').getAttribute('aria-busy') === 'true');
}

// The page's form as a person sees it.
function formState(page) {
    return page.evaluate(() => ({
                             file: document.getElementById('bix-file').files[0]?.name ?? null,
                             level: document.getElementById('level').value,
                             invert: document.getElementById('invert').checked,
                         }));
}

// A real drag and drop of the given files, or of plain text when there are none, onto the
// page's heading, as Chromium's input pipeline delivers it. Resolves to whether the page was
// highlighted before the drop.
async function drag(page, files) {
    const box = await page.boundingBox('h1');
    const point = {x: box.x + 10, y: box.y + box.height / 2};
    const data = files.length === 0 ? {text: 'not a file'} : {files};
    await page.dragEnter(point, data);
    await page.dragOver(point, data);
    const highlighted = await page.evaluate(() => document.body.classList.contains('dragging'));
    await page.drop(point, data);
    return highlighted;
}

let server;
let browser;
let page;

// A page of the test's site that meets none of the settings that another page kept.
async function freshPage(viewport, inBrowser = browser) {
    const fresh = await openPage(inBrowser, server.url, viewport);
    await fresh.evaluate(() => localStorage.clear());
    await fresh.reload();
    return fresh;
}

before(async () => {
    server = await serve(site);
    browser = await launchBrowser();
    page = await freshPage();
});

// The shared page is in front again, where a person would have it.
beforeEach(() => page?.bringToFront());

after(async () => {
    if (browser)
        await closeBrowser(browser);
    server?.server.close();
});

// As written out: the length to the nearest second, 3,610.757 s giving 1:00:11, not 1:00:10.
const announcements = {
    'the demo': 'demo.wav is ready, 0:04 long.',
    'a WAV file over 64 MiB and an hour': 'over-64-mib.wav is ready, 1:00:11 long.',
};

describe('a conversion in the page is the Linux program\'s', () => {
    for (const {name, file, level, invert, download: wavName} of cases) {
        test(name, async () => {
            const expected = nativeWav(file.length === 2 ? `./${file}` : file, level, invert);
            const shown = await convert(page, caseFile(file), level, invert);
            assert.equal(shown.result, true, shown.message);
            assert.equal(shown.failure, false);
            assert.equal(await page.$eval('#download', (link) => link.download), wavName);
            const saved = await download(page);
            // Chromium takes the leading dots off a name, so that no download is hidden.
            assert.equal(saved.name, wavName.replace(/^\.+/, ''));
            assert.ok(saved.bytes.equals(expected), 'the downloaded WAV file differs');
            const samples = expected.length - wavHeaderBytes;
            const length = lengths[file] ?? '0:00';
            assert.deepEqual([shown.heading, shown.length, shown.samples, shown.size, shown.link], [
                wavName, length, `${samples.toLocaleString('en-US')} samples`,
                `${expected.length.toLocaleString('en-US')} bytes`, `Download ${wavName}`
            ]);
            assert.equal(shown.announcement, `${wavName} is ready, ${length} long.`);
            if (name in announcements)
                assert.equal(shown.announcement, announcements[name]);
            // With "Stop after each block" off, the stretch runs from the tape's start to its end.
            const duration = (leadInSamples + samples + leadOutSamples) / sampleRate;
            const played = await audioDuration(page);
            assert.ok(
                Math.abs(played - duration) < 1e-3, `the player's ${played} s, not ${duration} s`);
        });
    }
});

// What the page adds to the program's message and status, for a person.
const advice = {
    4: 'The file holds no blocks, so it is probably not a BIX file, or it is damaged.',
    11: 'The WAV file could not be written, probably for want of room in the browser: close ' +
        'other tabs and try again, or use the command-line program.',
    12: 'The file could not be read: choose it again, and if that fails too, copy it from ' +
        'where it came from once more.',
    13: 'The tape is longer than a WAV file can hold, about 27 hours at 44,100 Hz: the file is ' +
        'probably damaged.',
    memory: 'Close other tabs and try again, or use the command-line program, which converts ' +
        'files of any size.',
    storageFull: 'The browser\'s storage is full: it could not keep this WAV file of 8,364 ' +
        'bytes (9 kB). Make room (close other tabs, or clear the stored data of other sites) and ' +
        'try again, or use the command-line program, which writes the WAV file straight to disk.',
    stopped: 'Reload the page and try again; if it happens again, please report it, with the ' +
        'message above.',
    unavailable: 'The site is missing some of its files, or could not be reached: reload the ' +
        'page, and if that fails too, whoever keeps the site must copy all of its files there ' +
        'again.',
};

describe('failures, in the program\'s words and then in plain ones', () => {
    for (const {file, status} of failures) {
        test(`${file}: status ${status}`, async () => {
            const expected = runNative(basename(file), 96, false, dirname(caseFile(file)));
            assert.equal(expected.status, status);
            const shown = await convert(page, caseFile(file), 96, false);
            assert.deepEqual([shown.failure, shown.result], [true, false]);
            assert.equal(`${shown.message}\n`, expected.stderr);
            assert.equal(shown.status, String(status));
            assert.equal(shown.advice, advice[status]);
            assert.equal(
                await failureText(page),
                `The program said: ${shown.message}\n\n${advice[status]}\n\nExit status ${status}`);
            assert.equal(await page.evaluate(() => document.activeElement.id), 'failure');
        });
    }

    test('a WAV file given as the BIX file: play it as it is', async () => {
        const folder = mkdtempSync(join(tmpdir(), 'zaz2ade-wav-given-'));
        writeFileSync(join(folder, 'gaps.wav'), nativeWav('gaps.bix', 96, false));
        const expected = runNative('gaps.wav', 96, false, folder);
        assert.equal(expected.status, 4);
        const shown = await convert(page, join(folder, 'gaps.wav'), 96, false);
        rmSync(folder, {recursive: true});
        assert.deepEqual([shown.failure, shown.result], [true, false]);
        assert.equal(`${shown.message}\n`, expected.stderr);
        assert.equal(shown.message, 'gaps.wav is a WAV file, not a BIX file');
        assert.equal(
            await failureText(page),
            'The program said: gaps.wav is a WAV file, not a BIX file\n\n' +
                'This is a WAV file already: play it as it is.\n\nExit status 4');
    });

    // The browser cannot be made to fail these, so the program's file system or the browser's
    // storage is made to fail under it.
    const failBixReads = `(program) => {
        const main = program.callMain;
        program.callMain = (args) => {
            const {node} = program.FS.lookupPath(args.at(-2));
            node.stream_ops = {...node.stream_ops, read() { throw new program.FS.ErrnoError(29); }};
            return main(args);
        };
    }`;
    const failWavWrites = (error) => `(program) => {
        const register = program.FS.registerDevice;
        program.FS.registerDevice = (device, operations) => register(device, {
            ...operations,
            write() { throw ${error}; },
        });
    }`;
    const simulated = [
        {
            name: 'a read that fails: status 12',
            change: failBixReads,
            message: 'It\'s impossible to read gaps.bix',
            said: true,
            status: '12',
            advice: advice[12],
        },
        {
            name: 'a write that fails: status 11',
            change: failWavWrites('new program.FS.ErrnoError(29)'),
            message: 'It\'s impossible to write gaps.wav',
            said: true,
            status: '11',
            advice: advice[11],
        },
        {
            name: 'memory that runs out while converting',
            change: failWavWrites('new RangeError(\'Array buffer allocation failed\')'),
            message:
                'The browser has not enough memory for this conversion (Array buffer allocation failed).',
            said: false,
            status: null,
            advice: advice.memory,
        },
        {
            name: 'a program that breaks while it runs',
            change: `(program) => {
                program.callMain = () => { throw new Error('the program broke'); };
            }`,
            message: 'The converter stopped: the program broke',
            said: false,
            status: null,
            advice: advice.stopped,
        },
        {
            name: 'a WAV file that the private storage refuses: status 11',
            privateStorage: true,
            start: `const realWrite = FileSystemSyncAccessHandle.prototype.write;
                FileSystemSyncAccessHandle.prototype.write = function(buffer, options) {
                    if ((options?.at ?? 0) + buffer.byteLength > 1000)
                        throw new DOMException('over the quota', 'QuotaExceededError');
                    return realWrite.call(this, buffer, options);
                };`,
            message: 'It\'s impossible to write gaps.wav',
            said: true,
            status: '11',
            advice: advice.storageFull,
            stored: [],
        },
        {
            name: 'a WAV file that the browser cannot keep in memory',
            start: `${withoutPrivateStorage}
                Blob.prototype.arrayBuffer = () => Promise.reject(new Error('NotReadableError'));`,
            message: 'The browser could not keep the WAV file.',
            said: false,
            status: null,
            advice: advice.storageFull,
            stored: [],
        },
    ];
    for (const {name, privateStorage, ...simulation} of simulated) {
        test(name, async (t) => {
            if (privateStorage && !await hasPrivateStorage(page)) {
                t.skip(noPrivateStorage);
                return;
            }
            const {change, start, message, said, status, advice: sentence, stored} = simulation;
            const variant = await (start ? siteWithWorkerStart(start) : siteWithProgram(change));
            const faulty = await openPage(browser, variant.url);
            const shown = await convert(faulty, caseFile('gaps.bix'), 96, false);
            assert.deepEqual([shown.failure, shown.result], [true, false]);
            assert.deepEqual(
                [shown.message, shown.status, shown.advice], [message, status, sentence]);
            assert.equal(await failureText(faulty), [
                said ? `The program said: ${message}` : message, sentence,
                ...(status === null ? [] : [`Exit status ${status}`])
            ].join('\n\n'));
            // Nothing half-written is kept, nor offered.
            if (stored)
                assert.deepEqual(await storedFiles(faulty), stored);
            assert.equal(await faulty.$eval('#player', (player) => player.src), '');
            await faulty.close();
            variant.close();
        });
    }

    // The page starts a fresh worker for the next run, which fails the same way.
    test('a worker that throws, twice in a row', async () => {
        const variant =
            await siteWithWorker('self.onmessage = () => { throw new Error(\'broken\'); };');
        const broken = await openPage(browser, variant.url);
        for (let attempt = 0; attempt < 2; ++attempt) {
            const shown = await convert(broken, caseFile('gaps.bix'), 96, false);
            assert.deepEqual([shown.failure, shown.result], [true, false]);
            // What the worker threw, as the browser words it: Chromium alone says "Uncaught".
            assert.match(shown.message, /^The converter stopped: (Uncaught )?Error: broken$/);
            assert.deepEqual([shown.status, shown.advice], [null, advice.stopped]);
            assert.equal(await failureText(broken), `${shown.message}\n\n${advice.stopped}`);
        }
        await broken.close();
        variant.close();
    });

    test('a conversion after a failure shows the new result only', async () => {
        await convert(page, caseFile('game.bix'), 96, false);
        const shown = await convert(page, caseFile('gaps.bix'), 96, false);
        assert.deepEqual([shown.result, shown.failure], [true, false]);
        assert.equal((await download(page)).name, 'gaps.wav');
    });

    test('a failure after a conversion leaves no result to play or download', async () => {
        await convert(page, caseFile('gaps.bix'), 96, false);
        const shown = await convert(page, caseFile('game.bix'), 96, false);
        assert.deepEqual([shown.result, shown.failure], [false, true]);
        assert.equal(await page.$eval('#player', (player) => player.getAttribute('src')), null);
    });

    test('a file deleted after it was chosen', async () => {
        const folder = mkdtempSync(join(tmpdir(), 'zaz2ade-chosen-'));
        const chosen = join(folder, 'gone.bix');
        copyFileSync(caseFile('gaps.bix'), chosen);
        await page.chooseFiles('#bix-file', chosen);
        rmSync(folder, {recursive: true});
        await page.click('#convert');
        await waitForOutcome(page);
        const shown = await outcome(page);
        assert.deepEqual([shown.failure, shown.result], [true, false]);
        assert.deepEqual([shown.message, shown.status, shown.advice], [
            'gone.bix could not be read.', null,
            'It may have been moved, changed or deleted since it was chosen: choose it again.'
        ]);
    });

    // Each time: a fresh worker is started for the conversion, and fails the same way.
    for (const missing of ['worker.js', 'zaz2ade.js', 'zaz2ade.wasm']) {
        test(`a site without ${missing}, twice in a row`, async () => {
            const variant = await siteVariant({[missing]: null});
            const broken = await openPage(browser, variant.url);
            const detail = missing === 'zaz2ade.wasm' ?
                `${missing} could not be loaded (HTTP 404)` :
                `${missing} could not be loaded`;
            for (let attempt = 0; attempt < 2; ++attempt) {
                const shown = await convert(broken, caseFile('gaps.bix'), 96, false);
                assert.deepEqual([shown.failure, shown.result], [true, false]);
                assert.deepEqual(
                    [shown.message, shown.status, shown.advice],
                    [`The converter could not be loaded: ${detail}.`, null, advice.unavailable]);
            }
            await broken.close();
            variant.close();
        });
    }

    // A browser runs no module from disk: the page says so, and offers nothing to press.
    test('opened from disk, it says that it must be served, and how', async () => {
        const fromDisk =
            await openPage(browser, pathToFileURL(join(resolve(site), 'index.html')).href);
        await waitFor(fromDisk, 'the notice', () => !document.getElementById('served-only').hidden);
        assert.equal(
            await fromDisk.$eval('#served-only', (notice) => notice.textContent),
            'This page must be served by a web server: a browser does not run its converter ' +
                'from a page opened from disk. Serve the folder that holds it, with ' +
                'python3 -m http.server 8000 --bind 127.0.0.1 in that folder for one, and open ' +
                'http://127.0.0.1:8000/, or copy the folder to any static web host.');
        assert.deepEqual(
            await fromDisk.$$eval(
                'input, button',
                (controls) => controls.filter((control) => control.checkVisibility())
                                  .filter((control) => !control.matches(':disabled'))
                                  .map((control) => control.id)),
            []);
        await fromDisk.close();
    });
});

describe('where the page keeps the WAV file', () => {
    test('in memory, where the browser has no private storage, the same bytes', async () => {
        const variant = await siteWithWorkerStart(withoutPrivateStorage);
        // A page for each file: a browser frees the blobs of a page only when it closes.
        for (const {file, level, invert} of cases) {
            const memory = await openPage(browser, variant.url);
            const shown = await convert(memory, caseFile(file), level, invert);
            assert.equal(shown.result, true, `${file}: ${shown.message}`);
            const saved = await download(memory);
            assert.ok(
                saved.bytes.equals(
                    nativeWav(file.length === 2 ? `./${file}` : file, level, invert)),
                `${file}: the downloaded WAV file differs`);
            assert.deepEqual(await storedFiles(memory), []);
            await memory.close();
        }
        variant.close();
    });

    test('ten conversions in one page leave one file in the private storage', async (t) => {
        if (!await hasPrivateStorage(page)) {
            t.skip(noPrivateStorage);
            return;
        }
        const own = await siteVariant({});
        const tenTimes = await openPage(browser, own.url);
        let last;
        for (let i = 0; i < 10; ++i) {
            last = i % 2 === 0 ? 'demo.bix' : 'gaps.bix';
            assert.equal((await convert(tenTimes, caseFile(last), 96, false)).result, true);
        }
        const stored = await storedFiles(tenTimes);
        assert.equal(stored.length, 1, stored.join(', '));
        const size = await tenTimes.evaluate(async (name) => {
            const folder = await navigator.storage.getDirectory();
            return (await (await folder.getFileHandle(name)).getFile()).size;
        }, stored[0]);
        assert.equal(size, nativeWav(last, 96, false).length);
        await tenTimes.close();
        own.close();
    });

    test('a page that starts removes the files of closed pages, not of open ones', async (t) => {
        if (!await hasPrivateStorage(page)) {
            t.skip(noPrivateStorage);
            return;
        }
        const own = await siteVariant({});
        const first = await openPage(browser, own.url);
        assert.equal((await convert(first, caseFile('gaps.bix'), 96, false)).result, true);
        const [firstFile] = await storedFiles(first);
        const second = await openPage(browser, own.url);
        assert.equal((await convert(second, caseFile('gaps.bix'), 96, false)).result, true);
        const secondFile = (await storedFiles(second)).find((name) => name !== firstFile);
        assert.ok(secondFile);
        await first.close();
        const third = await openPage(browser, own.url);
        await waitFor(third, 'the closed page\'s file removed', async (gone) => {
            const names = [];
            for await (const name of (await navigator.storage.getDirectory()).keys())
                names.push(name);
            return !names.includes(gone);
        }, {arg: firstFile, polling: 100});
        assert.deepEqual(await storedFiles(third), [secondFile]);
        await second.close();
        await third.close();
        own.close();
    });
});

describe('the level the field holds is the level converted at', () => {
    for (const [typed, level] of [['4e1', 40], ['9.6e1', 96], ['1.27e2', 127], ['1e2', 100]]) {
        test(`"${typed}" converts at ${level}`, async () => {
            const shown = await convert(page, caseFile('gaps.bix'), typed, false);
            assert.equal(shown.result, true, shown.message);
            assert.ok((await download(page)).bytes.equals(nativeWav('gaps.bix', level, false)));
        });
    }

    for (const typed of ['200', '96.5', '3', '']) {
        test(`"${typed}" converts nothing, with the field's own message`, async () => {
            await convert(page, caseFile('gaps.bix'), 96, false);
            await setLevel(page, typed);
            await page.click('#convert');
            const state = await page.evaluate(() => {
                const level = document.getElementById('level');
                return {
                    invalid: level.matches(':invalid'),
                    message: level.validationMessage !== '',
                    shown: !document.getElementById('result').hidden ||
                        !document.getElementById('failure').hidden,
                    busy: document.getElementById('conversion').getAttribute('aria-busy'),
                    player: document.getElementById('player').getAttribute('src'),
                };
            });
            assert.deepEqual(
                state, {invalid: true, message: true, shown: false, busy: 'false', player: null});
        });
    }
});

describe('the page', () => {
    test('loads nothing from elsewhere and breaks no rule of its policy', async () => {
        assert.deepEqual(await page.problems(), []);
    });

    // Loaded: its worker has compiled both of its programs, the converter and the lister,
    // which may be well after the page's own load.
    test('converts with its server gone, once it has loaded', async () => {
        const variant = await siteWithWorkerStart(toldCompiled);
        const offline = await openPage(browser, variant.url);
        await offline.evaluate(() => {
            window.programsCompiled = 0;
            window.compiledChannel = new BroadcastChannel('compiled');
            window.compiledChannel.onmessage = (event) => {
                window.programsCompiled = Math.max(window.programsCompiled, event.data);
            };
            window.compiledChannel.postMessage('how many');
        });
        await waitFor(
            offline, 'both programs compiled', () => window.programsCompiled === 2,
            {polling: 'raf'});
        variant.close();
        for (const file of ['gaps.bix', 'demo.bix']) {
            const shown = await convert(offline, caseFile(file), 96, false);
            assert.equal(shown.result, true, shown.message);
        }
        await offline.close();
    });

    test(
        'served over plain http to another device, where it is no secure context, converts',
        async (t) => {
            const far = await launchBrowser({hostName: 'zaz2ade.test'});
            t.after(() => closeBrowser(far));
            if (far.hostName === undefined)
                return t.skip('this browser cannot be given another name for this machine');
            const own = await serve(site);
            t.after(() => own.server.close());
            const page = await openPage(far, own.url.replace('127.0.0.1', far.hostName));
            assert.equal(await page.evaluate(() => isSecureContext), false);
            const shown = await convert(page, caseFile('gaps.bix'), 96, false);
            assert.equal(shown.result, true, shown.message);
            assert.ok((await download(page)).bytes.equals(nativeWav('gaps.bix', 96, false)));
            assert.deepEqual(await page.problems(), []);
        });

    test('shows that it is busy while it converts, in words too', async () => {
        const held = await heldConversion('gaps.bix');
        const busy = () => held.evaluate(
            () => ({
                disabled: ['bix-file', 'level', 'invert', 'convert', 'defaults'].filter(
                    (id) => document.getElementById(id).matches(':disabled')),
                cancel: document.getElementById('cancel').checkVisibility(),
                progress: !document.getElementById('progress').hidden,
                words: document.getElementById('announcement').textContent,
            }));
        assert.deepEqual(await busy(), {
            disabled: ['bix-file', 'level', 'invert', 'convert', 'defaults'],
            cancel: true,
            progress: true,
            words: 'Converting gaps.bix…',
        });
        await release(held);
        await waitForOutcome(held);
        assert.deepEqual(await busy(), {
            disabled: [],
            cancel: false,
            progress: false,
            words: 'gaps.wav is ready, 0:00 long.',
        });
        await held.close();
    });

    test('keeps the form as the conversion under way was given it', async () => {
        const held = await heldConversion('gaps.bix');
        await held.click('#invert');
        await held.click('#level');
        await held.type('5');
        await held.evaluate(() => {
            window.dropEffects = [];
            window.addEventListener('dragover', (event) => {
                window.dropEffects.push(event.dataTransfer.dropEffect);
            });
        });
        assert.equal(await drag(held, [caseFile('demo.bix')]), false, 'highlighted while busy');
        // "No drop" is what the pointer shows.
        assert.deepEqual(await held.evaluate(() => [...new Set(window.dropEffects)]), ['none']);
        assert.deepEqual(await formState(held), {file: 'gaps.bix', level: '96', invert: false});
        await release(held);
        await waitForOutcome(held);
        const saved = await download(held);
        assert.equal(saved.name, 'gaps.wav');
        assert.ok(saved.bytes.equals(nativeWav('gaps.bix', 96, false)));
        await held.close();
    });

    test('drops the answer of a conversion whose file was changed under it', async () => {
        const held = await heldConversion('gaps.bix');
        // Not as a person can, with the input disabled: as a script can.
        await held.chooseFiles('#bix-file', caseFile('demo.bix'));
        await waitFor(
            held, 'the conversion abandoned',
            () => document.getElementById('conversion').getAttribute('aria-busy') === 'false');
        await held.click('#convert');
        await waitForBusy(held);
        await release(held);
        await release(held);
        await waitForOutcome(held);
        assert.deepEqual(await formState(held), {file: 'demo.bix', level: '96', invert: false});
        const saved = await download(held);
        assert.equal(saved.name, 'demo.wav');
        assert.ok(saved.bytes.equals(nativeWav('demo.bix', 96, false)));
        await held.close();
    });

    // The worker never answers the run for that file, and every run after it would wait
    // behind it: only a fresh worker takes the next one.
    test('cancels a conversion, and converts the next file at once', async () => {
        const variant = await siteWithWorker(`
const realOnMessage = self.onmessage;
let stuck = false;
self.onmessage = (event) => {
    stuck ||= event.data.name === 'never-answered.bix';
    if (!stuck)
        realOnMessage(event);
};`);
        const folder = mkdtempSync(join(tmpdir(), 'zaz2ade-cancel-'));
        copyFileSync(caseFile('gaps.bix'), join(folder, 'never-answered.bix'));
        const cancelled = await openPage(browser, variant.url);
        await cancelled.chooseFiles('#bix-file', join(folder, 'never-answered.bix'));
        await cancelled.click('#convert');
        await waitForBusy(cancelled);
        await cancelled.click('#cancel');
        const idle = await cancelled.evaluate(
            () => ({
                busy: document.getElementById('conversion').getAttribute('aria-busy'),
                shown: ['cancel', 'progress', 'result', 'failure'].filter(
                    (id) => !document.getElementById(id).hidden),
                words: document.getElementById('announcement').textContent,
                enabled: !document.getElementById('settings').disabled,
                focus: document.activeElement.id,
            }));
        assert.deepEqual(
            idle, {busy: 'false', shown: [], words: '', enabled: true, focus: 'bix-file'});
        const shown = await convert(cancelled, caseFile('gaps.bix'), 96, false, {timeout: 5000});
        assert.deepEqual([shown.result, shown.failure], [true, false]);
        assert.ok((await download(cancelled)).bytes.equals(nativeWav('gaps.bix', 96, false)));
        await cancelled.close();
        variant.close();
        rmSync(folder, {recursive: true});
    });

    // The listing fails for that file alone; the conversion does not.
    test('a file whose blocks cannot be listed, then one whose blocks can', async () => {
        const variant = await siteWithProgram(
            `(program) => {
            const main = program.callMain;
            program.callMain = (args) => {
                if (args.at(-1) === 'unlisted.bix')
                    throw new Error('no listing for this one');
                return main(args);
            };
        }`,
            'zaz2ade-blocks.js');
        const folder = mkdtempSync(join(tmpdir(), 'zaz2ade-unlisted-'));
        copyFileSync(caseFile('gaps.bix'), join(folder, 'unlisted.bix'));
        const both = await openPage(browser, variant.url);
        const deck = () =>
            both.evaluate(() => ({
                              unlisted: document.getElementById('unlisted').checkVisibility() &&
                                  document.getElementById('unlisted').textContent,
                              controls: document.getElementById('deck-controls').checkVisibility(),
                              rows: [...document.querySelectorAll('#block-rows th')]
                                        .filter((header) => header.checkVisibility())
                                        .map((header) => header.textContent),
                          }));
        const expected = nativeWav('gaps.bix', 96, false);
        let shown = await convert(both, join(folder, 'unlisted.bix'), 96, false);
        assert.equal(shown.result, true, shown.message);
        assert.deepEqual([shown.samples, shown.size], [
            `${(expected.length - wavHeaderBytes).toLocaleString('en-US')} samples`,
            `${expected.length.toLocaleString('en-US')} bytes`
        ]);
        assert.ok((await download(both)).bytes.equals(expected));
        assert.deepEqual(await deck(), {
            unlisted: 'The blocks could not be listed: no listing for this one.',
            controls: false,
            rows: [],
        });
        shown = await convert(both, caseFile('gaps.bix'), 96, false);
        assert.equal(shown.result, true, shown.message);
        assert.deepEqual(await deck(), {unlisted: false, controls: true, rows: ['1', '2', '3']});
        await both.close();
        variant.close();
        rmSync(folder, {recursive: true});
    });

    test('a new conversion stops the old sound and takes its file away', async () => {
        const held = await heldConversion('demo.bix');
        await release(held);
        await waitForOutcome(held);
        const oldUrl = await held.$eval('#download', (link) => link.href);
        await held.$eval('#player', (player) => player.play());
        await held.click('#convert');
        await waitForBusy(held);
        const during = await held.evaluate(() => {
            const player = document.getElementById('player');
            return {
                result: !document.getElementById('result').hidden,
                paused: player.paused,
                src: player.getAttribute('src'),
            };
        });
        assert.deepEqual(during, {result: false, paused: true, src: null});
        assert.equal(await revoked(held, oldUrl), true);
        await release(held);
        await waitForOutcome(held);
        assert.notEqual(await held.$eval('#download', (link) => link.href), oldUrl);
        await held.close();
    });

    test('another file chosen takes the old result away', async () => {
        await convert(page, caseFile('gaps.bix'), 96, false);
        const oldUrl = await page.$eval('#download', (link) => link.href);
        await page.chooseFiles('#bix-file', caseFile('demo.bix'));
        assert.equal(await page.$eval('#result', (result) => result.hidden), true);
        assert.equal(await revoked(page, oldUrl), true);
    });

    test('takes a file dragged and dropped onto it as the chosen one', async () => {
        const fresh = await freshPage();
        await fresh.evaluate(() => {
            window.dragoverCancelled = null;
            window.addEventListener('dragover', (event) => {
                window.dragoverCancelled = event.defaultPrevented;
            });
        });
        assert.equal(await drag(fresh, [caseFile('gaps.bix')]), true, 'not highlighted');
        const dropped =
            await fresh.evaluate(() => ({
                                     cancelled: window.dragoverCancelled,
                                     highlighted: document.body.classList.contains('dragging'),
                                     file: document.getElementById('bix-file').files[0]?.name,
                                     focus: document.activeElement.id,
                                 }));
        assert.deepEqual(
            dropped, {cancelled: true, highlighted: false, file: 'gaps.bix', focus: 'bix-file'});
        await fresh.click('#convert');
        await waitForOutcome(fresh);
        const saved = await download(fresh);
        assert.equal(saved.name, 'gaps.wav');
        assert.ok(saved.bytes.equals(nativeWav('gaps.bix', 96, false)));
        await fresh.close();
    });

    test('ignores a drop without files', async () => {
        const fresh = await freshPage();
        await fresh.chooseFiles('#bix-file', caseFile('gaps.bix'));
        assert.equal(await drag(fresh, []), false, 'highlighted for text');
        assert.deepEqual(await formState(fresh), {file: 'gaps.bix', level: '96', invert: false});
        await fresh.close();
    });

    test('takes the highlight away when a drag leaves the page', async () => {
        const box = await page.$eval('h1', (heading) => {
            const {x, y, height} = heading.getBoundingClientRect();
            return {x, y, height};
        });
        const data = {files: [caseFile('gaps.bix')]};
        await page.dragEnter({x: box.x + 10, y: box.y + box.height / 2}, data);
        await page.dragOver({x: box.x + 10, y: box.y + box.height / 2}, data);
        const dragging = () => page.evaluate(() => document.body.classList.contains('dragging'));
        assert.equal(await dragging(), true);
        await page.dragOver({x: -5, y: -5}, data);
        await waitFor(
            page, 'the highlight gone', () => !document.body.classList.contains('dragging'));
    });

    test('lets text be dropped into the level field', async () => {
        const fresh = await freshPage();
        await fresh.chooseFiles('#bix-file', caseFile('gaps.bix'));
        await setLevel(fresh, '');
        const box = await fresh.boundingBox('#level');
        const point = {x: box.x + 5, y: box.y + box.height / 2};
        const data = {text: '40'};
        await fresh.dragEnter(point, data);
        await fresh.dragOver(point, data);
        await fresh.drop(point, data);
        assert.deepEqual(await formState(fresh), {file: 'gaps.bix', level: '40', invert: false});
        await fresh.click('#convert');
        await waitForOutcome(fresh);
        assert.ok((await download(fresh)).bytes.equals(nativeWav('gaps.bix', 40, false)));
        await fresh.close();
    });

    test('converts, plays and downloads from the keyboard alone, and says when done', async () => {
        const fresh = await freshPage();
        const focusOrder = [];
        const tab = async () => {
            await fresh.press('Tab');
            focusOrder.push(await fresh.evaluate(() => document.activeElement.id));
        };
        await tab();
        assert.equal(focusOrder[0], 'bix-file');
        await fresh.chooseFilesThrough(() => fresh.press(' '), caseFile('demo.bix'));
        await tab();
        await fresh.press('ArrowUp');  // 97
        await tab();
        await fresh.press(' ');
        await tab();
        await fresh.press('Enter');
        await waitForOutcome(fresh);
        const done = await fresh.evaluate(() => {
            const status = document.getElementById('announcement');
            return {
                focus: document.activeElement.id,
                live: status.getAttribute('role'),
                words: status.textContent,
            };
        });
        assert.deepEqual(
            done,
            {focus: 'result-heading', live: 'status', words: 'demo.wav is ready, 0:04 long.'});
        // The player's own controls come next, its play button among them where the engine
        // puts it: Space on each as Tab reaches it, until one plays. Space plays once the
        // player has its tape.
        await tab();
        await waitFor(
            fresh, 'the player with its tape',
            () => document.getElementById('player').readyState >= HTMLMediaElement.HAVE_METADATA,
            {polling: 'raf'});
        // An engine's controls may start the player in a task after the key's own: the
        // answer waits for the frames that follow the key.
        const playing = () => fresh.evaluate(
            () => new Promise(
                (resolve) => requestAnimationFrame(
                    () => requestAnimationFrame(
                        () => resolve(!document.getElementById('player').paused)))));
        for (;;) {
            await fresh.press(' ');
            if (await playing())
                break;
            await tab();
            if (focusOrder.at(-1) !== 'player')
                break;
        }
        await waitFor(fresh, 'the player playing', () => !document.getElementById('player').paused);
        // Space again pauses it, well before the tape's end, where the player takes the next
        // stretch and an engine may drop the focus from its controls as it does.
        await fresh.press(' ');
        await waitFor(
            fresh, 'the player paused', () => document.getElementById('player').paused,
            {polling: 'raf'});
        for (let i = 0; i < 10 && focusOrder.at(-1) !== 'download'; ++i)
            await tab();
        // WebKitGTK's controls at times hold a stop of their own past the player, where the
        // document has the focus on none of its elements: the page's order is the rest.
        assert.deepEqual(
            [...new Set(focusOrder.filter((id, i) => id !== '' || focusOrder[i - 1] !== 'player'))],
            ['bix-file', 'level', 'invert', 'convert', 'player', 'download']);
        const saved = await download(fresh, () => fresh.press('Enter'));
        assert.equal(saved.name, 'demo.wav');
        assert.ok(saved.bytes.equals(nativeWav('demo.bix', 97, true)));
        await fresh.close();
    });

    const phoneScreen = {width: 360, height: 740, isMobile: true, hasTouch: true};

    test('fits a phone\'s screen and its fingers, every control labelled', async (t) => {
        const phone = await freshPage(phoneScreen);
        const fits = () =>
            phone.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
        assert.equal(await fits(), true);
        // A hint to drop a file only where a mouse can drag one. A browser that gives the page
        // a mouse in place of a touch screen sizes its player's own controls for the mouse:
        // they are held to a finger's size everywhere else.
        const [width, mouse] = await phone.evaluate(
            () => [innerWidth, matchMedia('(hover: hover) and (pointer: fine)').matches]);
        if (mouse)
            t.diagnostic(`this browser gives the page a mouse, not a touch screen, at ${width} px`);
        const fingerTargets = ['#bix-file', '#level', '#invert-label', '#convert', '#download'];
        if (!mouse)
            fingerTargets.push('#player');
        assert.equal(await phone.$eval('#drop-hint', (hint) => hint.checkVisibility()), mouse);
        await phone.chooseFilesThrough(() => phone.tap('#bix-file'), caseFile('demo.bix'));
        await phone.tap('#invert-label');
        await phone.tap('#convert');
        await waitForOutcome(phone);
        assert.equal(await fits(), true);
        const small = await phone.$$eval(
            fingerTargets.join(', '),
            (targets) => targets.map((target) => [target.id, target.getBoundingClientRect()])
                             .filter(([, box]) => box.width < 44 || box.height < 44)
                             .map(([id, box]) => `${id} ${box.width}x${box.height}`));
        assert.deepEqual(small, []);
        const unlabelled = await phone.$$eval(
            'input, button',
            (controls) =>
                controls
                    .filter(
                        (control) => control.checkVisibility() && control.labels?.length === 0 &&
                            control.textContent.trim() === '')
                    .map((control) => control.id));
        assert.deepEqual(unlabelled, []);
        const saved = await download(phone, () => phone.tap('#download'));
        assert.ok(saved.bytes.equals(nativeWav('demo.bix', 96, true)));
        await phone.close();
    });

    test('reads well in dark mode', async () => {
        const night = await launchBrowser({colorScheme: 'dark'});
        try {
            const dark = await freshPage(phoneScreen, night);
            await convert(dark, caseFile('game.bix'), 96, false);
            const contrasts = await textContrasts(dark, 'h1, p, label, a, span');
            assert.ok(contrasts.length > 5);
            assert.deepEqual(contrasts.filter(([, contrast]) => contrast < 4.5), []);
        } finally {
            await closeBrowser(night);
        }
    });

    test('moves nothing with reduced motion, and says it is busy in words', async () => {
        const still = await launchBrowser({reducedMotion: true});
        try {
            const held = await heldConversion('gaps.bix', still);
            const busy = await held.evaluate(
                () => ({
                    progress: document.getElementById('progress').checkVisibility(),
                    animations: document.getAnimations().length,
                    words: document.getElementById('announcement').checkVisibility() &&
                        document.getElementById('announcement').textContent,
                }));
            assert.deepEqual(busy, {progress: false, animations: 0, words: 'Converting gaps.bix…'});
            await release(held);
            await waitForOutcome(held);
            await held.close();
        } finally {
            await closeBrowser(still);
        }
    });
});
