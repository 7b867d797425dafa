// SPDX-License-Identifier: ISC
// The page's conversion time against the Linux program's, for the same BIX file: the page
// from pressing Convert to the result shown (reading the file, starting the worker and the
// program, converting, keeping the WAV file), the program from its start to its end, writing
// into a folder on tmpfs. In pairs whose order alternates; figures only, never a verdict.
// Then the deck's: from Convert to the table of blocks shown against the same site without
// the listing (the conversion alone), in alternating pairs; and where "Stop after each block"
// pauses against the middle of the gap, over 20 stops in DEMO's gaps.
//   node bench/web_bench.mjs SITE BINARY BIX [PAIRS [DEMO]]
import {spawnSync} from 'node:child_process';
import {existsSync, mkdtempSync, rmSync} from 'node:fs';
import {join} from 'node:path';
import {performance} from 'node:perf_hooks';

import {closeBrowser, convert, launchBrowser, openPage, siteCopy, waitFor} from '../tests/web/browser.mjs';
import {serve} from '../tests/web/static_server.mjs';

const [site, binary, bix, pairCount = '15', demo = 'examples/demo.bix'] = process.argv.slice(2);
const folder = mkdtempSync(join(existsSync('/dev/shm') ? '/dev/shm' : '/tmp', 'zaz2ade-web-'));

function nativeSeconds() {
    const start = performance.now();
    const run = spawnSync(binary, [bix, join(folder, 'out.wav')]);
    if (run.status !== 0)
        throw new Error(`${binary} failed: ${run.stderr}`);
    return (performance.now() - start) / 1000;
}

// Until the result is shown, or with a deck until its table is.
async function pageSeconds(page, {table = false} = {}) {
    await page.bringToFront();
    const start = performance.now();
    const shown = await convert(page, bix, 96, false, {timeout: 120000});
    if (!shown.result)
        throw new Error(`the page failed: ${shown.message}`);
    if (table)
        await waitFor(page, 'the blocks', () => document.querySelector('#block-rows tr') !== null);
    return (performance.now() - start) / 1000;
}

// Offsets from the gap's middle, in milliseconds, of the pauses after blocks 1 to 9 of the
// demo, played from each block in turn until there are as many as asked for.
async function stopOffsets(page, count) {
    await page.bringToFront();
    await convert(page, demo, 96, false);
    return page.evaluate(async (count) => {
        const player = document.getElementById('player');
        player.muted = true;
        document.getElementById('stop-after-block').click();
        const rows = [...document.querySelectorAll('#block-rows tr')];
        const offsets = [];
        for (let i = 0; offsets.length < count; i = (i + 1) % (rows.length - 1)) {
            const paused =
                new Promise((resolve) => player.addEventListener('pause', resolve, {once: true}));
            rows[i].querySelector('button').click();
            await paused;
            offsets.push(player.currentTime);
        }
        return offsets;
    }, count);
}

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = sorted.length >> 1;
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const server = await serve(site);
const browser = await launchBrowser();
try {
    const page = await openPage(browser, server.url);
    nativeSeconds();
    await pageSeconds(page);
    const times = {page: [], native: []};
    for (let i = 0; i < Number(pairCount); ++i) {
        const pageFirst = i % 2 === 0;
        if (pageFirst)
            times.page.push(await pageSeconds(page));
        times.native.push(nativeSeconds());
        if (!pageFirst)
            times.page.push(await pageSeconds(page));
    }
    const ratios = times.page.map((time, i) => time / times.native[i]);
    console.log(
        `page in headless Chromium / Linux program, ${pairCount} pairs: median ratio ` +
        `${median(ratios).toFixed(2)} (page ${median(times.page).toFixed(3)} s, ` +
        `program ${median(times.native).toFixed(3)} s)`);

    const unlisted = await siteCopy(site, {'listing.js': null});
    const bare = await openPage(browser, unlisted.url);
    await pageSeconds(bare);
    const deck = {table: [], bare: []};
    for (let i = 0; i < Number(pairCount); ++i) {
        const order = i % 2 === 0 ? ['table', 'bare'] : ['bare', 'table'];
        for (const which of order) {
            deck[which].push(
                which === 'table' ? await pageSeconds(page, {table: true}) :
                                    await pageSeconds(bare));
        }
    }
    await bare.close();
    unlisted.close();
    const deckRatios = deck.table.map((time, i) => time / deck.bare[i]);
    console.log(
        `Convert to the table of blocks / to the result without a listing, ${pairCount} pairs: ` +
        `median ratio ${median(deckRatios).toFixed(3)} (table ${
            median(deck.table).toFixed(3)} s, ` +
        `without ${median(deck.bare).toFixed(3)} s)`);

    const listing =
        spawnSync(binary.replace(/zaz2ade$/, 'zaz2ade-blocks'), [demo], {encoding: 'utf8'});
    const blocks = listing.stdout.split('\n')
                       .filter((line) => line.startsWith('block\t'))
                       .map((line) => line.split('\t').map(Number));
    const middles = blocks.slice(0, -1).map(
        ([, , start, , samples], i) => (start + samples + blocks[i + 1][2]) / 2 / 44100);
    const stops = await stopOffsets(page, 20);
    const offsets = stops.map((time, i) => (time - middles[i % middles.length]) * 1000);
    const sorted = [...offsets].sort((a, b) => a - b);
    console.log(
        `"Stop after each block", 20 stops: from the gap's middle (±46.4 ms is its edge) ` +
        `median ${median(offsets).toFixed(1)} ms, from ${sorted[0].toFixed(1)} to ` +
        `${sorted.at(-1).toFixed(1)} ms`);
} finally {
    await closeBrowser(browser);
    server.server.close();
    rmSync(folder, {recursive: true, force: true});
}
