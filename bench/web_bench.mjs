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

import {closeBrowser, convert, launchBrowser, openPage} from '../tests/web/browser.mjs';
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

async function pageSeconds(page) {
    const start = performance.now();
    const shown = await convert(page, bix, 96, false, {timeout: 120000});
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
} finally {
    await closeBrowser(browser);
    server.server.close();
    rmSync(folder, {recursive: true, force: true});
}
