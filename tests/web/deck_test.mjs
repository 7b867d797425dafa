// SPDX-License-Identifier: ISC
// The page as a tape deck, in headless Chromium: the table of blocks against the WAV file's
// own positions, found here from its bytes; playing from a block, stopping after each, the
// position and the strip; and the page back after a reload with its server gone.
//   node --test tests/web/deck_test.mjs   with SITE, CASES and ZAZ2ADE set (make web-test)
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';
import {fileURLToPath} from 'node:url';

import {closeBrowser, convert, download, launchBrowser, openPage, playFromBlock, siteCopy, textContrasts, waitFor} from './browser.mjs';
import {serve} from './static_server.mjs';

const site = process.env.SITE;
const casesFolder = process.env.CASES;
const nativeProgram = process.env.ZAZ2ADE;
const {
    deck: deckCases,
    sample_rate: sampleRate,
    wav_header_bytes: wavHeaderBytes,
    gap_samples: gapSamples,
} = JSON.parse(readFileSync(join(casesFolder, 'cases.json'), 'utf8'));
const midLevel = 128;

const caseFile = (name) => join(casesFolder, name);

function nativeWav(file) {
    const folder = mkdtempSync(join(tmpdir(), 'zaz2ade-deck-'));
    try {
        const run = spawnSync(nativeProgram, [file, join(folder, 'out.wav')]);
        assert.equal(run.status, 0, run.stderr.toString());
        return readFileSync(join(folder, 'out.wav'));
    } finally {
        rmSync(folder, {recursive: true, force: true});
    }
}

// Where the blocks lie in a WAV file, from its samples alone: a gap is a run of the mid level
// as long as a gap, which no block's data has, and a run of several gaps holds blocks without
// samples. Each block starts after a gap, the first at 0; the gaps at the end are those of
// blocks declared but absent, which start and end where the file ends.
function blocksIn(wav) {
    const samples = wav.subarray(wavHeaderBytes);
    const starts = [0];
    const ends = [];
    for (let i = 0; i < samples.length;) {
        let j = i;
        while (j < samples.length && samples[j] === midLevel)
            ++j;
        if (j - i >= gapSamples) {
            assert.equal((j - i) % gapSamples, 0, `a run of ${j - i} mid-level samples at ${i}`);
            ends.push(i);
            for (let gapEnd = i + gapSamples; gapEnd <= j; gapEnd += gapSamples) {
                starts.push(gapEnd);
                if (gapEnd < j)
                    ends.push(gapEnd);
            }
        }
        i = j > i ? j : i + 1;
    }
    ends.push(samples.length);
    return starts.map((start, index) => ({start, samples: ends[index] - start}));
}

// m:ss.mmm, or h:mm:ss.mmm from an hour on, to the nearest millisecond.
function timeText(samples) {
    const ms = Math.floor((samples * 1000 + sampleRate / 2) / sampleRate);
    const pad = (value, digits = 2) => String(value).padStart(digits, '0');
    const [h, m, s] =
        [Math.floor(ms / 3600000), Math.floor(ms / 60000) % 60, Math.floor(ms / 1000) % 60];
    const clock = h > 0 ? `${h}:${pad(m)}:${pad(s)}` : `${m}:${pad(s)}`;
    return `${clock}.${pad(ms % 1000, 3)}`;
}

function waitForDeck(page) {
    return waitFor(page, 'the blocks', () => !document.getElementById('deck').hidden);
}

function table(page) {
    return page.$$eval(
        '#block-rows tr',
        (rows) => rows.map((row) => [...row.cells].map((cell) => cell.textContent)));
}

function player(page) {
    return page.$eval('#player', (audio) => ({
                                     time: audio.currentTime,
                                     paused: audio.paused,
                                 }));
}

