// SPDX-License-Identifier: ISC
// The page as a tape deck, in headless Chromium: the table of blocks against the WAV file's
// own positions, found here from its bytes; each start of playback as the sound the player is
// given, a stretch between two stretches of the mid level that, with "Stop after each block",
// stops by itself in the gap after the block, however busy the page; the lock screen's
// controls and the screen kept on; the layout at a desktop's width and a phone's; a tape of
// 32,766 blocks; a stretch whose start the player never reads; and the page back after a
// reload with its server gone.
//   node --test tests/web/deck_test.mjs   with SITE, CASES and ZAZ2ADE set (make web-test)
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';

import {closeBrowser, convert, download, launchBrowser, openPage, playFromBlock, siteCopy, textContrasts, waitFor} from './browser.mjs';
import {front} from './front_server.mjs';
import {nativeWav} from './native.mjs';
import {serve} from './static_server.mjs';
import {after, before, describe, test} from './timed_test.mjs';

const site = process.env.SITE;
// Whole, since the Linux program runs in a folder of its own (native.mjs).
const casesFolder = resolve(process.env.CASES);
const {
    deck: deckCases,
    sample_rate: sampleRate,
    wav_header_bytes: wavHeaderBytes,
    gap_samples: gapSamples,
    // The mid level before every start of playback, and after every stop.
    lead_in_samples: leadInSamples,
    lead_out_samples: leadOutSamples,
} = JSON.parse(readFileSync(join(casesFolder, 'cases.json'), 'utf8'));
const midLevel = 128;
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
    window.positionStates = [];
    const setPositionState = session.setPositionState.bind(session);
    session.setPositionState = (state) => {
        window.positionStates.push(state);
        setPositionState(state);
    };

    window.wakeLockLog = [];
    window.wakeLocks = [];
    Object.defineProperty(navigator, 'wakeLock', {
        configurable: true,
        value: {
            request: async (type) => {
                window.wakeLockLog.push(`request ${type}`);
                // Granted once the test lets it, where it holds them.
                if (window.heldWakeLocks)
                    await new Promise((grant) => window.heldWakeLocks.push(grant));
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
        new Promise((resolve, reject) => setTimeout(() => reject(new Error('no playing')), 30000)),
    ]));
}

