// SPDX-License-Identifier: ISC
// The page's conversion time against the Linux program's, for the same BIX file: the page
// from pressing Convert to the result shown, timed in the page (reading the file, starting the
// worker and the programs, listing and converting, keeping the WAV file), the program from its
// start to its end, writing into a folder on tmpfs. In pairs whose order alternates, once with the
// WAV file in the origin's private storage and once, as a browser without it does, in memory. Then
// the browser's memory: how much Chromium's processes grow while the page converts, and what they
// still hold after ten conversions. And the deck's: from Convert to the table of blocks shown,
// against the result shown; from a click on Play to the player playing, for a block in the
// middle of the tape, over 50 plays; and a tape of 32,766 blocks: the longest task of the
// page's thread, its elements and the browser's memory. And zips listed in place: from the drop
// of a zip of 500 small tapes, of one that holds a 20 MB tape, and of one of 200,000 empty
// tapes, to the list of tapes shown, with the browser's memory; and in the longest list, from
// a click on a tape to the next frame. Figures only, never a verdict.
//   node bench/web_bench.mjs SITE BINARY BIX [PAIRS]
import {spawnSync} from 'node:child_process';
import {copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {performance} from 'node:perf_hooks';

import {closeBrowser, convert, launchBrowser, openPage, outcome, setLevel, waitFor, waitForOutcome} from '../tests/web/browser.mjs';
import {serve} from '../tests/web/static_server.mjs';

const [site, binary, bix, pairCount = '15'] = process.argv.slice(2);
const folder = mkdtempSync(join(existsSync('/dev/shm') ? '/dev/shm' : '/tmp', 'zaz2ade-web-'));

function nativeSeconds() {
    const start = performance.now();
    const run = spawnSync(binary, [bix, join(folder, 'out.wav')]);
    if (run.status !== 0)
        throw new Error(`${binary} failed: ${run.stderr}`);
    return (performance.now() - start) / 1000;
}

// From the click on Convert to the result shown, the file already chosen as a person would,
// and to the table of its blocks: timed in the page, from the click's event to the frame that
// draws each, so that the driver's own round trips are not counted.
const tableSeconds = [];

async function pageSeconds(page) {
    await page.chooseFiles('#bix-file', bix);
    await setLevel(page, '96');
    const timed = page.evaluate(
        () => new Promise((resolve) => {
            let start;
            const seconds = {};
            document.getElementById('convert').addEventListener('click', () => {
                start = performance.now();
            }, {once: true, capture: true});
            // Shown once the frame that draws the change has gone out.
            const painted = (what) => requestAnimationFrame(
                () => setTimeout(() => {
                    seconds[what] = (performance.now() - start) / 1000;
                    if (seconds.result !== undefined && seconds.table !== undefined)
                        resolve(seconds);
                }));
            const observer = new MutationObserver(() => {
                if (start === undefined)
                    return;
                const ended =
                    document.getElementById('conversion').getAttribute('aria-busy') !== 'true';
                if (ended && !('result' in seconds) &&
                    (!document.getElementById('result').hidden ||
                     !document.getElementById('failure').hidden)) {
                    seconds.result = undefined;
                    painted('result');
                }
                if ('result' in seconds && document.querySelector('#block-rows tr[data-index]')) {
                    observer.disconnect();
                    painted('table');
                }
            });
            observer.observe(document.body, {subtree: true, childList: true, attributes: true});
        }));
    await page.click('#convert');
    await waitForOutcome(page, 120000);
    const shown = await outcome(page);
    if (!shown.result)
        throw new Error(`the page failed: ${shown.message}`);
    const seconds = await timed;
    tableSeconds.push(seconds.table);
    return seconds.result;
}

// From a click on "Play from block N" to the player's `playing`, for blocks in the middle of
// the tape, each play a stretch of its own: with "Stop after each block", the block alone;
// without, the half of the tape from there to its end, which a stretch that copied would
// show in the memory. And the browser's memory before and after the plays. The row is
// scrolled into the table's box first, as a person scrolls to it.
async function playFigures(browser, page, count, stop) {
    const before = browserResident(browser);
    const seconds = await page.evaluate(async (count, stop) => {
        const player = document.getElementById('player');
        player.muted = true;
        if (document.getElementById('stop-after-block').checked !== stop)
            document.getElementById('stop-after-block').click();
        const box = document.getElementById('blocks-scroll');
        const rows = Number(document.getElementById('blocks').getAttribute('aria-rowcount')) - 1;
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
        const times = [];
        for (let i = 0; i < count; ++i) {
            const number = Math.floor(rows / 2) + (i % 5);
            box.scrollTop = (box.scrollHeight * (number - 1)) / rows;
            await frame();
            await frame();
            const button = [...box.querySelectorAll('button')].find(
                (candidate) => candidate.textContent === `Play from block ${number}`);
            const playing =
                new Promise((resolve) => player.addEventListener('playing', resolve, {once: true}));
            const start = performance.now();
            button.click();
            await playing;
            times.push((performance.now() - start) / 1000);
            player.pause();
        }
        return times;
    }, count, stop);
    const after = browserResident(browser);
    console.log(
        `Play from a block in the middle of the tape to playing, ${
            stop ? 'the block alone' : 'to the tape\'s end'}, ${count} plays: median ` +
        `${(median(seconds) * 1000).toFixed(1)} ms, from ${
            (Math.min(...seconds) * 1000).toFixed(1)} to ${
            (Math.max(...seconds) * 1000).toFixed(1)} ms; the browser's memory ${
            mib(after - before)} more after them than before`);
}

// A tape of many short blocks: the longest task of the page's main thread from Convert to the
// deck drawn, the page's elements, and the browser's memory over five conversions.
async function manyBlocks(url) {
    const many = join(folder, 'many.bix');
    const made = spawnSync('python3', [
        '-c', `
import sys
sys.path.insert(0, 'tests')
import bix_format
open(sys.argv[1], 'wb').write(bix_format.encode_blocks([(100, b'\\x55')] * 32766))`,
        many
    ]);
    if (made.status !== 0)
        throw new Error(`the tape of many blocks was not made: ${made.stderr}`);
    // The page's own heap, collected, is what the deck holds of the listing.
    const browser = await launchBrowser({measured: true});
    try {
        const page = await openPage(browser, url);
        await page.evaluate(() => {
            window.longestTask = 0;
            new PerformanceObserver((list) => {
                for (const entry of list.getEntries())
                    window.longestTask = Math.max(window.longestTask, entry.duration);
            }).observe({type: 'longtask', buffered: true});
        });
        const start = browserResident(browser);
        const growths = [];
        for (let i = 0; i < 5; ++i) {
            const before = browserResident(browser);
            await page.evaluate(() => {
                window.longestTask = 0;
            });
            const shown = await convert(page, many, 96, false, {timeout: 120000});
            if (!shown.result)
                throw new Error(`the page failed: ${shown.message}`);
            await waitFor(
                page, 'the blocks', () => document.querySelector('#block-rows tr[data-index]'));
            growths.push(browserResident(browser) - before);
        }
        const {task, nodes, heap} = await page.evaluate(() => {
            gc();
            return {
                task: window.longestTask,
                nodes: document.getElementsByTagName('*').length,
                heap: performance.memory.usedJSHeapSize,
            };
        });
        console.log(
            `32,766 blocks: longest main-thread task ${task.toFixed(0)} ms, ${nodes} elements ` +
            `on the page, whose heap holds ${mib(heap)} once collected; the browser's memory ` +
            `grew by ${mib(growths[0])} in the first ` +
            `conversion, ${mib(Math.max(...growths))} at most in five, and holds ${
                mib(browserResident(browser) - start)} more after five`);
    } finally {
        await closeBrowser(browser);
    }
}

// Zips made by Python's zipfile: 500 tapes of 2 to 8 kB each, and one tape of 20 MB, both
// deflated, in pseudo-random bytes that deflate leaves at their size; and 200,000 empty tapes,
// stored.
function benchZips() {
    const made = spawnSync('python3', [
        '-c', `
import random, sys, zipfile
sys.path.insert(0, 'tests')
import bix_format
rng = random.Random(32)
def tape(size):
    blocks, left = [], size - 6
    while left > 5:
        data = rng.randbytes(min(8192, left - 5))
        blocks.append((rng.choice([20, 60, 100, 255]), data))
        left -= 5 + len(data)
    return bix_format.encode_blocks(blocks)
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as archive:
    for i in range(500):
        archive.writestr(f'collection/{i // 50:02}/tape {i:03}.bix', tape(rng.randint(2000, 8000)))
with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as archive:
    archive.writestr('long tape.bix', tape(20_000_000))
with zipfile.ZipFile(sys.argv[3], 'w') as archive:
    for i in range(200_000):
        archive.writestr(f'{i}.bix', b'')`,
        join(folder, 'many tapes.zip'), join(folder, 'long tape.zip'),
        join(folder, 'empty tapes.zip')
    ]);
    if (made.status !== 0)
        throw new Error(`the zips were not made: ${made.stderr}`);
}

// From the drop's event to the frame that draws the list of tapes, no longer busy, timed in
// the page; the browser's memory sampled every 20 ms over the drop, above where it stood before
// it.
async function dropToList(browser, page, zip) {
    const timed = page.evaluate(
        () => new Promise((resolve) => {
            let start;
            document.addEventListener('drop', () => {
                start = performance.now();
            }, {once: true, capture: true});
            const list = document.getElementById('tape-list');
            const observer = new MutationObserver(() => {
                if (start === undefined || list.children.length === 0 ||
                    list.hasAttribute('aria-busy'))
                    return;
                observer.disconnect();
                requestAnimationFrame(
                    () => setTimeout(() => resolve((performance.now() - start) / 1000)));
            });
            observer.observe(list, {childList: true, attributes: true});
        }));
    const before = browserResident(browser);
    let peak = before;
    const sampler = setInterval(() => {
        peak = Math.max(peak, browserResident(browser));
    }, 20);
    const box = await page.boundingBox('h1');
    const point = {x: box.x + 10, y: box.y + box.height / 2};
    const data = {files: [zip]};
    await page.dragEnter(point, data);
    await page.dragOver(point, data);
    await page.drop(point, data);
    const seconds = await timed;
    clearInterval(sampler);
    return {seconds, growth: Math.max(peak, browserResident(browser)) - before};
}

const tenths = (bytes) => `${(bytes / (1 << 20)).toFixed(1)} MiB`;

// From a click on the tape's name to the next frame, timed in the page; its conversion, of an
// empty tape, then fails at once.
async function pickToFrame(page, index) {
    const timed = page.evaluate(
        () => new Promise((resolve) => {
            document.getElementById('tape-list').addEventListener('click', () => {
                const start = performance.now();
                requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
            }, {once: true, capture: true});
        }));
    await page.click(`#tape-list li:nth-child(${index + 1}) button`);
    const milliseconds = await timed;
    await waitForOutcome(page);
    return milliseconds;
}

async function zipLists(url) {
    benchZips();
    const browser = await launchBrowser();
    try {
        const page = await openPage(browser, url);
        for (const [name, rows] of [
                 ['many tapes.zip', 500], ['long tape.zip', 1], ['empty tapes.zip', 200_000]]) {
            const zip = join(folder, name);
            const runs = [];
            for (let i = 0; i < 15; ++i) {
                await page.reload();
                runs.push(await dropToList(browser, page, zip));
            }
            const seconds = runs.map((run) => run.seconds * 1000);
            const bytes = readFileSync(zip).length;
            console.log(
                `${name} (${mib(bytes)}, ${rows} ${
                    rows === 1 ? 'tape' : 'tapes'}): from the drop to ` +
                `the list shown, median ${median(seconds).toFixed(1)} ms (${
                    Math.min(...seconds).toFixed(1)} to ${Math.max(...seconds).toFixed(1)}) over ${
                    runs.length}; the browser's memory grew by ${
                    tenths(median(runs.map((run) => run.growth)))} (median), ${
                    tenths(Math.max(...runs.map((run) => run.growth)))} at most`);
        }
        const picks = [];
        for (let i = 0; i < 15; ++i)
            picks.push(await pickToFrame(page, 1 + (i % 2)));
        console.log(`empty tapes.zip: from a click on a tape to the next frame, median ${
            median(picks).toFixed(1)} ms (${Math.min(...picks).toFixed(1)} to ${
            Math.max(...picks).toFixed(1)}) over ${picks.length}`);
    } finally {
        await closeBrowser(browser);
    }
}

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = sorted.length >> 1;
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// The site as a browser without the private file system runs it.
// The real worker runs after a module that takes the private file system away.
function siteInMemory() {
    const copy = join(folder, 'memory-site');
    mkdirSync(copy);
    for (const name of readdirSync(site))
        copyFileSync(join(site, name), join(copy, name));
    copyFileSync(join(site, 'worker.js'), join(copy, 'program-worker.js'));
    writeFileSync(join(copy, 'no-storage.js'), 'delete StorageManager.prototype.getDirectory;\n');
    writeFileSync(
        join(copy, 'worker.js'), 'import \'./no-storage.js\';\nimport \'./program-worker.js\';\n');
    return copy;
}

// The summed resident memory of the browser and all its processes, in bytes.
function browserResident(browser) {
    const children = new Map();
    for (const entry of readdirSync('/proc')) {
        if (!/^\d+$/.test(entry))
            continue;
        try {
            const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
            const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
            children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
        } catch {
            // gone meanwhile
        }
    }
    let total = 0;
    const pending = browser.processIds();
    while (pending.length > 0) {
        const pid = pending.pop();
        pending.push(...(children.get(pid) ?? []));
        try {
            const status = readFileSync(`/proc/${pid}/status`, 'utf8');
            total += Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0) * 1024;
        } catch {
            // gone meanwhile
        }
    }
    return total;
}