// The player's time at its next seek: where the seek goes as it starts, or where it stands
// once done; a player that plays at once has moved on by then.
function nextSeek(page, type = 'seeked') {
    return page.evaluate((type) => {
        const audio = document.getElementById('player');
        window.seekTime = new Promise((resolve) => {
            audio.addEventListener(type, () => resolve(audio.currentTime), {once: true});
        });
    }, type);
}

function seekTime(page) {
    return page.evaluate(() => Promise.race([
        window.seekTime,
        new Promise((resolve, reject) => setTimeout(() => reject(new Error('no seek')), 3000)),
    ]));
}

let server;
let browser;
let page;

before(async () => {
    server = await serve(site);
    browser = await launchBrowser(['--autoplay-policy=no-user-gesture-required']);
    page = await openPage(browser, server.url);
});

after(async () => {
    if (browser)
        await closeBrowser(browser);
    server?.server.close();
});

describe('the table of blocks says where each lies in the WAV file', () => {
    for (const {name, file, damaged} of deckCases) {
        test(name, async () => {
            const shown = await convert(page, caseFile(file), 96, false);
            assert.equal(shown.result, true, shown.message);
            await waitForDeck(page);
            const {bytes} = await download(page);
            const found = blocksIn(bytes);
            const rows = await table(page);
            const present = rows.filter((row) => row.length > 2);
            assert.deepEqual(
                present.map(([number, , start, length]) => [number, start, length]),
                found.slice(0, present.length)
                    .map(
                        (block, index) =>
                            [String(index + 1), timeText(block.start), timeText(block.samples)]));
            const absent = found.length - present.length;
            const absentRows = rows.filter((row) => row.length === 2);
            if (absent === 0) {
                assert.deepEqual(absentRows, []);
            } else {
                const [first, last] = [present.length + 1, found.length];
                const one = absent === 1;
                assert.deepEqual(
                    absentRows, [[
                        first === last ? String(first) : `${first}–${last}`,
                        `${absent} ${one ? 'block' : 'blocks'} declared but not in the file: ${
                            one ? 'its gap adds' :
                                  'their gaps add'} ${timeText(absent * gapSamples)} of silence`
                    ]]);
            }
            assert.equal(
                await page.$eval('#damaged', (line) => line.hidden ? null : line.textContent),
                damaged);
            assert.deepEqual(
                present.map((row) => row[1]), present.map((row) => `Play from block ${row[0]}`));
        });
    }

    test('every bit period\'s samples per bit, and the bytes of a block cut short', async () => {
        await convert(page, caseFile('every-period.bix'), 96, false);
        await waitForDeck(page);
        const rows = await table(page);
        // Python's own reckoning of samples per bit, which the program's does not share.
        const expected = JSON.parse(spawnSync('python3', [
                                        '-c', `
import json, sys
sys.path.insert(0, ${JSON.stringify(join(fileURLToPath(new URL('..', import.meta.url))))})
import bix_format
print(json.dumps([bix_format.samples_per_bit(p) for p in range(256)]))`
                                    ]).stdout.toString());
        assert.deepEqual(
            rows.map((row) => [row[4], row[5], row[6]]),
            expected.map((perBit, period) => [String(period), String(perBit), '1']));
        await convert(page, caseFile('ends-early.bix'), 96, false);
        await waitForDeck(page);
        assert.deepEqual(
            (await table(page)).map((row) => row[6]), ['1', '1, cut short', undefined]);
    });
});

