// SPDX-License-Identifier: ISC
// The page's conversion time against the Linux program's, for the same BIX file, in the engine
// that ENGINE names (tests/web/driver.mjs; make web-bench runs each of WEB_ENGINES): the page
// from the click on Convert to the frame that shows the download link, timed in the page
// (reading the file, the worker's programs, listing and converting, keeping the WAV file), the
// program from its start to its end, writing into a folder on tmpfs. In pairs whose order
// alternates, once with the WAV file in the origin's private storage and once, as a browser
// without it does, in memory; with the page's own spans of each run (spans.js), and the
// browser's memory, the summed resident memory of its processes: its peak during each
// conversion and what it holds once the result is shown, above where it stood before. Then
// the deck's: from a click on Play to the player playing, for a block in the middle of the
// tape, over 50 plays; and a tape of 32,766 blocks: the longest task of the page's thread,
// its elements and the browser's memory. And zips listed in place: from the drop of a zip of
// 500 small tapes, of one that holds a 20 MB tape, and of one of 200,000 empty tapes, to the
// list of tapes shown, with the browser's memory; and in the longest list, from a click on a
// tape to the next frame. Figures only, never a verdict.
//   [ENGINE=...] [WEB_BENCH_PARTS=conversion,deck,zips] [WEB_BENCH_STORAGE=private,memory]
//       node bench/web_bench.mjs SITE BINARY PAIRS BIX...
import {spawnSync} from 'node:child_process';
import {copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync} from 'node:fs';
import {basename, join} from 'node:path';
import {performance} from 'node:perf_hooks';

import {closeBrowser, convert, launchBrowser, openPage, outcome, setLevel, waitFor, waitForOutcome} from '../tests/web/browser.mjs';
import {engineName} from '../tests/web/driver.mjs';
import {serve} from '../tests/web/static_server.mjs';

const [site, binary, pairCount = '15', ...bixFiles] = process.argv.slice(2);
const engine = engineName();
const parts = (process.env.WEB_BENCH_PARTS ?? 'conversion,deck,zips').split(',');
const storages = (process.env.WEB_BENCH_STORAGE ?? 'private,memory').split(',');
const folder = mkdtempSync(join(existsSync('/dev/shm') ? '/dev/shm' : '/tmp', 'zaz2ade-web-'));

function nativeSeconds(bix) {
    const start = performance.now();
    const run = spawnSync(binary, [bix, join(folder, 'out.wav')]);
    if (run.status !== 0)
        throw new Error(`${binary} failed: ${run.stderr}`);
    return (performance.now() - start) / 1000;
}

// What a script in the page set going and later steps settle, read once it has settled:
// WebDriver runs one script at a time, so a script that awaited a later step would wait for
// ever.
async function settledValue(page, what, timeout = 120000) {
    await waitFor(page, what, () => window.benchValue !== undefined, {polling: 50, timeout});
    return page.evaluate(() => window.benchValue);
}

// The browser's memory sampled every 20 ms until stopped: its peak and its last figure.
function sampleMemory(browser) {
    const first = residentByKind(browser);
    const sum = (kinds) => [...kinds.values()].reduce((a, b) => a + b, 0);
    let peak = sum(first);
    let peakKinds = first;
    const sample = () => {
        const kinds = residentByKind(browser);
        if (sum(kinds) > peak) {
            peak = sum(kinds);
            peakKinds = kinds;
        }
        return kinds;
    };
    const sampler = setInterval(sample, 20);
    return () => {
        clearInterval(sampler);
        const lastKinds = sample();
        return {
            peak,
            first,
            last: sum(lastKinds),
            kinds: `at the peak ${kindGrowth(first, peakKinds)}; once shown ${
                kindGrowth(first, lastKinds)}`,
        };
    };
}

