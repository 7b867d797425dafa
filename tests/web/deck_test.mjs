// SPDX-License-Identifier: ISC
// The page as a tape deck, in headless Chromium: the table of blocks against the WAV file's
// own positions, found here from its bytes; each start of playback as the sound the player is
// given, a stretch that begins with the mid level and, with "Stop after each block", ends by
// itself in the gap after the block, however busy the page; the lock screen's controls and
// the screen kept on; the layout at a desktop's width and a phone's; a tape of 32,766 blocks;
// and the page back after a reload with its server gone.
//   node --test tests/web/deck_test.mjs   with SITE, CASES and ZAZ2ADE set (make web-test)
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join, resolve} from 'node:path';
import {after, before, describe, test} from 'node:test';
import {fileURLToPath} from 'node:url';

import {closeBrowser, convert, download, launchBrowser, openPage, playFromBlock, siteCopy, textContrasts, waitFor} from './browser.mjs';
import {nativeWav} from './native.mjs';
import {serve} from './static_server.mjs';

const site = process.env.SITE;
// Whole, since the Linux program runs in a folder of its own (native.mjs).
const casesFolder = resolve(process.env.CASES);
const {
    deck: deckCases,
    sample_rate: sampleRate,
    wav_header_bytes: wavHeaderBytes,
    gap_samples: gapSamples,
} = JSON.parse(readFileSync(join(casesFolder, 'cases.json'), 'utf8'));
const midLevel = 128;
// A quarter of a second of the mid level before every start of playback.
const leadInSamples = 11025;
// The RIFF chunk's size counts all of the file but the chunk's id and its size field.
const riffPreambleBytes = 8;

const caseFile = (name) => join(casesFolder, name);
const scratch = mkdtempSync(join(tmpdir(), 'zaz2ade-deck-'));

