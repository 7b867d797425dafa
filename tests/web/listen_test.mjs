// SPDX-License-Identifier: ISC
// The deck as a machine at the tape socket hears it: Chromium's sound, recorded at a null
// sink in the WAV file's own format, against the samples of the WAV file that the Linux
// program writes, at the starts that its block listing gives.
//   node --test tests/web/listen_test.mjs   with SITE, CASES, ZAZ2ADE and ZAZ2ADE_BLOCKS set
//   (make web-test); skipped where PulseAudio is missing
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';

import {closeBrowser, convert, openPage, playFromBlock, waitFor} from './browser.mjs';
import {cannotListen, fadedIn, findSamples, heardAs, launchListeningBrowser, midLevel, midLevelBefore, midLevelFrom, record, recordAround, recordingStarted, runs, startSoundServer, waitForSamples} from './listen.mjs';
import {serve} from './static_server.mjs';
import {after, before, describe, test} from './timed_test.mjs';

const site = process.env.SITE;
const casesFolder = process.env.CASES;
const demoFile = join(casesFolder, 'demo.bix');
const nativeProgram = process.env.ZAZ2ADE;
const blocksProgram = process.env.ZAZ2ADE_BLOCKS;
const {
    sample_rate: sampleRate,
    wav_header_bytes: wavHeaderBytes,
    // The mid level that the player plays before every start.
    lead_in_samples: leadInSamples,
} = JSON.parse(readFileSync(join(casesFolder, 'cases.json'), 'utf8'));
const millisecondsPerSecond = 1000;

// Chromium fades a start of playback in over 5 ms (220 samples): twice that is allowed.
const fadeSamples = 441;
// A recording goes on this long after the page shows a stop, to hear anything played late.
const quietAfterMilliseconds = 500;
const quietAfterSamples = (quietAfterMilliseconds * sampleRate) / millisecondsPerSecond;

function run(program, args) {
    const done = spawnSync(program, args);
    assert.equal(done.status, 0, done.stderr.toString());
    return done.stdout.toString();
}

function nativeSamples(file) {
    const folder = mkdtempSync(join(tmpdir(), 'zaz2ade-listen-'));
    try {
        run(nativeProgram, [file, join(folder, 'out.wav')]);
        return readFileSync(join(folder, 'out.wav')).subarray(wavHeaderBytes);
    } finally {
        rmSync(folder, {recursive: true, force: true});
    }
}

// Each block's first sample and its samples, from the listing's rows.
function listedBlocks(file) {
    return run(blocksProgram, [file])
        .split('\n')
        .map((line) => line.split('\t'))
        .filter((fields) => fields[0] === 'block')
        .map((fields) => ({start: Number(fields[2]), samples: Number(fields[4])}));
}

const reason = cannotListen();
let sound;
let server;
let browser;
let samples;
let blocks;

// The block's samples, and its gap's: heard one for one, they are found in one place only,
// though a block's data may repeat.
const blockAndGap = (number) =>
    samples.subarray(blocks[number - 1].start, blocks[number]?.start ?? samples.length);
const blockSamples = (number) => samples.subarray(
    blocks[number - 1].start, blocks[number - 1].start + blocks[number - 1].samples);

// Where a block starts in a recording, found by its samples after any fade-in, and its gap.
function heardBlockStart(recording, number) {
    const offset = findSamples(recording, blockAndGap(number).subarray(fadeSamples));
    assert.ok(
        offset >= 0,
        `block ${number} not heard whole; heard ${JSON.stringify(runs(recording).slice(0, 40))}`);
    return offset - fadeSamples;
}

// A block's first samples past any fade-in, to look for where they must not be.
const blockOpening = (number) =>
    blockSamples(number).subarray(fadeSamples, fadeSamples + sampleRate / 20);

// A block heard alone, as a stop after it must leave it: whole, from its first sample to its
// last, after a lead-in of the mid level, then the mid level alone to the recording's end, which
// is long enough to hear anything played late.
function assertHeardAlone(recording, number) {
    const start = findSamples(recording, blockSamples(number));
    assert.ok(
        start >= 0,
        `block ${number} not heard whole from its first sample to its last; heard ${
            JSON.stringify(runs(recording).slice(0, 40))}`);
    const lead = midLevelBefore(recording, start);
    assert.ok(lead >= leadInSamples, `${lead} samples of the mid level before block ${number}`);
    const end = start + blocks[number - 1].samples;
    assert.ok(
        recording.length >= end + quietAfterSamples,
        `the recording ends ${recording.length - end} samples after block ${number}`);
    const quiet = midLevelFrom(recording, end);
    assert.equal(
        end + quiet, recording.length,
        `after block ${number}, from sample ${end + quiet} of the recording: ${
            JSON.stringify(runs(recording, end + quiet).slice(0, 10))}`);
    if (number < blocks.length)
        assert.equal(
            findSamples(recording, blockOpening(number + 1)), -1, `block ${number + 1} heard`);
}