// One conversion, the file already chosen as a person would: from the click's event to the
// frame that draws the download link, and to the frame that draws the table of blocks; the
// page's spans of the run; the browser's memory at its peak during the run and once the table
// is shown, above where it stood before the click.
async function pageRun(browser, page, bix) {
    await page.chooseFiles('#bix-file', bix);
    await setLevel(page, '96');
    await page.evaluate(() => {
        window.benchValue = undefined;
        performance.clearMeasures();
        let start;
        const seconds = {};
        document.getElementById('convert').addEventListener('click', () => {
            start = performance.now();
        }, {once: true, capture: true});
        // Shown once the frame that draws the change has gone out.
        const painted = (what) => requestAnimationFrame(
            () => setTimeout(() => {
                seconds[what] = (performance.now() - start) / 1000;
                if (seconds.result !== undefined && seconds.table !== undefined) {
                    const spans = performance.getEntriesByType('measure').map(
                        ({name, startTime, duration}) =>
                            ({name, start: startTime - start, duration}));
                    window.benchValue = {...seconds, spans};
                }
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
    });
    const before = browserResident(browser);
    const stop = sampleMemory(browser);
    let run;
    let memory;
    try {
        await page.click('#convert');
        run = await settledValue(page, 'the result and its table drawn');
    } finally {
        memory = stop();
    }
    const shown = await outcome(page);
    if (!shown.result)
        throw new Error(`the page failed: ${shown.message}`);
    return {
        ...run,
        before,
        peak: memory.peak - before,
        after: memory.last - before,
        kinds: memory.kinds,
        beforeKinds: memory.first,
    };
}

const range = (values, digits, scale = 1) => `${(median(values) * scale).toFixed(digits)} (${
    (Math.min(...values) * scale).toFixed(digits)} to ${
    (Math.max(...values) * scale).toFixed(digits)})`;

// The page's own spans, in the order of a run, with the time between the page's post and the
// worker's taking it up, and back.
const spanOrder = [
    'BIX file read', 'BIX file hashed', 'zaz2ade-blocks.js instantiated', 'listing',
    'zaz2ade.js instantiated', 'storage opened', 'conversion', 'writes into storage',
    'WAV file made', 'run in the worker', 'to the worker and back', 'result shown', 'deck drawn'
];

function spanFigures(runs) {
    const byName = new Map();
    for (const run of runs) {
        const named = new Map(run.spans.map((span) => [span.name, span.duration]));
        if (named.has('run in the worker') && named.has('to the worker and back'))
            named.set(
                'messages to and from the worker',
                named.get('to the worker and back') - named.get('run in the worker'));
        for (const [name, duration] of named)
            byName.set(name, [...(byName.get(name) ?? []), duration]);
    }
    const names = [
        ...spanOrder, 'messages to and from the worker',
        ...[...byName.keys()].filter((name) => !spanOrder.includes(name) && !/^messages/.test(name))
    ];
    return names.filter((name) => byName.has(name))
        .map((name) => `${name} ${median(byName.get(name)).toFixed(1)}`)
        .join('; ');
}

async function timing(label, url, bix) {
    const browser = await launchBrowser();
    const tape = `${basename(bix)} (${mib(statSync(bix).size)})`;
    try {
        const page = await openPage(browser, url);
        // WebKitGTK has no private storage: its page keeps the WAV file in memory either way.
        if (label === 'private storage' &&
            !await page.evaluate(() => typeof navigator.storage?.getDirectory === 'function'))
            label = 'in memory, the engine having no private storage';
        nativeSeconds(bix);
        const first = await pageRun(browser, page, bix);
        // What the page's player and collector do with the WAV file in the seconds after.
        const laterKinds = await new Promise((resolve) => {
            setTimeout(() => resolve(residentByKind(browser)), 3000);
        });
        const later = [...laterKinds.values()].reduce((a, b) => a + b, 0);
        const runs = [];
        const native = [];
        for (let i = 0; i < Number(pairCount); ++i) {
            const pageFirst = i % 2 === 0;
            if (pageFirst)
                runs.push(await pageRun(browser, page, bix));
            native.push(nativeSeconds(bix));
            if (!pageFirst)
                runs.push(await pageRun(browser, page, bix));
        }
        const seconds = runs.map((run) => run.result);
        const ratios = seconds.map((time, i) => time / native[i]);
        const wavBytes = statSync(join(folder, 'out.wav')).size;
        const prefix = `${engine}, ${label}, ${tape}`;
        console.log(`${prefix}: page / Linux program, ${pairCount} pairs: median ratio ${
            range(ratios, 2)}; page ${range(seconds, 3)} s, program ${
            range(native, 3)} s; the table of blocks drawn at ${
            median(runs.map((run) => run.table)).toFixed(3)} s`);
        console.log(`${prefix}: the page's spans, median ms: ${spanFigures(runs)}`);
        console.log(`${prefix}: spans of the first run, ms: ${spanFigures([first])}`);
        console.log(
            `${prefix}: the browser's memory above where it stood before the click, ` +
            `MiB (the WAV file is ${mib(wavBytes)}): at its peak during the first conversion ${
                mib(first.peak)}, once shown ${mib(first.after)}, 3 s later ${
                mib(later - first.before)}; over the pairs, peak ${
                range(runs.map((run) => run.peak), 0, 1 / (1 << 20))}, once shown ${
                range(runs.map((run) => run.after), 0, 1 / (1 << 20))}`);
        console.log(`${prefix}: the first conversion's growth by process, ${
            first.kinds}; 3 s later ${kindGrowth(first.beforeKinds, laterKinds)}`);
    } finally {
        await closeBrowser(browser);
    }
}

// From a click on "Play from block N" to the player's `playing`, for blocks in the middle of
// the tape, each play a stretch of its own: with "Stop after each block", the block alone;
// without, the half of the tape from there to its end, which a stretch that copied would
// show in the memory. And the browser's memory before and after the plays. The row is
// scrolled into the table's box first, as a person scrolls to it.
async function playFigures(browser, page, count, stop) {
    const before = browserResident(browser);
    await page.evaluate((stop) => {
        document.getElementById('player').muted = true;
        if (document.getElementById('stop-after-block').checked !== stop)
            document.getElementById('stop-after-block').click();
    }, stop);
    // One play to a script, each within the driver's time for one.
    const seconds = [];
    for (let i = 0; i < count; ++i) {
        seconds.push(await page.evaluate(async (i) => {
            const player = document.getElementById('player');
            const box = document.getElementById('blocks-scroll');
            const rows =
                Number(document.getElementById('blocks').getAttribute('aria-rowcount')) - 1;
            const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
            const number = Math.floor(rows / 2) + (i % 5);
            box.scrollTop = (box.scrollHeight * (number - 1)) / rows;
            await frame();
            await frame();
            const button = [...box.querySelectorAll('button')].find(
                (candidate) => candidate.textContent === `Play from block ${number}`);
            // A player that never plays is told, within the driver's time for a script.
            const playing = new Promise((resolve, reject) => {
                player.addEventListener('playing', resolve, {once: true});
                setTimeout(
                    () =>
                        reject(new Error(`play ${i + 1} from block ${number}: no playing in 50 s`)),
                    50000);
            });
            const start = performance.now();
            button.click();
            await playing;
            const taken = (performance.now() - start) / 1000;
            player.pause();
            return taken;
        }, i));
    }
    const after = browserResident(browser);
    console.log(
        `${engine}, play from a block in the middle of the tape to playing, ${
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
            if (PerformanceObserver.supportedEntryTypes.includes('longtask'))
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
            const measured = typeof gc === 'function' && performance.memory !== undefined;
            if (measured)
                gc();
            return {
                task: PerformanceObserver.supportedEntryTypes.includes('longtask') ?
                    window.longestTask :
                    null,
                nodes: document.getElementsByTagName('*').length,
                heap: measured ? performance.memory.usedJSHeapSize : null,
            };
        });
        console.log(
            `${engine}, 32,766 blocks: longest main-thread task ${
                task === null ?
                    '(not told by this engine)' :
                    `${task.toFixed(0)} ms`}, ${nodes} elements on the page, whose heap holds ${
                heap === null ? '(not told by this engine)' : mib(heap)} once collected; ` +
            `the browser's memory ` +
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
    await page.evaluate(() => {
        window.benchValue = undefined;
        new Promise((resolve) => {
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
        }).then((value) => {
            window.benchValue = value;
        });
    });
    const before = browserResident(browser);
    const stop = sampleMemory(browser);
    try {
        const box = await page.boundingBox('h1');
        const point = {x: box.x + 10, y: box.y + box.height / 2};
        const data = {files: [zip]};
        await page.dragEnter(point, data);
        await page.dragOver(point, data);
        await page.drop(point, data);
        const seconds = await settledValue(page, 'the list of tapes');
        return {seconds, growth: stop().peak - before};
    } finally {
        stop();
    }
}

const tenths = (bytes) => `${(bytes / (1 << 20)).toFixed(1)} MiB`;

// From a click on the tape's name to the next frame, timed in the page; its conversion, of an
// empty tape, then fails at once.
async function pickToFrame(page, index) {
    await page.evaluate(() => {
        window.benchValue = undefined;
        document.getElementById('tape-list').addEventListener('click', () => {
            const start = performance.now();
            requestAnimationFrame(() => setTimeout(() => {
                                      window.benchValue = performance.now() - start;
                                  }));
        }, {once: true, capture: true});
    });
    await page.click(`#tape-list li:nth-child(${index + 1}) button`);
    const milliseconds = await settledValue(page, 'the next frame');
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
                `${engine}, ${name} (${mib(bytes)}, ${rows} ${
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
        console.log(`${engine}, empty tapes.zip: from a click on a tape to the next frame, median ${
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
    writeFileSync(
        join(copy, 'no-storage.js'), 'delete globalThis.StorageManager?.prototype.getDirectory;\n');
    writeFileSync(
        join(copy, 'worker.js'), 'import \'./no-storage.js\';\nimport \'./program-worker.js\';\n');
    return copy;
}

// The summed resident memory of the browser and all its processes, in bytes.
function browserResident(browser) {
    let total = 0;
    for (const bytes of residentByKind(browser).values())
        total += bytes;
    return total;
}

// The same by the kind of process: its name, and for Chromium's, its --type.
function residentByKind(browser) {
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
    const kinds = new Map();
    const pending = browser.processIds();
    while (pending.length > 0) {
        const pid = pending.pop();
        pending.push(...(children.get(pid) ?? []));
        try {
            const status = readFileSync(`/proc/${pid}/status`, 'utf8');
            const type = /--type=([a-z-]+)/.exec(readFileSync(`/proc/${pid}/cmdline`, 'utf8'));
            const kind = /Name:\s+(.*)/.exec(status)[1] + (type ? ` ${type[1]}` : '');
            kinds.set(
                kind,
                (kinds.get(kind) ?? 0) + Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0) * 1024);
        } catch {
            // gone meanwhile
        }
    }
    return kinds;
}

// Each kind's growth from one reading to another, the largest first, those of a MiB and more.
function kindGrowth(before, after) {
    return [...after]
        .map(([kind, bytes]) => [kind, bytes - (before.get(kind) ?? 0)])
        .filter(([, bytes]) => Math.abs(bytes) >= 1 << 20)
        .sort((a, b) => b[1] - a[1])
        .map(([kind, bytes]) => `${kind} ${mib(bytes)}`)
        .join(', ');
}

const mib = (bytes) => `${(bytes / (1 << 20)).toFixed(0)} MiB`;

// The deck of the benchmark tape, once converted: plays from blocks in its middle, with "Stop
// after each block" and without.
async function deck(url, bix) {
    const browser = await launchBrowser({autoplay: true});
    try {
        const page = await openPage(browser, url);
        await pageRun(browser, page, bix);
        for (const stop of [true, false])
            await playFigures(browser, page, 50, stop);
    } finally {
        await closeBrowser(browser);
    }
}

// Each part in turn; one that fails is told, and the others still run.
async function part(name, run) {
    if (!parts.includes(name))
        return;
    try {
        await run();
    } catch (error) {
        console.log(`${engine}: the ${name} figures failed: ${error.message}`);
        process.exitCode = 1;
    }
}

async function served(siteFolder, run) {
    const server = await serve(siteFolder);
    try {
        await run(server.url);
    } finally {
        server.server.close();
    }
}

try {
    const sites = {private: ['private storage', () => site], memory: ['in memory', siteInMemory]};
    await part('conversion', async () => {
        for (const storage of storages) {
            const [label, siteFolder] = sites[storage];
            await served(siteFolder(), async (url) => {
                for (const bix of bixFiles)
                    await timing(label, url, bix);
            });
        }
    });
    await part('zips', () => served(site, zipLists));
    await part('deck', () => served(site, async (url) => {
                           await manyBlocks(url);
                           await deck(url, bixFiles[0]);
                       }));
} finally {
    rmSync(folder, {recursive: true, force: true});
}