describe('the deck as a person plays with it', () => {
    let demo;

    before(async () => {
        await convert(page, caseFile('demo.bix'), 96, false);
        await waitForDeck(page);
        await page.$eval('#player', (audio) => {
            audio.muted = true;
        });
        demo = blocksIn(nativeWav(caseFile('demo.bix')));
    });

    test(
        '"Play from block N" moves the player to the block\'s first sample and plays', async () => {
            for (const number of [2, 10, 1]) {
                await nextSeek(page, 'seeking');
                await playFromBlock(page, number);
                const time = await seekTime(page);
                assert.ok(
                    Math.abs(time - demo[number - 1].start / sampleRate) < 0.003,
                    `block ${number}: ${time} s`);
                await waitFor(
                    page, 'the player playing', () => !document.getElementById('player').paused);
                // Paused again, so that the next seek's time is not moved on by playing.
                await page.$eval('#player', (audio) => audio.pause());
            }
        });

    test(
        'with "Stop after each block", it pauses in the gap after each block; Play goes on',
        async () => {
            await page.click('#stop-label');
            assert.equal(await page.$eval('#stop-after-block', (box) => box.checked), true);
            await playFromBlock(page, 1);
            for (const block of [0, 1]) {
                await waitFor(
                    page, `a pause after block ${block + 1}`,
                    () => document.getElementById('player').paused, {timeout: 3000});
                const sample = (await player(page)).time * sampleRate;
                const end = demo[block].start + demo[block].samples;
                assert.ok(
                    sample >= end && sample < demo[block + 1].start,
                    `paused at sample ${sample}, not in ${end} to ${demo[block + 1].start}`);
                if (block === 0)
                    await page.$eval('#player', (audio) => audio.play());
            }
            await page.click('#stop-label');
        });

    test('shows the position and the current block, in the table and on the strip', async () => {
        await nextSeek(page);
        await page.$eval('#player', (audio) => {
            audio.currentTime = 1.5;
        });
        await seekTime(page);
        const shown = await page.evaluate(
            () => ({
                position: document.getElementById('position').textContent,
                block: document.getElementById('position-block').textContent,
                current: [...document.querySelectorAll('#block-rows tr[aria-current="true"]')].map(
                    (row) => row.cells[0].textContent),
                segment: [...document.querySelectorAll('#strip .segment')].findIndex(
                    (segment) => segment.classList.contains('current')),
                marker: parseFloat(document.getElementById('strip-marker').style.left),
            }));
        const total = demo.at(-1).start + demo.at(-1).samples;
        assert.ok(Math.abs(shown.marker - (100 * 1.5 * sampleRate) / total) < 0.01, shown.marker);
        assert.deepEqual({...shown, marker: undefined}, {
            position: '0:01.500',
            block: ', block 4',
            current: ['4'],
            segment: 3,
            marker: undefined,
        });
    });

    test(
        'fits a phone, its fingers and dark mode; a tap on the strip moves to that block',
        async () => {
            const phone = await openPage(
                browser, server.url, {width: 360, height: 740, isMobile: true, hasTouch: true});
            await phone.emulateMediaFeatures([{name: 'prefers-color-scheme', value: 'dark'}]);
            await convert(phone, caseFile('every-period.bix'), 96, false);
            await waitForDeck(phone);
            const layout = await phone.evaluate(() => {
                const scroller = document.getElementById('blocks-scroll');
                return {
                    pageFits: document.documentElement.scrollWidth <= window.innerWidth,
                    tableScrolls: scroller.scrollHeight > scroller.clientHeight,
                    small: [...document.querySelectorAll('#stop-label, #strip, #block-rows button')]
                               .map(
                                   (target) =>
                                       [target.id || target.textContent,
                                        target.getBoundingClientRect()])
                               .filter(([, box]) => box.width < 44 || box.height < 44)
                               .map(([id, box]) => `${id} ${box.width}x${box.height}`),
                };
            });
            assert.deepEqual(layout, {pageFits: true, tableScrolls: true, small: []});
            const contrasts = await textContrasts(
                phone, '#deck p, #deck span, #deck label, #deck th, #deck td, #deck caption');
            assert.ok(contrasts.length > 20);
            assert.deepEqual(contrasts.filter(([, contrast]) => contrast < 4.5), []);
            await convert(phone, caseFile('demo.bix'), 96, false);
            await waitForDeck(phone);
            const demo = blocksIn(nativeWav(caseFile('demo.bix')));
            for (const index of [3, 9, 0]) {
                const segment = (await phone.$$('#strip .segment'))[index];
                await segment.scrollIntoView();
                const box = await segment.boundingBox();
                await nextSeek(phone);
                await phone.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
                const time = await seekTime(phone);
                assert.ok(
                    Math.abs(time - demo[index].start / sampleRate) < 0.003,
                    `block ${index + 1}: ${time} s`);
            }
            await phone.close();
        });
});

