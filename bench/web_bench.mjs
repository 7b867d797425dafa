// SPDX-License-Identifier: ISC
// The page's conversion time against the Linux program's, for the same BIX file: the page
// from pressing Convert to the result shown, timed in the page (reading the file, starting the
// worker and the programs, listing and converting, keeping the WAV file), the program from its
// start to its end, writing into a folder on tmpfs. In pairs whose order alternates, once with the
// WAV file in the origin's private storage and once, as a browser without it does, in memory. Then
// the browser's memory: how much Chromium's processes grow while the page converts, and what they
// still hold after ten conversions. And the deck's: from Convert to the table of blocks shown,
// against the result shown; and where "Stop after each block" pauses against the middle of
// the gap, over 20 stops in DEMO's gaps. Figures only, never a verdict.
//   node bench/web_bench.mjs SITE BINARY BIX [PAIRS [DEMO]]
import {spawnSync} from 'node:child_process';
import {copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {performance} from 'node:perf_hooks';

import {closeBrowser, convert, launchBrowser, openPage, outcome, setLevel, waitFor, waitForOutcome} from '../tests/web/browser.mjs';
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

// From the click on Convert to the result shown, the file already chosen as a person would,
// and to the table of its blocks: timed in the page, from the click's event to the frame that
// draws each, so that the driver's own round trips are not counted.
const tableSeconds = [];

async function pageSeconds(page) {
    await (await page.$('#bix-file')).uploadFile(bix);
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
                if ('result' in seconds && document.querySelector('#block-rows tr')) {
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

// Offsets from the gap's middle, in milliseconds, of the pauses after blocks 1 to 9 of the
// demo, played from each block in turn until there are as many as asked for.
async function stopOffsets(page, count) {
    await convert(page, demo, 96, false);
    await waitFor(page, 'the blocks', () => document.querySelector('#block-rows tr') !== null);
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

function stopFigure(offsetsSeconds) {
    const listing =
        spawnSync(binary.replace(/zaz2ade$/, 'zaz2ade-blocks'), [demo], {encoding: 'utf8'});
    const blocks = listing.stdout.split('\n')
                       .filter((line) => line.startsWith('block\t'))
                       .map((line) => line.split('\t').map(Number));
    const middles = blocks.slice(0, -1).map(
        ([, , start, , samples], i) => (start + samples + blocks[i + 1][2]) / 2 / 44100);
    const offsets = offsetsSeconds.map((time, i) => (time - middles[i % middles.length]) * 1000);
    const sorted = [...offsets].sort((a, b) => a - b);
    console.log(
        `"Stop after each block", ${offsets.length} stops: from the gap's middle (±46.4 ms is ` +
        `its edge) median ${median(offsets).toFixed(1)} ms, from ${sorted[0].toFixed(1)} to ` +
        `${sorted.at(-1).toFixed(1)} ms`);
}

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = sorted.length >> 1;
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// The site as a browser without the private file system runs it.
function siteInMemory() {
    const copy = join(folder, 'memory-site');
    mkdirSync(copy);
    for (const name of readdirSync(site))
        copyFileSync(join(site, name), join(copy, name));
    writeFileSync(
        join(copy, 'worker.js'),
        'delete StorageManager.prototype.getDirectory;\n' +
            readFileSync(join(site, 'worker.js'), 'utf8'));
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
    const pending = [browser.process().pid];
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
        if (label === 'private storage')
            stopFigure(await stopOffsets(page, 20));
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