// A BIX file written by the tests' own encoder from a Python expression of its blocks.
function bixFile(name, blocks) {
    const file = join(scratch, name);
    const made = spawnSync('python3', [
        '-c',
        `import sys; sys.path.insert(0, sys.argv[1]); import bix_format
open(sys.argv[2], "wb").write(bix_format.encode_blocks(${blocks}))`,
        fileURLToPath(new URL('..', import.meta.url)),
        file,
    ]);
    assert.equal(made.status, 0, made.stderr.toString());
    return file;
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

const samplesOf = (wav) => wav.length - wavHeaderBytes;
// The middle of the gap after a block, where a stop ends its stretch.
const gapMiddle = (blocks, index) =>
    (blocks[index].start + blocks[index].samples + blocks[index + 1].start) / 2;

// The seconds that a text of the table gives, as "h:mm:ss.mmm" or "s.mmm s".
function secondsIn(text) {
    const clock = /^(\d+):([0-5]\d):([0-5]\d\.\d{3})$/.exec(text);
    if (clock !== null)
        return Number(clock[1]) * 3600 + Number(clock[2]) * 60 + Number(clock[3]);
    const seconds = /^(\d+\.\d{3}) s$/.exec(text);
    assert.ok(seconds !== null, `"${text}" is not a time`);
    return Number(seconds[1]);
}

// A time shown to the millisecond is the nearest to the samples.
function assertTime(text, samples, what) {
    assert.ok(
        Math.abs(secondsIn(text) - samples / sampleRate) <= 0.0005 + 1e-9,
        `${what}: "${text}" for ${samples} samples`);
}

// What the page records for the tests, set up before its own scripts run: its long tasks,
// the handlers it gives the lock screen, the screen wake locks it asks for and gives back
// (a stand-in for the browser's, which a headless browser refuses), and each pause() of its
// player with the player's time.
function instrument() {
    window.longTasks = [];
    new PerformanceObserver((list) => {
        for (const entry of list.getEntries())
            window.longTasks.push(entry.duration);
    }).observe({type: 'longtask', buffered: true});

    window.actionHandlers = {};
    const session = navigator.mediaSession;
    const setActionHandler = session.setActionHandler.bind(session);
    session.setActionHandler = (action, handler) => {
        window.actionHandlers[action] = handler;
        setActionHandler(action, handler);
    };

    window.wakeLockLog = [];
    window.wakeLocks = [];
    Object.defineProperty(navigator, 'wakeLock', {
        configurable: true,
        value: {
            request: async (type) => {
                const lock = new EventTarget();
                lock.type = type;
                lock.released = false;
                const end = (how) => {
                    if (lock.released)
                        return;
                    lock.released = true;
                    window.wakeLockLog.push(how);
                    lock.dispatchEvent(new Event('release'));
                };
                lock.release = async () => end('release');
                // As the browser takes it back when the page is hidden.
                lock.lose = () => end('lost');
                window.wakeLockLog.push(`request ${type}`);
                window.wakeLocks.push(lock);
                return lock;
            },
        },
    });

    window.pauses = [];
    const pause = HTMLMediaElement.prototype.pause;
    HTMLMediaElement.prototype.pause = function() {
        window.pauses.push({time: this.currentTime, src: this.src});
        return pause.call(this);
    };
}

let server;
let browser;

const desktop = {
    width: 1280,
    height: 900
};
const phone = {
    width: 360,
    height: 740,
    isMobile: true,
    hasTouch: true
};

async function openDeck(viewport = desktop) {
    const page = await openPage(browser, server.url, viewport);
    await page.evaluate(instrument);
    return page;
}

async function convertForDeck(page, file, {timeout} = {}) {
    const shown = await convert(page, file, 96, false, {timeout});
    assert.equal(shown.result, true, shown.message);
    await waitFor(page, 'the blocks', () => !document.getElementById('deck').hidden);
    await page.$eval('#player', (player) => {
        player.muted = true;
    });
    // As a person sees the player take the tape before using it: WebKitGTK's player can hang
    // the page when it is given another source while it still reads the start of one.
    await waitFor(page, 'the tape in the player', () => {
        const player = document.getElementById('player');
        return player.readyState >= HTMLMediaElement.HAVE_METADATA || player.error !== null;
    }, {polling: 'raf', timeout});
}

// Every row of the table with its aria-rowindex, scrolled through as a person would, since
// only the rows in view are drawn.
function allRows(page) {
    return page.evaluate(async () => {
        const box = document.getElementById('blocks-scroll');
        const frames = async (count) => {
            for (let i = 0; i < count; ++i)
                await new Promise((resolve) => requestAnimationFrame(resolve));
        };
        const rows = new Map();
        for (let top = 0;; top += Math.max(1, box.clientHeight / 2)) {
            box.scrollTop = top;
            await frames(3);
            for (const row of document.querySelectorAll('#block-rows tr[aria-rowindex]')) {
                rows.set(
                    Number(row.getAttribute('aria-rowindex')),
                    [...row.cells].map((cell) => cell.textContent));
            }
            if (box.scrollTop + box.clientHeight >= box.scrollHeight)
                break;
        }
        box.scrollTop = 0;
        await frames(3);
        return {
            rowCount: document.getElementById('blocks').getAttribute('aria-rowcount'),
            rows: [...rows].sort(([a], [b]) => a - b),
        };
    });
}

// The rows of the table that are drawn now.
function drawnRows(page) {
    return page.$$eval(
        '#block-rows tr[aria-rowindex]',
        (rows) => rows.map((row) => [...row.cells].map((cell) => cell.textContent)));
}

async function setBox(page, box, label, checked) {
    if (await page.$eval(box, (input) => input.checked) !== checked)
        await page.click(label);
    assert.equal(await page.$eval(box, (input) => input.checked), checked);
}
const setStop = (page, checked) => setBox(page, '#stop-after-block', '#stop-label', checked);

// The player's own Play button, the first of its controls: each engine lays them out in its
// own way, so it is found as a person finds it, by trying along them from the left until one
// plays.
async function playerPlay(page) {
    const box = await page.boundingBox('#player');
    for (let x = 4; x < box.width / 2; x += 8) {
        await page.clickAt(box.x + x, box.y + box.height / 2);
        if (!await page.$eval('#player', (player) => player.paused))
            return;
    }
    throw new Error('no Play button found on the player');
}

// Does what starts playback and resolves, at the player's next "playing", to where the
// player and the deck stand then.
async function startPlaying(page, start) {
    await page.evaluate(() => {
        const player = document.getElementById('player');
        window.nextPlaying = new Promise((resolve) => {
            player.addEventListener(
                'playing', () => resolve({
                               time: player.currentTime,
                               position: document.getElementById('position').textContent,
                               block: document.getElementById('position-block').textContent,
                           }),
                {once: true});
        });
    });
    await start();
    return page.evaluate(() => Promise.race([
        window.nextPlaying,
        new Promise((resolve, reject) => setTimeout(() => reject(new Error('no playing')), 5000)),
    ]));
}

// Pauses the player and resolves once it says so, when the page has heard it too.
function pausePlayer(page) {
    return page.$eval('#player', (player) => new Promise((resolve) => {
                                     if (player.paused) {
                                         resolve();
                                         return;
                                     }
                                     player.addEventListener(
                                         'pause', () => resolve(), {once: true});
                                     player.pause();
                                 }));
}

// The stretch that the player has now, saved as a person saves a link, since the page's
// Content-Security-Policy lets no script of it read a blob: address.
async function playerStretch(page) {
    const [{bytes}, duration] = await Promise.all([
        download(
            page,
            () => page.$eval(
                '#player',
                (player) => {
                    const link = document.createElement('a');
                    link.href = player.src;
                    link.download = 'stretch.wav';
                    link.click();
                })),
        page.evaluate(() => new Promise((resolve) => {
                          const player = document.getElementById('player');
                          if (player.readyState >= 1)
                              resolve(player.duration);
                          else
                              player.addEventListener(
                                  'loadedmetadata', () => resolve(player.duration), {once: true});
                      })),
    ]);
    return {bytes, duration};
}

// A stretch is a WAV file of the samples [from, to) of the tape's WAV file behind a lead-in
// of the mid level, and the player reads it as that long.
function assertStretch({bytes, duration}, wav, from, to) {
    const samples = leadInSamples + to - from;
    assert.equal(bytes.length, wavHeaderBytes + samples, `a stretch of ${from} to ${to}`);
    assert.equal(bytes.toString('latin1', 0, 4), 'RIFF');
    assert.equal(bytes.readUInt32LE(4), wavHeaderBytes - riffPreambleBytes + samples);
    assert.ok(bytes.subarray(8, wavHeaderBytes - 4).equals(wav.subarray(8, wavHeaderBytes - 4)));
    assert.equal(bytes.readUInt32LE(wavHeaderBytes - 4), samples);
    const leadIn = bytes.subarray(wavHeaderBytes, wavHeaderBytes + leadInSamples);
    assert.equal(leadIn.findIndex((sample) => sample !== midLevel), -1, 'a lead-in not mid level');
    assert.ok(
        bytes.subarray(wavHeaderBytes + leadInSamples)
            .equals(wav.subarray(wavHeaderBytes + from, wavHeaderBytes + to)),
        `the stretch's samples are not the WAV file's ${from} to ${to}`);
    assert.ok(Math.abs(duration - samples / sampleRate) < 1e-5, `duration ${duration}`);
}

function deckText(page) {
    return page.evaluate(() => ({
                             position: document.getElementById('position').textContent,
                             block: document.getElementById('position-block').textContent,
                             note: document.getElementById('stop-note').textContent,
                         }));
}

// The number of each row marked current, and of each block that the strip draws as current:
// the current block's bar is the taller.
function currentBlocks(page, blocks, samples) {
    return page.evaluate((blocks, samples) => {
        const canvas = document.getElementById('strip-canvas');
        const scale = canvas.width / canvas.clientWidth;
        const context = canvas.getContext('2d');
        const y = Math.floor(4 * scale);
        return {
            rows: [...document.querySelectorAll('#block-rows tr[aria-current="true"]')].map(
                (row) => row.cells[0].textContent),
            strip: blocks
                       .map(({start, samples: length}, index) => {
                           const x = Math.floor(((start + length / 2) / samples) * canvas.width);
                           return context.getImageData(x, y, 1, 1).data[3] > 0 ? index + 1 : 0;
                       })
                       .filter((number) => number > 0),
        };
    }, blocks, samples);
}

// Where on the screen a sample of the tape lies on the strip.
async function stripPoint(page, sample, samples) {
    const box = await page.boundingBox('#strip');
    return {x: box.x + (box.width * sample) / samples, y: box.y + box.height / 2};
}

before(async () => {
    server = await serve(site);
    browser = await launchBrowser({autoplay: true});
});

after(async () => {
    if (browser)
        await closeBrowser(browser);
    server?.server.close();
    rmSync(scratch, {recursive: true, force: true});
});

describe('the table of blocks says where each lies in the WAV file', () => {
    let page;

    before(async () => {
        page = await openPage(browser, server.url, desktop);
    });

    after(() => page.close());

    for (const {name, file, damaged} of deckCases) {
        test(name, async () => {
            await convertForDeck(page, caseFile(file));
            // The download is the whole WAV file still, whatever stretch the player has.
            const {bytes} = await download(page);
            assert.ok(bytes.equals(nativeWav(caseFile(file))), 'the downloaded WAV file differs');
            const found = blocksIn(bytes);
            const {rowCount, rows} = await allRows(page);
            const present = rows.filter(([, cells]) => cells.length > 2);
            const absentRows = rows.filter(([, cells]) => cells.length === 2);
            assert.deepEqual(
                rows.map(([index]) => index), rows.map((row, index) => index + 2), 'aria-rowindex');
            assert.equal(rowCount, String(1 + rows.length));
            present.forEach(([, [number, play, start, length, period, perBit, bytes]], index) => {
                const block = found[index];
                assert.equal(number, String(index + 1));
                assert.equal(play, `Play from block ${number}`);
                assertTime(start, block.start, `block ${number}'s start`);
                assertTime(length, block.samples, `block ${number}'s length`);
                // Every bit of a block's data bytes is as many samples.
                assert.equal(
                    Number(perBit) * 8 * Number(bytes.replace(/, cut short$|,/g, '')),
                    block.samples, `block ${number}: ${period}, ${perBit}, ${bytes}`);
            });
            const absent = found.length - present.length;
            if (absent === 0) {
                assert.deepEqual(absentRows, []);
            } else {
                const [[, [numbers, text]]] = absentRows;
                const [first, last] = [present.length + 1, found.length];
                assert.equal(numbers, first === last ? String(first) : `${first}–${last}`);
                const one = absent === 1;
                const said = new RegExp(
                                 `^${absent} ${one ? 'block' : 'blocks'} declared but not in ` +
                                 `the file: ${one ? 'its gap adds' : 'their gaps add'} (.*) of ` +
                                 'silence$')
                                 .exec(text);
                assert.ok(said !== null, text);
                assertTime(said[1], absent * gapSamples, 'the absent blocks\' gaps');
            }
            assert.equal(
                await page.$eval('#damaged', (line) => line.hidden ? null : line.textContent),
                damaged);
        });
    }

    test('the demo\'s rows, as the listing gives them', async () => {
        await convertForDeck(page, caseFile('demo.bix'));
        const play = (number) => `Play from block ${number}`;
        assert.deepEqual((await allRows(page)).rows.map(([, cells]) => cells), [
            ['1', play(1), '0:00:00.000', '0.600 s', '100', '5', '662'],
            ['2', play(2), '0:00:00.693', '0.300 s', '255', '13', '127'],
            ['3', play(3), '0:00:01.086', '0.300 s', '232', '12', '138'],
            ['4', play(4), '0:00:01.479', '0.299 s', '212', '11', '150'],
            ['5', play(5), '0:00:01.871', '0.299 s', '192', '10', '165'],
            ['6', play(6), '0:00:02.263', '0.300 s', '171', '9', '184'],
            ['7', play(7), '0:00:02.657', '0.300 s', '151', '8', '207'],
            ['8', play(8), '0:00:03.050', '0.300 s', '171', '9', '184'],
            ['9', play(9), '0:00:03.443', '0.299 s', '212', '11', '150'],
            ['10', play(10), '0:00:03.835', '0.500 s', '40', '2', '1,378'],
        ]);
    });

    test('every bit period, and the bytes of a block cut short', async () => {
        await convertForDeck(page, caseFile('every-period.bix'));
        const found = blocksIn(nativeWav(caseFile('every-period.bix')));
        const {rows} = await allRows(page);
        // Each block is one byte: its samples per bit are an eighth of its samples.
        assert.deepEqual(
            rows.map(([, cells]) => cells.slice(4)),
            found.map(({samples}, period) => [String(period), String(samples / 8), '1']));
        await convertForDeck(page, caseFile('ends-early.bix'));
        assert.deepEqual(
            (await drawnRows(page)).map((row) => row[6]), ['1', '1, cut short', undefined]);
    });

    test('the absent blocks\' row spans the table', async () => {
        await convertForDeck(page, caseFile('absent.bix'));
        const absent = await page.$eval('#block-rows tr.absent', (row) => {
            const header = document.querySelector('#blocks thead tr').getBoundingClientRect();
            const box = row.cells[1].getBoundingClientRect();
            return {
                index: row.getAttribute('aria-rowindex'),
                cells: [...row.cells].map((cell) => cell.textContent),
                colSpan: row.cells[1].colSpan,
                spans: Math.abs(box.right - header.right) < 1,
            };
        });
        assert.deepEqual(absent, {
            index: '4',
            cells: ['3', '1 block declared but not in the file: its gap adds 0.093 s of silence'],
            colSpan: 6,
            spans: true,
        });
        assert.equal(
            await page.$eval('#blocks', (table) => table.getAttribute('aria-rowcount')), '4');
    });

    test('a block an hour long', async () => {
        const file = caseFile('over-64-mib.bix');
        await convertForDeck(page, file, {timeout: 60000});
        assert.deepEqual(
            (await drawnRows(page)).map((row) => row.slice(0, 4)),
            [['1', 'Play from block 1', '0:00:00.000', '3610.757 s']]);
        // The player's time is the stretch's: a quarter of a second more than the tape's.
        await page.$eval('#player', (player) => new Promise((resolve) => {
                                        player.addEventListener('seeked', resolve, {once: true});
                                        player.currentTime = 3600.75;
                                    }));
        assert.deepEqual(
            await deckText(page), {position: '1:00:00.500', block: ', block 1', note: ''});
        const duration = await page.$eval('#player', (player) => player.duration);
        const samples = samplesOf(nativeWav(file));
        assert.ok(Math.abs(duration - (leadInSamples + samples) / sampleRate) < 1e-5, duration);
    });
});

describe('the deck as a person plays with it', () => {
    const demoFile = caseFile('demo.bix');
    let page;
    let wav;
    let demo;
    let samples;

    before(async () => {
        page = await openDeck();
        await convertForDeck(page, demoFile);
        wav = nativeWav(demoFile);
        demo = blocksIn(wav);
        samples = samplesOf(wav);
    });

    after(() => page.close());

    test('"Play from block N" plays from the block\'s first sample after a lead-in', async () => {
        await setStop(page, false);
        const starts = {1: '0:00:00.000', 2: '0:00:00.693', 10: '0:00:03.835'};
        for (const number of [2, 10, 1]) {
            const playing = await startPlaying(page, () => playFromBlock(page, number));
            // During the lead-in, the position is the block's start.
            assert.ok(playing.time < 0.25, `${playing.time} s`);
            assert.deepEqual(
                {position: playing.position, block: playing.block},
                {position: starts[number], block: `, block ${number}`});
            assertStretch(await playerStretch(page), wav, demo[number - 1].start, samples);
            await pausePlayer(page);
        }
    });

    test('shows the position and the current block, in the table and on the strip', async () => {
        await page.$eval('#player', (player) => new Promise((resolve) => {
                                        player.addEventListener('seeked', resolve, {once: true});
                                        // 1.5 s into the tape, past the lead-in
                                        player.currentTime = 1.75;
                                    }));
        assert.deepEqual(
            await deckText(page), {position: '0:00:01.500', block: ', block 4', note: ''});
        assert.deepEqual(await currentBlocks(page, demo, samples), {rows: ['4'], strip: [4]});
        const marker =
            await page.$eval('#strip-marker', (element) => parseFloat(element.style.left));
        assert.ok(Math.abs(marker - (100 * 1.5 * sampleRate) / samples) < 0.01, marker);
    });

    test('the position moves at every frame while the tape plays', async () => {
        await startPlaying(page, () => playFromBlock(page, 1));
        const shown = await page.evaluate(async () => {
            const player = document.getElementById('player');
            const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
            while (player.currentTime < 0.3)
                await frame();
            const texts = [];
            for (let i = 0; i < 20; ++i) {
                await frame();
                texts.push(document.getElementById('position').textContent);
            }
            return texts;
        });
        await pausePlayer(page);
        const moves = shown.filter((text, index) => index > 0 && text !== shown[index - 1]);
        assert.ok(moves.length >= 15, shown.join(' '));
    });

    test('the last block becomes current', async () => {
        await startPlaying(page, () => playFromBlock(page, 10));
        await pausePlayer(page);
        assert.deepEqual(await currentBlocks(page, demo, samples), {rows: ['10'], strip: [10]});
        assert.equal((await deckText(page)).block, ', block 10');
    });

    // The player's time and what it has played, at each "ended", before the page moves on.
    function recordEnds() {
        return page.evaluate(() => {
            window.ends = [];
            const player = document.getElementById('player');
            window.addEventListener('ended', () => {
                window.ends.push({
                    src: player.src,
                    time: player.currentTime,
                    duration: player.duration,
                    played: Array.from(
                        {length: player.played.length},
                        (_, i) => [player.played.start(i), player.played.end(i)]),
                });
            }, true);
        });
    }

    function assertEndedWithin(ended, from, to) {
        const duration = (leadInSamples + to - from) / sampleRate;
        assert.ok(Math.abs(ended.duration - duration) < 1e-5, `duration ${ended.duration}`);
        assert.ok(ended.time <= ended.duration, `at ${ended.time} s`);
        for (const [, end] of ended.played)
            assert.ok(end <= ended.duration, `played to ${end} s of ${ended.duration} s`);
    }

    test(
        'with "Stop after each block", a busy page still stops in the gap; Play goes on',
        async () => {
            await setStop(page, true);
            await recordEnds();
            await startPlaying(page, () => playFromBlock(page, 1));
            const firstStretch = await page.$eval('#player', (player) => player.src);
            // The main thread busy for 2 s from 0.7 s into the stretch, past block 1's end.
            const busy = await page.evaluate(async () => {
                const player = document.getElementById('player');
                while (player.currentTime < 0.7)
                    await new Promise((resolve) => requestAnimationFrame(resolve));
                const from = player.currentTime;
                const end = performance.now() + 2000;
                while (performance.now() < end) {
                    // as a page laying out a long table is busy
                }
                return from;
            });
            assert.ok(busy < 0.8, `busy from ${busy} s`);
            await waitFor(page, 'a stop', () => document.getElementById('stop-note').textContent);
            const [ended] = await page.evaluate(() => window.ends);
            assert.equal(ended.src, firstStretch);
            const stop = gapMiddle(demo, 0);
            assertEndedWithin(ended, 0, stop);
            assert.deepEqual(await deckText(page), {
                position: '0:00:00.693',
                block: ', block 2',
                note: 'Stopped after block 1 of 10; Play goes on with block 2.',
            });
            assert.equal(await page.$eval('#player', (player) => player.paused), true);
            const secondStretch = await playerStretch(page);
            assertStretch(secondStretch, wav, demo[1].start, gapMiddle(demo, 1));

            const playing = await startPlaying(page, () => playerPlay(page));
            assert.deepEqual(
                {position: playing.position, block: playing.block},
                {position: '0:00:00.693', block: ', block 2'});
            await waitFor(
                page, 'the second stop',
                () => document.getElementById('stop-note').textContent.includes('block 2 of'));
            const [, second] = await page.evaluate(() => window.ends);
            assertEndedWithin(second, demo[1].start, gapMiddle(demo, 1));
            assert.deepEqual(await deckText(page), {
                position: '0:00:01.086',
                block: ', block 3',
                note: 'Stopped after block 2 of 10; Play goes on with block 3.',
            });
            assertStretch(await playerStretch(page), wav, demo[2].start, gapMiddle(demo, 2));
        });

    test('at twice the speed, the stretch still stops after its block', async () => {
        await setStop(page, true);
        await page.$eval('#player', (player) => {
            player.playbackRate = 2;
        });
        await startPlaying(page, () => playFromBlock(page, 3));
        await waitFor(
            page, 'a stop',
            () => document.getElementById('stop-note').textContent.includes('block 3 of'));
        assert.deepEqual(await deckText(page), {
            position: '0:00:01.479',
            block: ', block 4',
            note: 'Stopped after block 3 of 10; Play goes on with block 4.',
        });
        assertStretch(await playerStretch(page), wav, demo[3].start, gapMiddle(demo, 3));
        assert.equal(await page.$eval('#player', (player) => player.playbackRate), 2);
        await page.$eval('#player', (player) => {
            player.playbackRate = 1;
        });
    });

    // A stretch to the tape's end is playing when the box is ticked: the page pauses the
    // player in the gap after the block that plays.
    for (const rate of [1, 2]) {
        test(
            `ticking the box while a block plays, at ${rate}×, stops after that block`,
            async () => {
                await setStop(page, false);
                await page.$eval('#player', (player, rate) => {
                    player.playbackRate = rate;
                }, rate);
                await startPlaying(page, () => playFromBlock(page, 5));
                const stretch = await page.$eval('#player', (player) => player.src);
                await page.evaluate(async () => {
                    const player = document.getElementById('player');
                    while (player.currentTime < 0.3)
                        await new Promise((resolve) => requestAnimationFrame(resolve));
                    window.pauses = [];
                });
                await page.click('#stop-label');
                await waitFor(
                    page, 'a stop',
                    () => document.getElementById('stop-note').textContent.includes('block 5 of'));
                const [paused] = await page.evaluate(() => window.pauses);
                assert.equal(paused.src, stretch);
                const sample = demo[4].start + Math.round(paused.time * sampleRate) - leadInSamples;
                assert.ok(
                    sample >= demo[4].start + demo[4].samples && sample < demo[5].start,
                    `paused at sample ${sample}, not in the gap from ${
                        demo[4].start + demo[4].samples} to ${demo[5].start}`);
                assert.deepEqual(await deckText(page), {
                    position: '0:00:02.263',
                    block: ', block 6',
                    note: 'Stopped after block 5 of 10; Play goes on with block 6.',
                });
                assertStretch(await playerStretch(page), wav, demo[5].start, gapMiddle(demo, 5));
                await page.$eval('#player', (player) => {
                    player.playbackRate = 1;
                });
            });
    }

    test('a tap on the strip plays from that block, or from the nearest', async () => {
        await setStop(page, false);
        await startPlaying(page, () => playFromBlock(page, 1));
        const gap = (index, part) => demo[index].start + demo[index].samples + part * gapSamples;
        // [where, the block it plays from]
        for (const [sample, number] of [
                 [demo[6].start + demo[6].samples / 2, 7],
                 [gap(2, 3 / 4), 4],
                 [gap(2, 1 / 4), 3],
        ]) {
            const {x, y} = await stripPoint(page, sample, samples);
            await page.clickAt(x, y);
            await waitFor(
                page, `block ${number}`,
                (text) => document.getElementById('position-block').textContent === text,
                {arg: `, block ${number}`});
            assert.equal(await page.$eval('#player', (player) => player.paused), false);
            assertStretch(await playerStretch(page), wav, demo[number - 1].start, samples);
        }
        await pausePlayer(page);
    });

    test('plays with no error on the page', async () => {
        assert.deepEqual(await page.problems(), []);
    });
});

describe('the lock screen, a headset and the screen', () => {
    // Three blocks of 1.8 s each, so that a block can be more than a second in.
    let file;
    let page;
    let wav;
    let blocks;
    let samples;

    before(async () => {
        file = bixFile('long.bix', '[(255, bytes(range(256)) * 3)] * 3');
        wav = nativeWav(file);
        blocks = blocksIn(wav);
        samples = samplesOf(wav);
        page = await openDeck();
        await convertForDeck(page, file);
        await setStop(page, false);
    });

    after(() => page.close());

    const metadata = () => page.evaluate(() => {
        const {title, artist} = navigator.mediaSession.metadata ?? {};
        return {title, artist};
    });

    async function act(action, details = {}) {
        await page.evaluate(
            (action, details) => window.actionHandlers[action]({action, ...details}), action,
            details);
    }

    test('previous and next track, seeking, and what the lock screen shows', async () => {
        await startPlaying(page, () => playFromBlock(page, 1));
        assert.deepEqual(
            await page.evaluate(() => Object.keys(window.actionHandlers).sort()),
            ['nexttrack', 'pause', 'play', 'previoustrack', 'seekto']);
        assert.deepEqual(await metadata(), {title: 'long.bix', artist: 'Block 1 of 3'});
        // Each action is taken while the tape plays, which it plays on; the tape is then held
        // where the action put it, so that the next action starts from there however long
        // the checks take.
        await pausePlayer(page);
        // [the action, its details, the stretch's start, the position, its block]
        for (const [action, details, from, position, number] of [
                 ['nexttrack', {}, blocks[1].start, '0:00:01.904', 2],
                 ['seekto', {seekTime: 3}, 3 * sampleRate, '0:00:03.000', 2],
                 ['previoustrack', {}, blocks[1].start, '0:00:01.904', 2],
                 ['previoustrack', {}, blocks[0].start, '0:00:00.000', 1],
                 ['previoustrack', {}, blocks[0].start, '0:00:00.000', 1],
                 ['nexttrack', {}, blocks[1].start, '0:00:01.904', 2],
                 ['nexttrack', {}, blocks[2].start, '0:00:03.808', 3],
        ]) {
            await startPlaying(page, () => act('play'));
            // Where the deck stands as the new stretch starts to play, in its lead-in.
            const playing = await startPlaying(page, () => act(action, details));
            await pausePlayer(page);
            const what = `${action} to ${position}`;
            assertStretch(await playerStretch(page), wav, from, samples);
            assert.equal(playing.position, position, what);
            assert.equal(playing.block, `, block ${number}`, what);
            assert.deepEqual(await metadata(), {title: 'long.bix', artist: `Block ${number} of 3`});
        }
        // At the last block, next track stays.
        await startPlaying(page, () => act('play'));
        const last = await page.$eval('#player', (player) => player.src);
        await act('nexttrack');
        assert.equal(await page.$eval('#player', (player) => player.src), last);
        await act('pause');
        assert.equal(await page.$eval('#player', (player) => player.paused), true);
        await startPlaying(page, () => act('play'));
        await pausePlayer(page);
    });

    test('what the lock screen shows follows the tape as it plays', async () => {
        // A tenth of a second before block 2.
        await act('seekto', {seekTime: blocks[1].start / sampleRate - 0.1});
        await startPlaying(page, () => playerPlay(page));
        await page.waitForFunction(
            () => navigator.mediaSession.metadata?.artist === 'Block 2 of 3', {timeout: 3000});
        await pausePlayer(page);
    });

    test('the handlers are set again when playback starts', async () => {
        // As a browser that forgets them when playback starts.
        await page.evaluate(() => {
            for (const action of Object.keys(window.actionHandlers))
                navigator.mediaSession.setActionHandler(action, null);
        });
        await startPlaying(page, () => playerPlay(page));
        assert.deepEqual(
            await page.evaluate(
                () => Object.entries(window.actionHandlers)
                          .filter(([, handler]) => typeof handler === 'function')
                          .map(([action]) => action)
                          .sort()),
            ['nexttrack', 'pause', 'play', 'previoustrack', 'seekto']);
        await pausePlayer(page);
    });

    test('the screen is kept on while the tape plays, and let go on pause', async () => {
        const log = () => page.evaluate(() => window.wakeLockLog.splice(0));
        await log();
        await startPlaying(page, () => playFromBlock(page, 1));
        await waitFor(page, 'a wake lock', () => window.wakeLockLog.length > 0, {polling: 50});
        assert.deepEqual(await log(), ['request screen']);
        await pausePlayer(page);
        await waitFor(page, 'the lock let go', () => window.wakeLockLog.length > 0, {polling: 50});
        assert.deepEqual(await log(), ['release']);
        // The browser takes the lock back while the page is hidden; the page asks again as it
        // shows.
        await startPlaying(page, () => playerPlay(page));
        await waitFor(page, 'a wake lock', () => window.wakeLockLog.length > 0, {polling: 50});
        await page.evaluate(() => {
            window.wakeLocks.at(-1).lose();
            document.dispatchEvent(new Event('visibilitychange'));
        });
        await waitFor(page, 'a wake lock', () => window.wakeLockLog.length > 2, {polling: 50});
        assert.deepEqual(await log(), ['request screen', 'lost', 'request screen']);
        // Unticked while playing, the lock goes; none is asked for after.
        await setBox(page, '#keep-screen-on', '#keep-screen-on-label', false);
        await waitFor(page, 'the lock let go', () => window.wakeLockLog.length > 0, {polling: 50});
        await pausePlayer(page);
        await startPlaying(page, () => playFromBlock(page, 2));
        await waitFor(
            page, 'the tape played on', () => document.getElementById('player').currentTime >= 0.3,
            {polling: 'raf'});
        await pausePlayer(page);
        assert.deepEqual(await log(), ['release']);
        await setBox(page, '#keep-screen-on', '#keep-screen-on-label', true);
        assert.deepEqual(await page.problems(), []);
    });
});

describe('the deck\'s layout', () => {
    // Each row drawn, with its box and those of its cells, the table's box, and the viewport.
    function layout(page) {
        return page.evaluate(() => {
            const box = document.getElementById('blocks-scroll');
            const rect = (element) => {
                const {left, right, top, bottom, width, height} = element.getBoundingClientRect();
                return {left, right, top, bottom, width, height};
            };
            return {
                viewport:
                    {width: window.innerWidth, scrollWidth: document.documentElement.scrollWidth},
                box: {
                    ...rect(box),
                    clientHeight: box.clientHeight,
                    clientWidth: box.clientWidth,
                    scrollHeight: box.scrollHeight,
                    scrollWidth: box.scrollWidth,
                    head: document.querySelector('#blocks thead').getBoundingClientRect().height,
                },
                rows: [...document.querySelectorAll('#block-rows tr[aria-rowindex]')].map(
                    (row) => ({
                        ...rect(row),
                        cells: [...row.cells].map((cell) => ({
                                                      ...rect(cell),
                                                      text: cell.textContent,
                                                      shown: cell.checkVisibility(),
                                                      clipped: cell.scrollWidth > cell.clientWidth,
                                                  })),
                    })),
            };
        });
    }

    let page;

    before(async () => {
        page = await openPage(browser, server.url, desktop);
    });

    after(() => page.close());

    test('at 1280 px the demo\'s ten rows show whole, in a box that does not scroll', async () => {
        await convertForDeck(page, caseFile('demo.bix'));
        const {box, rows} = await layout(page);
        assert.equal(rows.length, 10);
        assert.ok(
            box.scrollHeight <= box.clientHeight, `${box.scrollHeight} > ${box.clientHeight}`);
        assert.ok(box.scrollWidth <= box.clientWidth);
        for (const row of rows)
            assert.ok(row.top >= box.top + box.head - 0.5 && row.bottom <= box.bottom + 0.5, row);
    });

    test('at 1280 px a longer tape scrolls in a box of fifteen whole rows', async () => {
        await convertForDeck(page, caseFile('every-period.bix'));
        const {box, rows} = await layout(page);
        assert.ok(box.scrollHeight > box.clientHeight);
        assert.ok(box.scrollWidth <= box.clientWidth);
        // Below the header, the box shows fifteen rows, each whole, and nothing of the next.
        const seen = (row) =>
            Math.min(row.bottom, box.bottom) - Math.max(row.top, box.top + box.head);
        const inView = rows.filter((row) => seen(row) > 0.01);
        assert.deepEqual(
            inView.map((row) => Math.round(seen(row) * 100) / 100), Array(15).fill(rows[0].height));
    });

    test('at 360 px each row\'s fields all show, none off to the side', async () => {
        const small = await openPage(browser, server.url, phone);
        for (const file of ['every-period.bix', 'ends-early.bix']) {
            await convertForDeck(small, caseFile(file));
            const {viewport, box, rows} = await layout(small);
            assert.ok(viewport.scrollWidth <= viewport.width, `${file}: the page scrolls sideways`);
            assert.ok(box.scrollWidth <= box.clientWidth, `${file}: the table scrolls sideways`);
            for (const row of rows.filter((row) => row.top < box.bottom && row.bottom > box.top)) {
                for (const cell of row.cells) {
                    const where = `${file}: "${cell.text}"`;
                    assert.ok(cell.shown && cell.width > 0, `${where} is hidden`);
                    assert.ok(
                        cell.left >= 0 && cell.right <= viewport.width, `${where} is off-screen`);
                    assert.ok(!cell.clipped, `${where} is cut`);
                }
                if (row.cells.length === 2)
                    continue;  // the absent blocks' row
                // The number, Play, start and length on the row's first line.
                assert.equal(row.cells.length, 7);
                const [number, play, start, length] = row.cells;
                assert.ok(
                    [play, start, length].every((cell) => cell.top === number.top),
                    row.cells[0].text);
            }
        }
        assert.ok(
            (await drawnRows(small)).some((row) => row[6] === '1, cut short'), 'no "cut short"');
        await small.close();
    });

    test(
        'fits a phone, its fingers and dark mode; a tap on the strip moves to that block',
        async (t) => {
            const night = await launchBrowser({autoplay: true, colorScheme: 'dark'});
            t.after(() => closeBrowser(night));
            const small = await openPage(night, server.url, phone);
            await convertForDeck(small, caseFile('every-period.bix'));
            const fit = await small.evaluate(() => {
                const scroller = document.getElementById('blocks-scroll');
                return {
                    pageFits: document.documentElement.scrollWidth <= window.innerWidth,
                    tableScrolls: scroller.scrollHeight > scroller.clientHeight,
                    small: [...document.querySelectorAll(
                                '#stop-label, #keep-screen-on-label, #strip, #block-rows button')]
                               .map(
                                   (target) =>
                                       [target.id || target.textContent,
                                        target.getBoundingClientRect()])
                               .filter(([, box]) => box.width < 44 || box.height < 44)
                               .map(([id, box]) => `${id} ${box.width}x${box.height}`),
                };
            });
            assert.deepEqual(fit, {pageFits: true, tableScrolls: true, small: []});
            const contrasts = await textContrasts(
                small, '#deck p, #deck span, #deck label, #deck th, #deck td, #deck caption');
            assert.ok(contrasts.length > 20);
            assert.deepEqual(contrasts.filter(([, contrast]) => contrast < 4.5), []);

            const demoFile = caseFile('demo.bix');
            await convertForDeck(small, demoFile);
            const wav = nativeWav(demoFile);
            const demo = blocksIn(wav);
            const starts = {1: '0:00:00.000', 4: '0:00:01.479', 10: '0:00:03.835'};
            for (const number of [4, 10, 1]) {
                const block = demo[number - 1];
                await small.$eval('#strip', (strip) => strip.scrollIntoView());
                const {x, y} =
                    await stripPoint(small, block.start + block.samples / 2, samplesOf(wav));
                await small.tapAt(x, y);
                await waitFor(
                    small, `block ${number}`,
                    (text) => document.getElementById('position-block').textContent === text,
                    {arg: `, block ${number}`});
                assert.equal(
                    await small.$eval('#position', (line) => line.textContent), starts[number]);
                assertStretch(await playerStretch(small), wav, block.start, samplesOf(wav));
            }
            await small.close();
        });
});

describe('a tape of 32,766 blocks', () => {
    test('draws in short tasks, with few nodes, and plays from its last block', async () => {
        // One byte in each block: a tape of the most blocks a BIX file can declare.
        const file = bixFile('many.bix', '[(100, b"\\x5a")] * 32766');
        const page = await openDeck();
        await convertForDeck(page, file, {timeout: 60000});
        const wav = nativeWav(file);
        const blocks = blocksIn(wav);
        assert.equal(blocks.length, 32766);
        const nodes = await page.evaluate(() => document.getElementsByTagName('*').length);
        assert.equal(
            await page.$eval('#blocks', (table) => table.getAttribute('aria-rowcount')), '32767');
        // A second of the tape from its start, across a dozen blocks, each redrawing the strip.
        await setStop(page, false);
        await startPlaying(page, () => playFromBlock(page, 1));
        await waitFor(
            page, 'block 12',
            () => document.getElementById('position-block').textContent === ', block 12');
        await pausePlayer(page);
        // To the table's end by the keyboard, then Play from the block there.
        await page.focus('#blocks-scroll');
        await page.press('End');
        await waitFor(
            page, 'the last row',
            () => [...document.querySelectorAll('#block-rows button')].some(
                (button) => button.textContent === 'Play from block 32766'));
        await setStop(page, true);
        const playing = await startPlaying(page, () => playFromBlock(page, 32766));
        assert.equal(playing.block, ', block 32766');
        assertStretch(await playerStretch(page), wav, blocks.at(-1).start, samplesOf(wav));
        assert.deepEqual(
            await page.$$eval(
                '#block-rows tr[aria-current="true"]',
                (rows) => rows.map((row) => row.getAttribute('aria-rowindex'))),
            ['32767']);
        await pausePlayer(page);
        // A browser that does not time long tasks says nothing of them.
        const longest = await page.evaluate(
            () => PerformanceObserver.supportedEntryTypes.includes('longtask') ?
                Math.max(0, ...window.longTasks) :
                null);
        const tasks = longest === null ? 'no long tasks timed' : `longest task ${longest} ms`;
        console.log(`32,766 blocks: ${tasks}, ${nodes} elements`);
        if (longest !== null)
            assert.ok(longest < 500, `a task of ${longest} ms`);
        assert.ok(nodes < 3000, `${nodes} elements`);
        assert.deepEqual(await page.problems(), []);
        await page.close();
    });
});

describe('what the deck needs and what it must not hide', () => {
    test('a listing that fails hides no conversion', async () => {
        const variant = await siteCopy(site, {'zaz2ade-blocks.wasm': null});
        const broken = await openPage(browser, variant.url);
        await convertForDeck(broken, caseFile('gaps.bix'));
        assert.equal(
            await broken.$eval('#unlisted', (line) => line.hidden ? null : line.textContent),
            'The blocks could not be listed: zaz2ade-blocks.wasm could not be loaded (HTTP 404).');
        assert.ok((await download(broken)).bytes.equals(nativeWav(caseFile('gaps.bix'))));
        await broken.close();
        variant.close();
    });

    test('a failed conversion shows no deck', async () => {
        const page = await openPage(browser, server.url);
        await convertForDeck(page, caseFile('gaps.bix'));
        const shown = await convert(page, caseFile('game.bix'), 96, false);
        assert.equal(shown.failure, true);
        assert.deepEqual(
            await page.evaluate(
                () =>
                    [document.getElementById('deck').checkVisibility(),
                     document.querySelectorAll('#block-rows tr').length]),
            [false, 0]);
        await page.close();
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
        await offline.reload();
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
        await kept.reload();
        await kept.waitForFunction(
            (oldCache) =>
                caches.keys().then((names) => names.length === 1 && names[0] !== oldCache),
            {polling: 50, timeout: 5000}, oldCache);
        copy.close();
        await kept.reload();
        assert.equal(await kept.$eval('h1', (heading) => heading.textContent), 'BIX to WAV, again');
        await convertsRight(kept);
        await kept.close();
    });
});