describe('what the deck needs and what it must not hide', () => {
    test('a listing that fails hides no conversion', async () => {
        const variant = await siteCopy(site, {'zaz2ade-blocks.wasm': null});
        const broken = await openPage(browser, variant.url);
        const shown = await convert(broken, caseFile('gaps.bix'), 96, false);
        assert.equal(shown.result, true, shown.message);
        await waitForDeck(broken);
        assert.equal(
            await broken.$eval('#unlisted', (line) => line.hidden ? null : line.textContent),
            'The blocks could not be listed: zaz2ade-blocks.wasm could not be loaded (HTTP 404).');
        assert.ok((await download(broken)).bytes.equals(nativeWav(caseFile('gaps.bix'))));
        await broken.close();
        variant.close();
    });

    test('a failed conversion shows no deck', async () => {
        await convert(page, caseFile('gaps.bix'), 96, false);
        await waitForDeck(page);
        const shown = await convert(page, caseFile('game.bix'), 96, false);
        assert.equal(shown.failure, true);
        assert.deepEqual(
            await page.evaluate(
                () =>
                    [document.getElementById('deck').checkVisibility(),
                     document.querySelectorAll('#block-rows tr').length]),
            [false, 0]);
    });
});

describe('the page comes back with no network', () => {
    const keptCaches = (page) => page.evaluate(() => caches.keys());

    async function controlled(page) {
        await page.waitForFunction(
            () => navigator.serviceWorker.controller !== null, {polling: 50, timeout: 5000});
    }

    async function convertsRight(page) {
        const shown = await convert(page, caseFile('gaps.bix'), 96, false);
        assert.equal(shown.result, true, shown.message);
        assert.ok((await download(page)).bytes.equals(nativeWav(caseFile('gaps.bix'))));
    }

    test('after one load, with the server stopped, a reload converts', async () => {
        const copy = await siteCopy(site);
        const offline = await openPage(browser, copy.url);
        await controlled(offline);
        copy.close();
        await offline.reload({waitUntil: 'networkidle0'});
        assert.equal(await offline.$eval('h1', (heading) => heading.textContent), 'BIX to WAV');
        await convertsRight(offline);
        await offline.close();
    });

    test('a new build\'s files replace the old ones on the next load', async () => {
        const copy = await siteCopy(site);
        const kept = await openPage(browser, copy.url);
        await controlled(kept);
        const [oldCache] = await keptCaches(kept);
        // The new build: another page, and its service worker made as the build makes it.
        const index = join(copy.folder, 'index.html');
        writeFileSync(
            index,
            readFileSync(index, 'utf8')
                .replace('<h1>BIX to WAV</h1>', '<h1>BIX to WAV, again</h1>'));
        const made = spawnSync('cmake', [
            `-DSITE=${copy.folder}`,
            `-DTEMPLATE=${
                fileURLToPath(new URL('../../src/web/service-worker.js.in', import.meta.url))}`,
            '-P',
            fileURLToPath(new URL('../../cmake/site_cache.cmake', import.meta.url)),
        ]);
        assert.equal(made.status, 0, made.stderr.toString());
        await kept.reload({waitUntil: 'networkidle0'});
        await kept.waitForFunction(
            (oldCache) =>
                caches.keys().then((names) => names.length === 1 && names[0] !== oldCache),
            {polling: 50, timeout: 5000}, oldCache);
        copy.close();
        await kept.reload({waitUntil: 'networkidle0'});
        assert.equal(await kept.$eval('h1', (heading) => heading.textContent), 'BIX to WAV, again');
        await convertsRight(kept);
        await kept.close();
    });
});