// The peak of the browser's memory over a conversion, sampled every 20 ms, above where it
// stood when the conversion started.
async function growth(browser, page) {
    const before = browserResident(browser);
    let peak = before;
    const sampler = setInterval(() => {
        peak = Math.max(peak, browserResident(browser));
    }, 20);
    await pageSeconds(page);
    clearInterval(sampler);
    return {before, growth: Math.max(peak, browserResident(browser)) - before};
}

const mib = (bytes) => `${(bytes / (1 << 20)).toFixed(0)} MiB`;

async function timing(label, url) {
    const browser = await launchBrowser();
    try {
        const page = await openPage(browser, url);
        nativeSeconds();
        await pageSeconds(page);
        tableSeconds.length = 0;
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
            `${label}: page in headless Chromium / Linux program, ${pairCount} pairs: median ` +
            `ratio ${median(ratios).toFixed(2)} (page ${median(times.page).toFixed(3)} s, ` +
            `program ${median(times.native).toFixed(3)} s)`);
        console.log(`${label}: Convert to the table of blocks shown, median ${
            median(tableSeconds).toFixed(3)} s, against ${
            median(times.page).toFixed(3)} s to the result`);
        for (const stop of [true, false]) {
            if (label === 'private storage')
                await playFigures(browser, page, 50, stop);
        }
    } finally {
        await closeBrowser(browser);
    }
}

