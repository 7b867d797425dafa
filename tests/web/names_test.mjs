// SPDX-License-Identifier: ISC
// File names as the page shows them: controls of bidirectional text as visible marks, never
// reordering the page; a saved WAV file's name without them; names that look like options as
// the person chose them; and a file of 2 GiB said to be too large where the browser cannot
// read it whole, and converted where it can.
//   node --test tests/web/names_test.mjs   with SITE, CASES and ZAZ2ADE set (make web-test)
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {copyFileSync, mkdtempSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';

import {closeBrowser, convert, download, launchBrowser, openPage} from './browser.mjs';
import {nativeWav} from './native.mjs';
import {serve} from './static_server.mjs';
import {after, before, test} from './timed_test.mjs';

const site = process.env.SITE;
const casesFolder = process.env.CASES;
const folder = mkdtempSync(join(tmpdir(), 'zaz2ade-names-'));

// A BIX file that declares no blocks: the program names it in its message.
const withoutBlocks = Buffer.from([0x42, 0x49, 0x58, 0x21, 0x01, 0x00]);

function file(name, bytes) {
    const path = join(folder, name);
    writeFileSync(path, bytes);
    return path;
}

let server;
let browser;
let page;

before(async () => {
    server = await serve(site);
    browser = await launchBrowser();
    page = await openPage(browser, server.url);
});

after(async () => {
    if (browser)
        await closeBrowser(browser);
    server?.server.close();
    rmSync(folder, {recursive: true, force: true});
});

test('a name that reverses itself is shown with its control marked, saved without', async () => {
    const path = join(folder, 'invoice\u202Egpj.bix');
    copyFileSync(join(casesFolder, 'gaps.bix'), path);
    const shown = await convert(page, path, 96, false);
    assert.deepEqual(
        [shown.heading, shown.link, shown.announcement],
        ['invoicegpj.wav', 'Download invoicegpj.wav', 'invoicegpj.wav is ready, 0:00 long.']);
    const saved = await download(page);
    assert.equal(saved.name, 'invoicegpj.wav');
    assert.ok(saved.bytes.equals(nativeWav(path)));
    const title = await page.evaluate(() => navigator.mediaSession.metadata?.title);
    assert.equal(title, 'invoice⟨U+202E⟩gpj.bix');
});

const controls = [
    ['\u061C', '061C'],
    ['\u200E', '200E'],
    ['\u200F', '200F'],
    ['\u202A', '202A'],
    ['\u202B', '202B'],
    ['\u202C', '202C'],
    ['\u202D', '202D'],
    ['\u202E', '202E'],
    ['\u2066', '2066'],
    ['\u2067', '2067'],
    ['\u2068', '2068'],
    ['\u2069', '2069'],
];

test('each control of bidirectional text is a visible mark in the program\'s message', async () => {
    for (const [control, code] of controls) {
        const shown = await convert(page, file(`tape${control}side.bix`, withoutBlocks), 96, false);
        assert.equal(shown.message, `tape⟨U+${code}⟩side.bix is empty`, code);
    }
});

test('names that look like options are told as chosen', async () => {
    for (const name of ['-V', '-x.bix', '--']) {
        const shown = await convert(page, file(name, withoutBlocks), 96, false);
        assert.deepEqual([shown.message, shown.status], [`${name} is empty`, '4'], name);
    }
});

// A file of 2 GiB, and whether the browser reads it whole, as the page asks it to: Chromium
// reads a file of up to 2 GiB less a byte at once, Firefox one of this size too.
let twoGiB = null;

async function fileOfTwoGiB() {
    if (twoGiB === null) {
        const path = join(folder, 'whole-side.bix');
        assert.equal(spawnSync('truncate', ['-s', '2G', path]).status, 0);
        await page.chooseFiles('#bix-file', path);
        const readsWhole = await page.evaluate(
            () => document.getElementById('bix-file')
                      .files[0]
                      .arrayBuffer()
                      .then(() => true, () => false));
        twoGiB = {path, readsWhole};
    }
    return twoGiB;
}

test(
    'a file of 2 GiB, which the browser cannot read whole, sends the person to the program',
    async (t) => {
        const {path, readsWhole} = await fileOfTwoGiB();
        if (readsWhole) {
            t.skip('this browser reads a file of 2 GiB whole');
            return;
        }
        const shown = await convert(page, path, 96, false, {timeout: 60000});
        assert.deepEqual([shown.failure, shown.message, shown.status, shown.advice], [
            true, 'The browser could not read whole-side.bix whole (2,147,483,648 bytes, 2.1 GB).',
            null,
            'A browser reads a file of up to about 2 GB at once, and some files not at all: ' +
                'convert this one with the command-line program, which reads a BIX file of any ' +
                'size.'
        ]);
    });

test(
    'a file of 2 GiB, which the browser reads whole, converts as the program converts it',
    async (t) => {
        const {path, readsWhole} = await fileOfTwoGiB();
        if (!readsWhole) {
            t.skip('no reading a file of 2 GiB whole in this browser');
            return;
        }
        const shown = await convert(page, path, 96, false, {timeout: 60000});
        assert.deepEqual([shown.result, shown.heading], [true, 'whole-side.wav'], shown.message);
        assert.ok((await download(page)).bytes.equals(nativeWav(path)), 'the WAV file differs');
    });