async function deckPage() {
    const page = await openPage(browser, server.url);
    const shown = await convert(page, demoFile, 96, false);
    assert.equal(shown.result, true, shown.message);
    await waitFor(page, 'the blocks', () => !document.getElementById('deck').hidden);
    return page;
}

async function setStopAfterBlock(page, on) {
    if (await page.$eval('#stop-after-block', (box) => box.checked) !== on)
        await page.click('#stop-label');
    assert.equal(await page.$eval('#stop-after-block', (box) => box.checked), on);
}

describe('the deck as the machine hears it', {skip: reason ?? false}, () => {
    before(async () => {
        samples = nativeSamples(demoFile);
        blocks = listedBlocks(demoFile);
        assert.equal(blocks.length, 10);
        sound = await startSoundServer();
        server = await serve(site);
        browser = await launchListeningBrowser(sound);
    });

    after(async () => {
        if (browser)
            await closeBrowser(browser);
        server?.server.close();
        await sound?.stop();
    });

    test('"Play from block 3" is heard from the block\'s first sample', async (t) => {
        const page = await deckPage();
        try {
            await setStopAfterBlock(page, false);
            const recording = await recordAround(sound, () => playFromBlock(page, 3), 1200);
            const start = heardBlockStart(recording, 3);
            assert.ok(
                recording.subarray(0, start).every((sample) => sample === midLevel),
                `heard before block 3: ${JSON.stringify(runs(recording, 0, start).slice(-20))}`);
            const written = blockSamples(3);
            const heard = recording.subarray(start, start + fadeSamples);
            const unfaded =
                [...heard].findIndex((sample, i) => !fadedIn(written[i], sample, i, fadeSamples));
            assert.equal(
                unfaded, -1,
                `block 3's sample ${unfaded}, ${written[unfaded]}, heard as ${
                    heard[unfaded]}: not faded in from its first sample`);
            const faded = [...heard].findLastIndex((sample, i) => !heardAs(written[i], sample)) + 1;
            t.diagnostic(`the fade-in covers block 3's first ${faded} samples`);
        } finally {
            await page.close();
        }
    });

    // Block 3 is the first play after the conversion; block 10, the tape's last, has no gap
    // after it.
    test(
        'with "Stop after each block", a block played from its row is heard whole, then the mid level',
        async () => {
            const page = await deckPage();
            try {
                await setStopAfterBlock(page, true);
                for (const number of [3, 4, 10]) {
                    const recording = await recordAround(sound, async () => {
                        await playFromBlock(page, number);
                        await waitFor(
                            page, `the stop after block ${number}`,
                            (text) =>
                                document.getElementById('stop-note').textContent.startsWith(text),
                            {arg: `Stopped after block ${number} of`});
                    }, quietAfterMilliseconds);
                    assertHeardAlone(recording, number);
                }
            } finally {
                await page.close();
            }
        });

    test(
        'with "Stop after each block", a page busy across block 1\'s end plays no block 2',
        async () => {
            const page = await deckPage();
            const recorder = record(sound);
            let recording;
            let busy;
            try {
                await setStopAfterBlock(page, true);
                await recordingStarted(recorder);
                await playFromBlock(page, 1);
                // Busy from 0.2 s before block 1's end, as a locked phone or a long layout
                // keeps a page's scripts from running.
                const heard = await waitForSamples(recorder, blockOpening(1));
                const busyFrom = heard - fadeSamples + blocks[0].samples - sampleRate / 5;
                const wait =
                    ((busyFrom - recorder.samples().length) * millisecondsPerSecond) / sampleRate;
                await new Promise((resolve) => setTimeout(resolve, Math.max(0, wait)));
                busy = {from: recorder.samples().length};
                await page.evaluate(() => {
                    const end = performance.now() + 2000;
                    while (performance.now() < end) {
                        // the main thread held
                    }
                });
                busy.to = recorder.samples().length;
                await new Promise((resolve) => setTimeout(resolve, 1000));
            } finally {
                recording = await recorder.stop();
                await page.close();
            }
            assertHeardAlone(recording, 1);
            const end = findSamples(recording, blockSamples(1)) + blocks[0].samples;
            assert.ok(
                busy.from < end && busy.to > end,
                `busy from sample ${busy.from} to ${busy.to}, block 1 ending at ${end}`);
        });
});