// In a browser of its own, from its page's first conversion on.
async function memory(label, url) {
    const browser = await launchBrowser();
    try {
        const page = await openPage(browser, url);
        const start = browserResident(browser);
        const first = await growth(browser, page);
        let most = first.growth;
        for (let i = 1; i < 10; ++i) {
            try {
                most = Math.max(most, (await growth(browser, page)).growth);
            } catch (error) {
                console.log(`${label}: conversion ${i + 1} of ten failed: ${error.message}`);
                return;
            }
        }
        const after = browserResident(browser);
        const wavBytes = readFileSync(join(folder, 'out.wav')).length;
        console.log(
            `${label}: the browser's memory grew by ${mib(first.growth)} during the first ` +
            `conversion (the WAV file is ${mib(wavBytes)}), ${mib(most)} at most in ten; after ` +
            `ten it holds ${mib(after - start)} more than before them`);
    } finally {
        await closeBrowser(browser);
    }
}

try {
    {
        const server = await serve(site);
        try {
            await zipLists(server.url);
            await manyBlocks(server.url);
        } finally {
            server.server.close();
        }
    }
    for (const [label, siteFolder] of [['private storage', site], ['in memory', siteInMemory()]]) {
        const server = await serve(siteFolder);
        try {
            await timing(label, server.url);
            await memory(label, server.url);
        } finally {
            server.server.close();
        }
    }
} finally {
    rmSync(folder, {recursive: true, force: true});
}
