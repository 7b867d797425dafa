// SPDX-License-Identifier: ISC
// The page's conversion time against the Linux program's, for the same BIX file: the page
// from pressing Convert to the result shown (reading the file, starting the worker and the
// program, converting, keeping the WAV file), the program from its start to its end, writing
// into a folder on tmpfs. In pairs whose order alternates; figures only, never a verdict.
//   node bench/web_bench.mjs SITE BINARY BIX [PAIRS]
import {spawnSync} from 'node:child_process';
import {existsSync, mkdtempSync, rmSync} from 'node:fs';
import {join} from 'node:path';
import {performance} from 'node:perf_hooks';

import {close_browser, convert, launch_browser, open_page} from '../tests/web/browser.mjs';
import {serve} from '../tests/web/static_server.mjs';

const [site, binary, bix, pair_count = '15'] = process.argv.slice(2);
const folder = mkdtempSync(join(existsSync('/dev/shm') ? '/dev/shm' : '/tmp', 'zaz2ade-web-'));

function native_seconds() {
    const start = performance.now();
    const run = spawnSync(binary, [bix, join(folder, 'out.wav')]);
    if (run.status !== 0)
        throw new Error(`${binary} failed: ${run.stderr}`);
    return (performance.now() - start) / 1000;
}

async function page_seconds(page) {
    const start = performance.now();
    const shown = await convert(page, bix, 96, false);
    if (!shown.result)
        throw new Error(`the page failed: ${shown.message}`);
    return (performance.now() - start) / 1000;
}

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = sorted.length >> 1;
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const server = await serve(site);
const browser = await launch_browser();
try {
    const page = await open_page(browser, server.url);
    native_seconds();
    await page_seconds(page);
    const times = {page: [], native: []};
    for (let i = 0; i < Number(pair_count); ++i) {
        const page_first = i % 2 === 0;
        if (page_first)
            times.page.push(await page_seconds(page));
        times.native.push(native_seconds());
        if (!page_first)
            times.page.push(await page_seconds(page));
    }
    const ratios = times.page.map((time, i) => time / times.native[i]);
    console.log(
        `page in headless Chromium / Linux program, ${pair_count} pairs: median ratio ` +
        `${median(ratios).toFixed(2)} (page ${median(times.page).toFixed(3)} s, ` +
        `program ${median(times.native).toFixed(3)} s)`);
} finally {
    await close_browser(browser);
    server.server.close();
    rmSync(folder, {recursive: true, force: true});
}