// Moves the player's time as its own seek bar does, once the player can seek that far, and
// resolves at its "seeked".
async function seekPlayer(page, time, timeout = 5000) {
    await waitFor(page, `the player able to seek to ${time} s`, (time) => {
        const {seekable} = document.getElementById('player');
        return seekable.length > 0 && seekable.end(seekable.length - 1) >= time;
    }, {arg: time, polling: 50, timeout});
    await page.$eval(
        '#player', (player, time) => new Promise((resolve) => {
                       player.addEventListener('seeked', resolve, {once: true});
                       player.currentTime = time;
                   }),
        time);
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
    // A stretch given while the player still reads the start of the last waits for that start:
    // the player's address is its stretch once it has read the start of what it has.
    await waitFor(
        page, 'the player with the start of its stretch read',
        () => document.getElementById('player').readyState >= HTMLMediaElement.HAVE_METADATA,
        {polling: 50, timeout: 60000});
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

// The header's two sizes count the bytes that follow them.
function assertSizes(header, bytes) {
    assert.equal(header.readUInt32LE(4), bytes - riffPreambleBytes, 'the RIFF chunk\'s size');
    assert.equal(header.readUInt32LE(wavHeaderBytes - 4), bytes - wavHeaderBytes, 'the data size');
}

// A stretch is a WAV file of the samples [from, to) of the tape's WAV file between a lead-in
// and a lead-out of the mid level, and the player reads it as that long.
function assertStretch({bytes, duration}, wav, from, to) {
    const samples = leadInSamples + to - from + leadOutSamples;
    assert.equal(bytes.length, wavHeaderBytes + samples, `a stretch of ${from} to ${to}`);
    assert.equal(bytes.toString('latin1', 0, 4), 'RIFF');
    assertSizes(bytes, bytes.length);
    assert.ok(bytes.subarray(8, wavHeaderBytes - 4).equals(wav.subarray(8, wavHeaderBytes - 4)));
    const sliceStart = wavHeaderBytes + leadInSamples;
    const sliceEnd = sliceStart + to - from;
    const leadIn = bytes.subarray(wavHeaderBytes, sliceStart);
    assert.equal(leadIn.findIndex((sample) => sample !== midLevel), -1, 'a lead-in not mid level');
    assert.ok(
        bytes.subarray(sliceStart, sliceEnd)
            .equals(wav.subarray(wavHeaderBytes + from, wavHeaderBytes + to)),
        `the stretch's samples are not the WAV file's ${from} to ${to}`);
    const leadOut = bytes.subarray(sliceEnd);
    assert.equal(
        leadOut.findIndex((sample) => sample !== midLevel), -1, 'a lead-out not mid level');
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

    test('the absent blocks\' row spans the table; the strip outlines them', async () => {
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
        // The strip outlines their silence, right of the last bar, to its right edge.
        const wav = nativeWav(caseFile('absent.bix'));
        const last = blocksIn(wav).findLast((block) => block.samples > 0);
        const outline = await page.evaluate(() => {
            const canvas = document.getElementById('strip-canvas');
            const {width, height} = canvas;
            const {data} = canvas.getContext('2d').getImageData(0, 0, width, height);
            const grey = [107, 107, 107];
            const columns = new Set();
            const edge = [];
            for (let y = 0; y < height; ++y) {
                for (let x = 0; x < width; ++x) {
                    const at = 4 * (y * width + x);
                    if (data[at + 3] > 0 &&
                        grey.every((value, i) => Math.abs(data[at + i] - value) <= 24)) {
                        columns.add(x);
                        if (x === width - 2 && y > 8 && y < height - 8)
                            edge.push(y);
                    }
                }
            }
            return {
                width,
                left: Math.min(...columns),
                right: Math.max(...columns),
                edge: edge.length > 0
            };
        });
        assert.ok(
            outline.left >= ((last.start + last.samples) / samplesOf(wav)) * outline.width,
            `the outline from ${outline.left}`);
        assert.deepEqual([outline.right, outline.edge], [outline.width - 1, true]);
    });

    test('a block an hour long', async () => {
        const file = caseFile('over-64-mib.bix');
        await convertForDeck(page, file, {timeout: 60000});
        assert.deepEqual(
            (await drawnRows(page)).map((row) => row.slice(0, 4)),
            [['1', 'Play from block 1', '0:00:00.000', '3610.757 s']]);
        // The player's time is the stretch's: a quarter of a second more than the tape's. WebKitGTK
        // reads the stretch whole before it seeks in it, up to half a minute under load.
        await seekPlayer(page, 3600.75, 60000);
        assert.deepEqual(
            await deckText(page), {position: '1:00:00.500', block: ', block 1', note: ''});
        const duration = await page.$eval('#player', (player) => player.duration);
        const samples = samplesOf(nativeWav(file));
        assert.ok(
            Math.abs(duration - (leadInSamples + samples + leadOutSamples) / sampleRate) < 1e-5,
            duration);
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
        // 1.5 s into the tape, past the lead-in
        await seekPlayer(page, 1.75);
        assert.deepEqual(
            await deckText(page), {position: '0:00:01.500', block: ', block 4', note: ''});
        assert.deepEqual(await currentBlocks(page, demo, samples), {rows: ['4'], strip: [4]});
        const marker =
            await page.$eval('#strip-marker', (element) => parseFloat(element.style.left));
        assert.ok(Math.abs(marker - (100 * 1.5 * sampleRate) / samples) < 0.01, marker);
    });

    // The player's own time moves as often as the browser moves it, Chromium at every frame and
    // Firefox every 40 ms: the position moves with it, at each frame at which it moved, and
    // not only at the player's few timeupdate events a second.
    test('the position moves at every frame while the tape plays', async () => {
        await startPlaying(page, () => playFromBlock(page, 1));
        const frames = await page.evaluate(async () => {
            const player = document.getElementById('player');
            const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
            while (player.currentTime < 0.3)
                await frame();
            const seen = [];
            for (let i = 0; i < 20; ++i) {
                await frame();
                seen.push({
                    time: player.currentTime,
                    position: document.getElementById('position').textContent,
                });
            }
            return seen;
        });
        await pausePlayer(page);
        const shown = frames.map(({time, position}) => `${time} ${position}`).join(', ');
        const moved = (key) =>
            frames.map((_, index) => index)
                .filter((index) => index > 0 && frames[index][key] !== frames[index - 1][key]);
        assert.ok(moved('time').length >= 5, shown);
        assert.deepEqual(moved('position'), moved('time'), shown);
    });

    test('the last block becomes current', async () => {
        await startPlaying(page, () => playFromBlock(page, 10));
        await pausePlayer(page);
        assert.deepEqual(await currentBlocks(page, demo, samples), {rows: ['10'], strip: [10]});
        assert.equal((await deckText(page)).block, ', block 10');
    });

    test('a tape played to its end waits at its first sample for Play', async () => {
        await setStop(page, false);
        await startPlaying(page, () => playFromBlock(page, 10));
        await waitFor(
            page, 'the stop at the tape\'s end',
            () => document.getElementById('stop-note').textContent !== '');
        assert.deepEqual(await deckText(page), {
            position: '0:00:00.000',
            block: ', block 1',
            note: 'Stopped after block 10 of 10; Play goes on with block 1.',
        });
        assert.equal(await page.$eval('#player', (player) => player.paused), true);
        assertStretch(await playerStretch(page), wav, 0, samples);
    });

    // The player's time and what it has played, at each "ended", before the page moves on;
    // and where the deck and the lock screen stand then, at the lead-out's end.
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
                    position: document.getElementById('position').textContent,
                    block: document.getElementById('position-block').textContent,
                    marker: parseFloat(document.getElementById('strip-marker').style.left),
                    rows: [...document.querySelectorAll('#block-rows tr[aria-current="true"]')].map(
                        (row) => row.cells[0].textContent),
                    lockScreen: window.positionStates.at(-1).position,
                });
            }, true);
        });
    }

    // The stretch [from, to) ended past its lead-out, with the deck at the stop, in the block.
    function assertEndedWithin(ended, from, to, number) {
        const duration = (leadInSamples + to - from + leadOutSamples) / sampleRate;
        assert.ok(Math.abs(ended.duration - duration) < 1e-5, `duration ${ended.duration}`);
        assert.ok(
            ended.time > (leadInSamples + to - from) / sampleRate && ended.time <= ended.duration,
            `at ${ended.time} s`);
        for (const [, end] of ended.played)
            assert.ok(end <= ended.duration, `played to ${end} s of ${ended.duration} s`);
        assertTime(ended.position, to, 'the position at the end');
        assert.equal(ended.block, `, block ${number}`);
        assert.deepEqual(ended.rows, [String(number)]);
        assert.ok(
            Math.abs(ended.marker - (100 * to) / samples) < 1e-3, `the marker at ${ended.marker}%`);
        assert.ok(
            Math.abs(ended.lockScreen - to / sampleRate) < 1e-3,
            `the lock screen at ${ended.lockScreen} s`);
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
            assertEndedWithin(ended, 0, stop, 1);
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
            assertEndedWithin(second, demo[1].start, gapMiddle(demo, 1), 2);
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

    test(
        'a stretch as long as a WAV file can be has its lead-out cut to what it counts',
        async () => {
            // The most samples a WAV file's header can count.
            const longest = 2 ** 32 - 1 - (wavHeaderBytes - riffPreambleBytes);
            const whole = longest - leadInSamples - leadOutSamples;
            // [the tape's samples in the stretch, its lead-out]
            const cases = [
                [whole, leadOutSamples],
                [whole + 1, leadOutSamples - 1],
                [longest - leadInSamples, 0],
            ];
            const made = await page.evaluate(async (longest, cases, headerBytes) => {
                const {stretchBlob} = await import('./stretch.js');
                // A tape of that many samples of 200, each mebibyte the same Blob, never
                // copied.
                const mebibyte = 1 << 20;
                const piece = new Blob([new Uint8Array(mebibyte).fill(200)]);
                const header = new Uint8Array(headerBytes);
                const parts = [header];
                for (let left = longest; left > 0; left -= mebibyte)
                    parts.push(left >= mebibyte ? piece : piece.slice(0, left));
                const wav = new Blob(parts);
                return Promise.all(cases.map(async ([samples, leadOut]) => {
                    const stretch = stretchBlob(wav, header, longest - samples, longest);
                    const tail = stretch.slice(stretch.size - leadOut - 1);
                    return {
                        size: stretch.size,
                        header:
                            [...new Uint8Array(await stretch.slice(0, headerBytes).arrayBuffer())],
                        tail: [...new Uint8Array(await tail.arrayBuffer())],
                    };
                }));
            }, longest, cases, wavHeaderBytes);
            cases.forEach(([samples, leadOut], index) => {
                const {size, header, tail} = made[index];
                assert.equal(size, wavHeaderBytes + leadInSamples + samples + leadOut);
                assertSizes(Buffer.from(header), size);
                assert.deepEqual(tail, [200, ...Array(leadOut).fill(midLevel)]);
            });
        });

    // A stretch to the tape's end is playing when the box is ticked: the page pauses the
    // player in the gap after the block that plays, at either speed, after a Pause and a Play,
    // and where the page's timers fire before the player gets there, as they do when it lags.
    const earlyTimers = () => page.evaluate(() => {
        window.setTimeoutOnTime = window.setTimeout;
        window.setTimeout = (handler, delay, ...args) =>
            window.setTimeoutOnTime(handler, delay / 4, ...args);
    });
    const timersOnTime = () => page.evaluate(() => {
        window.setTimeout = window.setTimeoutOnTime;
    });
    const pauseAndPlay = async () => {
        await pausePlayer(page);
        await startPlaying(page, () => page.$eval('#player', (player) => player.play()));
    };
    const spedUp = () => page.$eval('#player', (player) => {
        player.playbackRate = 2;
    });
    const nothing = async () => {};
    for (const {what, rate = 1, beforeTick = nothing, afterTick = nothing, afterStop = nothing} of
             [{what: 'at 1×'},
              {what: 'at 2×', rate: 2},
              {what: 'paused and played again', afterTick: pauseAndPlay},
              {what: 'sped up to 2× after', afterTick: spedUp},
              {
                  what: 'with timers that fire early',
                  beforeTick: earlyTimers,
                  afterStop: timersOnTime
              },
    ]) {
        test(`ticking the box while a block plays, ${what}, stops after that block`, async () => {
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
            await beforeTick();
            await page.click('#stop-label');
            await afterTick();
            await waitFor(
                page, 'a stop',
                () => document.getElementById('stop-note').textContent.includes('block 5 of'));
            await afterStop();
            const paused = (await page.evaluate(() => window.pauses)).at(-1);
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
            assert.equal(await page.$eval('#player', (player) => player.paused), true);
            assertStretch(await playerStretch(page), wav, demo[5].start, gapMiddle(demo, 5));
            await page.$eval('#player', (player) => {
                player.playbackRate = 1;
            });
        });
    }

    test('after the box is ticked, a seek to another block stops after that block', async () => {
        await setStop(page, false);
        await startPlaying(page, () => playFromBlock(page, 1));
        await page.evaluate(async () => {
            const player = document.getElementById('player');
            while (player.currentTime < 0.3)
                await new Promise((resolve) => requestAnimationFrame(resolve));
        });
        await page.click('#stop-label');
        // The player's time for block 8's start, in the stretch from block 1.
        await seekPlayer(page, (leadInSamples + demo[7].start) / sampleRate);
        await waitFor(
            page, 'a stop', () => document.getElementById('stop-note').textContent !== '');
        assert.deepEqual(await deckText(page), {
            position: '0:00:03.443',
            block: ', block 9',
            note: 'Stopped after block 8 of 10; Play goes on with block 9.',
        });
    });

    test(
        'ticking the box while paused keeps the tape paused, to stop after its block', async () => {
            await setStop(page, false);
            const {x, y} = await stripPoint(page, demo[2].start + demo[2].samples / 2, samples);
            await page.clickAt(x, y);
            await waitFor(
                page, 'block 3',
                () => document.getElementById('position-block').textContent === ', block 3');
            await setStop(page, true);
            assert.equal(await page.$eval('#player', (player) => player.paused), true);
            assertStretch(await playerStretch(page), wav, demo[2].start, gapMiddle(demo, 2));
        });

    test('unticking the box while a block plays to its stop plays on', async () => {
        await setStop(page, true);
        await startPlaying(page, () => playFromBlock(page, 5));
        await page.evaluate(async () => {
            const player = document.getElementById('player');
            while (player.currentTime < 0.3)
                await new Promise((resolve) => requestAnimationFrame(resolve));
        });
        await page.click('#stop-label');
        await waitFor(
            page, 'block 6 playing',
            () => document.getElementById('position-block').textContent === ', block 6' &&
                !document.getElementById('player').paused);
        assert.equal((await deckText(page)).note, '');
        assertStretch(await playerStretch(page), wav, demo[5].start, samples);
        await pausePlayer(page);
    });

    test('after a stop, a move while paused and then Play take its note away', async () => {
        await setStop(page, true);
        await startPlaying(page, () => playFromBlock(page, 1));
        await waitFor(
            page, 'a stop',
            () => document.getElementById('stop-note').textContent.includes('block 1 of'));
        const {x, y} = await stripPoint(page, demo[6].start + demo[6].samples / 2, samples);
        await page.clickAt(x, y);
        await waitFor(
            page, 'block 7',
            () => document.getElementById('position-block').textContent === ', block 7');
        assert.deepEqual(
            await deckText(page), {position: '0:00:02.657', block: ', block 7', note: ''});
        assert.equal(await page.$eval('#player', (player) => player.paused), true);
        await startPlaying(page, () => page.$eval('#player', (player) => player.play()));
        await waitFor(
            page, 'a stop',
            () => document.getElementById('stop-note').textContent.includes('block 7 of'));
        await startPlaying(page, () => page.$eval('#player', (player) => player.play()));
        await waitFor(
            page, 'block 8 playing without the note',
            () => document.getElementById('stop-note').textContent === '' &&
                document.getElementById('position-block').textContent === ', block 8');
        await pausePlayer(page);
    });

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

    // Where the tape was stopped is the last block that played to its end from its start.
    test('a move by the player\'s own seek bar plays none of what it skips', async () => {
        // Each tape's stop is kept under a key of its own.
        const stopped = () => page.evaluate(
            () => Object.keys(localStorage)
                      .filter((key) => key.startsWith('zaz2ade-stopped-'))
                      .map((key) => JSON.parse(localStorage.getItem(key)).block + 1));
        const block = (number) => waitFor(
            page, `block ${number}`,
            (text) => document.getElementById('position-block').textContent === text,
            {arg: `, block ${number}`});
        await page.evaluate(() => {
            for (const key of Object.keys(localStorage)) {
                if (key.startsWith('zaz2ade-stopped-'))
                    localStorage.removeItem(key);
            }
        });
        await setStop(page, false);
        await startPlaying(page, () => playFromBlock(page, 1));
        // From early in block 1 to the middle of block 3.
        await seekPlayer(page, (leadInSamples + demo[2].start + demo[2].samples / 2) / sampleRate);
        await block(4);
        assert.deepEqual(await stopped(), []);
        await block(5);
        assert.deepEqual(await stopped(), [4]);
        // Back to block 1's start, which then plays to its end.
        await seekPlayer(page, leadInSamples / sampleRate);
        await block(2);
        assert.deepEqual(await stopped(), [1]);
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

    test(
        'Pause keeps what the lock screen shows: the tape, its block, its length, where it stands',
        async (t) => {
            if (!await page.evaluate(
                    () => typeof navigator.mediaSession?.setPositionState === 'function'))
                return t.skip('this browser has no Media Session position');
            await page.$eval('#player', (player) => {
                player.playbackRate = 2;
            });
            await startPlaying(page, () => playFromBlock(page, 2));
            const moved = await page.evaluate(() => window.positionStates.at(-1).position);
            assert.ok(Math.abs(moved - blocks[1].start / sampleRate) < 1e-3, `moved to ${moved} s`);
            await page.evaluate(async () => {
                const player = document.getElementById('player');
                while (player.currentTime < 0.5)
                    await new Promise((resolve) => requestAnimationFrame(resolve));
                window.positionStates = [];
            });
            await act('pause');
            await waitFor(page, 'the lock screen told', () => window.positionStates.length > 0);
            const [{duration, position, playbackRate}, time] = await page.evaluate(
                () =>
                    [window.positionStates.at(-1), document.getElementById('player').currentTime]);
            assert.ok(Math.abs(duration - samples / sampleRate) < 1e-6, `duration ${duration}`);
            const at = (blocks[1].start - leadInSamples) / sampleRate + time;
            assert.ok(Math.abs(position - at) < 1e-3, `at ${position} s, not ${at} s`);
            assert.equal(playbackRate, 2);
            assert.deepEqual(await metadata(), {title: 'long.bix', artist: 'Block 2 of 3'});
            await page.$eval('#player', (player) => {
                player.playbackRate = 1;
            });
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
        // Ticked again while paused, none is asked for until the tape plays.
        await setBox(page, '#keep-screen-on', '#keep-screen-on-label', true);
        assert.deepEqual(await log(), []);
        assert.deepEqual(await page.problems(), []);
    });

    // A lock the browser is slow to grant: the page asks for one at a time, and lets go of
    // every lock it was granted once the tape is paused, whenever the grant came.
    for (const grantedAfterPause of [false, true]) {
        test(
            `a lock granted ${grantedAfterPause ? 'after' : 'before'} Pause is let go`,
            async () => {
                await page.evaluate(() => {
                    window.wakeLockLog = [];
                    window.wakeLocks = [];
                    window.heldWakeLocks = [];
                });
                await startPlaying(page, () => playFromBlock(page, 1));
                await page.evaluate(() => {
                    for (let i = 0; i < 2; ++i)
                        document.dispatchEvent(new Event('visibilitychange'));
                });
                const grant = () =>
                    page.evaluate(() => window.heldWakeLocks.splice(0).forEach((go) => go()));
                if (!grantedAfterPause) {
                    await grant();
                    await waitFor(
                        page, 'a lock granted',
                        () => window.wakeLocks.some((lock) => !lock.released), {polling: 50});
                }
                await pausePlayer(page);
                await grant();
                await page.evaluate(() => {
                    window.heldWakeLocks = null;
                });
                await waitFor(
                    page, 'every lock let go',
                    () => window.wakeLocks.every((lock) => lock.released), {polling: 50});
                assert.deepEqual(
                    await page.evaluate(
                        () => window.wakeLockLog.filter((entry) => entry.startsWith('request'))),
                    ['request screen']);
            });
    }

    // The pause and the emptying of the player as a tape goes come a task later: here, late
    // enough to reach the next tape as it plays.
    test(
        'the events of the tape before, come late, leave the next one playing, the screen on',
        async () => {
            await startPlaying(page, () => playFromBlock(page, 1));
            await page.evaluate(() => {
                window.lateEvents = [];
                window.holdLate = (event) => {
                    if (event.target.id !== 'player')
                        return;
                    event.stopImmediatePropagation();
                    window.lateEvents.push(event.type);
                };
                for (const type of ['pause', 'emptied'])
                    window.addEventListener(type, window.holdLate, true);
            });
            await convertForDeck(page, file);
            await page.evaluate(() => {
                for (const type of ['pause', 'emptied'])
                    window.removeEventListener(type, window.holdLate, true);
            });
            await startPlaying(page, () => playFromBlock(page, 2));
            await waitFor(
                page, 'a wake lock', () => window.wakeLocks.some((lock) => !lock.released),
                {polling: 50});
            const after = await page.evaluate(() => {
                const player = document.getElementById('player');
                for (const type of window.lateEvents)
                    player.dispatchEvent(new Event(type));
                return {
                    late: window.lateEvents.length > 0,
                    playing: !player.paused,
                    screenOn: window.wakeLocks.some((lock) => !lock.released),
                };
            });
            await pausePlayer(page);
            assert.deepEqual(after, {late: true, playing: true, screenOn: true});
        });

    test('a seek past the tape\'s end stands at its start, with no block played', async () => {
        await startPlaying(page, () => playFromBlock(page, 3));
        await act('seekto', {seekTime: samples / sampleRate + 1});
        await waitFor(page, 'the tape stopped', () => document.getElementById('player').paused);
        assert.deepEqual(
            await deckText(page), {position: '0:00:00.000', block: ', block 1', note: ''});
        assertStretch(await playerStretch(page), wav, 0, samples);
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

    // How much of each row the box shows below its header, where it shows any.
    function seenRows({box, rows}) {
        const seen = (row) =>
            Math.min(row.bottom, box.bottom) - Math.max(row.top, box.top + box.head);
        return rows.filter((row) => seen(row) > 0.01)
            .map((row) => Math.round(seen(row) * 100) / 100);
    }

    // As many rows as the layout asks for: a tape of as many blocks is shown whole, and one
    // block more scrolls.
    for (const [viewport, width, shown] of [[desktop, 1280, 15], [phone, 360, 6]]) {
        test(`at ${width} px the box shows ${shown} whole rows, and scrolls for more`, async () => {
            const sized = await openPage(browser, server.url, viewport);
            for (const count of [shown, shown + 1]) {
                await convertForDeck(
                    sized, bixFile(`rows-${count}.bix`, `[(100, b"\\x5a")] * ${count}`));
                const {box, rows} = await layout(sized);
                assert.deepEqual(
                    seenRows({box, rows}), Array(shown).fill(rows[0].height), `${count} blocks`);
                assert.equal(
                    box.scrollHeight > box.clientHeight, count > shown,
                    `${count} blocks: ${box.scrollHeight} px in a box of ${box.clientHeight}`);
            }
            await sized.close();
        });
    }

    // As a window is narrowed past a phone's width, or a phone turned.
    test('a window narrowed to a phone\'s width draws the strip and the box anew', async () => {
        const narrowed = await openPage(browser, server.url, desktop);
        await convertForDeck(narrowed, bixFile('rows-16.bix', '[(100, b"\\x5a")] * 16'));
        await narrowed.resizeViewport(480, 740);
        await waitFor(narrowed, 'the strip drawn at its new width', () => {
            const canvas = document.getElementById('strip-canvas');
            return canvas.clientWidth < 480 &&
                canvas.width === Math.round(canvas.clientWidth * devicePixelRatio);
        }, {polling: 50});
        const shown = await layout(narrowed);
        assert.deepEqual(seenRows(shown), Array(6).fill(shown.rows[0].height));
        await narrowed.close();
    });

    // As a deck's counter follows the tape: a block that the box does not show whole is
    // brought to its top; one that it shows leaves the box where the person scrolled it.
    test('the box follows the current block, and stays where it was scrolled', async () => {
        const file = bixFile('rows-60.bix', '[(100, bytes(50))] * 60');
        await convertForDeck(page, file);
        const wav = nativeWav(file);
        const blocks = blocksIn(wav);
        const moveTo = async (number) => {
            const {start, samples} = blocks[number - 1];
            const {x, y} = await stripPoint(page, start + samples / 2, samplesOf(wav));
            await page.clickAt(x, y);
            await waitFor(
                page, `block ${number}`,
                (text) => document.getElementById('position-block').textContent === text,
                {arg: `, block ${number}`});
        };
        const scrolled = () => page.$eval('#blocks-scroll', (box) => box.scrollTop);
        const rowHeight = (await layout(page)).rows[0].height;
        // [the rows scrolled, the block moved to, the rows scrolled then]
        for (const [from, number, to] of [
                 [0, 15, 0],
                 [0, 16, 15],
                 [0.5, 16, 15],
                 [2.5, 6, 2.5],
                 [2.5, 3, 2],
                 [40, 2, 1],
        ]) {
            await moveTo(30);
            await page.$eval('#blocks-scroll', (box, top) => {
                box.scrollTop = top;
            }, from * rowHeight);
            await moveTo(number);
            const top = await scrolled();
            assert.ok(
                Math.abs(top - to * rowHeight) <= 1,
                `from ${from} rows to block ${number}: ${top / rowHeight} rows, not ${to}`);
        }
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

    // The strip drawn for a screen of two device pixels to the CSS pixel: every bar's edges
    // sharp where its block begins and ends, its height inside the strip's padding, and its
    // number centred on it where the number fits with 4 pixels to spare, and on no other.
    test(
        'at a device scale of 2 the strip draws each block sharp, its number centred',
        async (t) => {
            const sharp = await openPage(browser, server.url, {...desktop, deviceScaleFactor: 2});
            t.after(() => sharp.close());
            if (await sharp.evaluate(() => devicePixelRatio) !== 2)
                return t.skip('this browser cannot be given a device scale of 2');
            // On a strip 702 pixels wide, blocks 2 to 9 are 8 to 15 pixels wide, across the widths
            // at which a digit fits; block 10 has no samples; block 11 is 14 pixels wide, where a
            // digit fits and two do not.
            const file = bixFile(
                'strip.bix',
                '[(20, bytes(round(w * 100000 / 702 / 8))) for w in [280, *range(8, 16)]] + ' +
                    '[(10, b"\\x5a"), (20, bytes(249))]');
            await convertForDeck(sharp, file);
            const wav = nativeWav(file);
            const drawn = await sharp.evaluate((blocks, samples) => {
                const canvas = document.getElementById('strip-canvas');
                const ratio = devicePixelRatio;
                const [width, height] = [canvas.clientWidth, canvas.clientHeight];
                const {data} =
                    canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
                // Past the canvas's edge, as bare as the page around it.
                const pixel = (x, y) => x < 0 || x >= canvas.width ?
                    [0, 0, 0, 0] :
                    [...data.subarray(4 * (y * canvas.width + x), 4 * (y * canvas.width + x + 1))];
                const measure = document.createElement('canvas').getContext('2d');
                measure.font = getComputedStyle(document.getElementById('strip')).font;
                return {
                    size: [canvas.width, canvas.height],
                    client: [width, height],
                    blocks: blocks.map(({start, samples: length}, index) => {
                        const cssWidth = Math.max(1, (length / samples) * width);
                        const left = (start / samples) * width * ratio;
                        const right = left + cssWidth * ratio;
                        const [first, last] = [Math.ceil(left), Math.floor(right) - 1];
                        const covered = [...Array(canvas.height).keys()].filter(
                            (y) => pixel(first, y)[3] === 255);
                        const [top, bottom] = [covered[0], covered.at(-1) + 1];
                        const colour = pixel(first, top);
                        const ink = [];
                        for (let x = first; x <= last; ++x) {
                            for (let y = top; y < bottom; ++y) {
                                if (pixel(x, y).some(
                                        (value, i) => Math.abs(value - colour[i]) > 48))
                                    ink.push([x, y]);
                            }
                        }
                        const xs = ink.map(([x]) => x);
                        const ys = ink.map(([, y]) => y);
                        return {
                            number: index + 1,
                            cssWidth,
                            labelWidth: measure.measureText(String(index + 1)).width,
                            centre: (left + right) / 2,
                            covered: [top, bottom, covered.length],
                            colours: [colour, pixel(last, top), pixel(first, bottom - 1)],
                            bare: [
                                pixel(Math.floor(left) - 1, top)[3],
                                pixel(Math.ceil(right), top)[3], pixel(first, top - 1)[3],
                                pixel(first, bottom)[3]
                            ],
                            ink: ink.length === 0 ? null :
                                                    [
                                                        (Math.min(...xs) + Math.max(...xs) + 1) / 2,
                                                        (Math.min(...ys) + Math.max(...ys) + 1) / 2
                                                    ],
                        };
                    }),
                };
            }, blocksIn(wav), samplesOf(wav));
            const [width, height] = drawn.client;
            assert.deepEqual(drawn.size, [2 * width, 2 * height]);
            const colours = {block: [107, 143, 184, 255], current: [21, 101, 192, 255]};
            let labelled = 0;
            for (const block of drawn.blocks) {
                const what = `block ${block.number}`;
                // Block 1 is the current block, whose bar is the taller.
                const inset = 2 * (block.number === 1 ? 3 : 6);
                const colour = block.number === 1 ? colours.current : colours.block;
                assert.deepEqual(
                    block.covered, [inset, 2 * height - inset, 2 * height - 2 * inset], what);
                assert.deepEqual(block.colours, [colour, colour, colour], what);
                assert.deepEqual(block.bare, [0, 0, 0, 0], what);
                const fits = block.labelWidth + 4 <= block.cssWidth;
                assert.equal(block.ink !== null, fits, `${what}, ${block.cssWidth} px: its number`);
                if (fits) {
                    ++labelled;
                    const [x, y] = block.ink;
                    assert.ok(
                        Math.abs(x - block.centre) <= 2,
                        `${what}'s number at ${x}, not ${block.centre}`);
                    assert.ok(Math.abs(y - height) <= 3, `${what}'s number at ${y}, not ${height}`);
                }
            }
            assert.ok(labelled >= 3 && labelled <= 9, `${labelled} numbers`);
        });

    // The strip takes the colours of the scheme the person switches to, and a switch before
    // there is any tape to draw does no harm.
    test('a switch to dark mode and back redraws the strip in the scheme\'s colours', async (t) => {
        const switching = await openPage(browser, server.url, desktop);
        t.after(() => switching.close());
        if (!await switching.colorScheme('dark'))
            return t.skip('this browser cannot be switched to dark mode while a page is open');
        await waitFor(
            switching, 'dark mode', () => matchMedia('(prefers-color-scheme: dark)').matches);
        await convertForDeck(switching, caseFile('demo.bix'));
        // The colour of block 2's bar, in its middle, where it has no number.
        const barIs = (colour) => waitFor(switching, `the bar in ${colour}`, (colour) => {
            const canvas = document.getElementById('strip-canvas');
            const bar =
                canvas.getContext('2d')
                    .getImageData(
                        Math.round(canvas.width * 0.18), Math.round(canvas.height * 0.2), 1, 1)
                    .data;
            return [...bar].join() === colour;
        }, {arg: colour});
        const dark = '90,115,145,255';
        const light = '107,143,184,255';
        await barIs(dark);
        await switching.colorScheme('light');
        await barIs(light);
        await switching.colorScheme('dark');
        await barIs(dark);
        assert.deepEqual(await switching.problems(), []);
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

    test('a tape whose blocks are all absent, after one with blocks, shows their row', async () => {
        const page = await openPage(browser, server.url);
        await convertForDeck(page, caseFile('gaps.bix'));
        await convertForDeck(page, caseFile('all-absent.bix'));
        // Two frames: the box's size is observed in the first after it changed.
        await page.evaluate(
            () => new Promise(
                (resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        assert.deepEqual(
            await drawnRows(page),
            [['1–2', '2 blocks declared but not in the file: their gaps add 0.093 s of silence']]);
        assert.deepEqual(await page.problems(), []);
        await page.close();
    });

    // The same bytes as a tape that was stopped at its first block, unlisted this time.
    test('a tape that cannot be listed, after one that can, plays with no error', async () => {
        const variant = await siteCopy(site, {
            'zaz2ade-blocks.js': `import real from './real-zaz2ade-blocks.js';
export default async (options) => {
    const program = await real(options);
    const main = program.callMain;
    program.callMain = (args) => {
        if (args.at(-1) === 'unlisted.bix')
            throw new Error('no listing for this one');
        return main(args);
    };
    return program;
};`,
            'real-zaz2ade-blocks.js': readFileSync(join(site, 'zaz2ade-blocks.js'), 'utf8'),
        });
        const both = await openPage(browser, variant.url);
        await convertForDeck(both, caseFile('gaps.bix'));
        await setStop(both, true);
        await playFromBlock(both, 1);
        await waitFor(
            both, 'the stop after block 1',
            () => document.getElementById('stop-note')
                      .textContent.startsWith('Stopped after block 1'));
        const unlisted = join(scratch, 'unlisted.bix');
        writeFileSync(unlisted, readFileSync(caseFile('gaps.bix')));
        await convertForDeck(both, unlisted);
        assert.deepEqual(
            await both.evaluate(
                () =>
                    [document.getElementById('unlisted').checkVisibility() &&
                         document.getElementById('unlisted').textContent,
                     document.getElementById('resume').checkVisibility(),
                     document.getElementById('blocks-scroll').checkVisibility(),
        ]),
            ['The blocks could not be listed: no listing for this one.', false, false]);
        await both.$eval('#player', (player) => {
            player.addEventListener('ended', () => {
                window.endedOnce = true;
            }, {once: true});
            return player.play();
        });
        // No state of the document: asked for every so often.
        await waitFor(
            both, 'the tape played to its end', () => window.endedOnce === true, {polling: 50});
        // The lock screen names the tape, and no block.
        assert.deepEqual(
            await both.evaluate(() => {
                const {title, artist} = navigator.mediaSession.metadata;
                return {title, artist};
            }),
            {title: 'unlisted.bix', artist: ''});
        assert.deepEqual(await both.problems(), []);
        await both.close();
        variant.close();
    });

    // The result shows as the player's header of the tape is still being read: what a
    // person does then is done once the tape can play.
    test(
        'a row\'s Play pressed before the tape can play plays that block once it can', async () => {
            const page = await openDeck();
            await page.evaluate(() => {
                const read = Blob.prototype.arrayBuffer;
                const held = [];
                window.headerReads = held;
                Blob.prototype.arrayBuffer = function() {
                    if (this.size !== 44)
                        return read.call(this);
                    return new Promise((resolve) => held.push(() => resolve(read.call(this))));
                };
                document.getElementById('player').muted = true;
            });
            const shown = await convert(page, caseFile('demo.bix'), 96, false);
            assert.equal(shown.result, true, shown.message);
            await waitFor(
                page, 'the header being read', () => window.headerReads.length > 0, {polling: 50});
            await setStop(page, true);
            const playing = await startPlaying(page, async () => {
                await playFromBlock(page, 3);
                await page.evaluate(() => window.headerReads.splice(0).forEach((go) => go()));
            });
            assertTime(
                playing.position, blocksIn(nativeWav(caseFile('demo.bix')))[2].start, 'Play');
            assert.equal(playing.block, ', block 3');
            await waitFor(
                page, 'the stop after block 3',
                () => document.getElementById('stop-note')
                          .textContent.startsWith('Stopped after block 3'));
            assert.deepEqual(await page.problems(), []);
            await page.close();
        });

    // A BIX file may declare that it has no blocks at all.
    test('a tape of no blocks shows no table of blocks', async () => {
        const file = join(scratch, 'no blocks.bix');
        writeFileSync(file, Buffer.from('BIX\0\0\0', 'latin1'));
        const page = await openPage(browser, server.url);
        await convertForDeck(page, file);
        assert.deepEqual(
            await page.evaluate(
                () => ['blocks-scroll', 'deck-controls', 'damaged'].filter(
                    (id) => document.getElementById(id).checkVisibility())),
            []);
        await page.close();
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

// A stand-in for an engine's player that never reads anything of the first stretch it is
// given: that stretch goes to an address of the host's that never answers, while the player
// still tells the stretch's own address as its source.
function stallFirstStretch() {
    const player = document.getElementById('player');
    const {get, set} = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src');
    let stalled = null;
    Object.defineProperty(player, 'src', {
        configurable: true,
        get() {
            const address = get.call(this);
            return address.endsWith('/stall.wav') ? stalled : address;
        },
        set(address) {
            if (stalled === null && address.startsWith('blob:')) {
                stalled = address;
                set.call(this, 'stall.wav');
            } else {
                set.call(this, address);
            }
        },
    });
}

describe('a stretch whose start the player never reads', () => {
    const demoFile = caseFile('demo.bix');
    let host;
    let wav;
    let demo;

    before(async () => {
        host = await front((name) => name === 'stall.wav' ? 'hang' : server.url);
        wav = nativeWav(demoFile);
        demo = blocksIn(wav);
    });

    after(() => host.close());

    async function stalledDeck() {
        const page = await openPage(browser, host.url);
        await page.evaluate(stallFirstStretch);
        const shown = await convert(page, demoFile, 96, false);
        assert.equal(shown.result, true, shown.message);
        await waitFor(
            page, 'the first stretch stalled',
            () => document.getElementById('player').currentSrc.endsWith('/stall.wav'));
        await page.$eval('#player', (player) => {
            player.muted = true;
        });
        return page;
    }

    test('is given again, and plays', async () => {
        const page = await stalledDeck();
        assertStretch(await playerStretch(page), wav, 0, samplesOf(wav));
        const playing = await startPlaying(page, () => playFromBlock(page, 2));
        assert.deepEqual(
            {position: playing.position, block: playing.block},
            {position: '0:00:00.693', block: ', block 2'});
        assert.deepEqual(host.requests.filter((name) => name === 'stall.wav'), ['stall.wav']);
        assert.deepEqual(await page.problems(), []);
        await page.close();
    });

    test('holds back a move asked for meanwhile only until it is given up on', async () => {
        const page = await stalledDeck();
        const playing = await startPlaying(page, () => playFromBlock(page, 3));
        assert.deepEqual(
            {position: playing.position, block: playing.block},
            {position: '0:00:01.086', block: ', block 3'});
        assertStretch(await playerStretch(page), wav, demo[2].start, samplesOf(wav));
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
