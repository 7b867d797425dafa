// SPDX-License-Identifier: ISC
// The page in headless Chromium against the Linux program: the same arguments must give the
// same WAV file, byte for byte, or the same message and exit status.
//   node --test tests/web/page_test.mjs   with SITE, CASES and ZAZ2ADE set (make web-test)
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {copyFileSync, mkdtempSync, readdirSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';

import {audio_duration, close_browser, convert, download, launch_browser, open_page} from './browser.mjs';
import {serve} from './static_server.mjs';

const site = process.env.SITE;
const cases_folder = process.env.CASES;
const native_program = process.env.ZAZ2ADE;
const {cases, sample_rate, wav_header_bytes} =
    JSON.parse(readFileSync(join(cases_folder, 'cases.json'), 'utf8'));

function case_file(name) {
    return join(cases_folder, name);
}

// The Linux program run from the cases' folder, so that its messages name the file alone.
function run_native(bix_argument, level, invert) {
    const folder = mkdtempSync(join(tmpdir(), 'zaz2ade-native-'));
    const wav = join(folder, 'out.wav');
    const args = ['-s', String(level), ...(invert ? ['-i'] : []), bix_argument, wav];
    const run = spawnSync(native_program, args, {cwd: cases_folder});
    const outcome = {
        status: run.status,
        stderr: run.stderr.toString(),
        wav: run.status === 0 ? readFileSync(wav) : null
    };
    rmSync(folder, {recursive: true});
    return outcome;
}

let server;
let browser;
let page;

before(async () => {
    server = await serve(site);
    browser = await launch_browser();
    page = await open_page(browser, server.url);
});

after(async () => {
    if (browser)
        await close_browser(browser);
    server?.server.close();
});

describe('a conversion in the page is the Linux program\'s', () => {
    for (const {name, file, level, invert, download: wav_name} of cases) {
        test(name, async () => {
            const expected = run_native(`./${file}`, level, invert);
            assert.equal(expected.status, 0, expected.stderr);
            const shown = await convert(page, case_file(file), level, invert);
            assert.equal(shown.result, true, shown.message);
            assert.equal(shown.failure, false);
            const saved = await download(page);
            assert.equal(saved.name, wav_name);
            assert.ok(saved.bytes.equals(expected.wav), 'the downloaded WAV file differs');
            assert.equal(shown.size, `${expected.wav.length.toLocaleString('en-US')} bytes`);
            const samples = expected.wav.length - wav_header_bytes;
            assert.ok(Math.abs(await audio_duration(page) - samples / sample_rate) < 1e-3);
        });
    }
});

describe('failures', () => {
    test('a block count of 1 shows the program\'s message and status 4', async () => {
        const expected = run_native('game.bix', 96, false);
        assert.equal(expected.status, 4);
        const shown = await convert(page, case_file('game.bix'), 96, false);
        assert.deepEqual([shown.failure, shown.result], [true, false]);
        assert.equal(shown.message, 'game.bix is empty');
        assert.equal(`${shown.message}\n`, expected.stderr);
        assert.equal(shown.status, '4');
    });

    test('a conversion after a failure shows the new result only', async () => {
        await convert(page, case_file('game.bix'), 96, false);
        const shown = await convert(page, case_file('gaps.bix'), 96, false);
        assert.deepEqual([shown.result, shown.failure], [true, false]);
        assert.equal(shown.message, 'game.bix is empty', 'the text may stay, hidden');
        assert.equal((await download(page)).name, 'gaps.wav');
    });

    test('a failure after a conversion leaves no result to play or download', async () => {
        await convert(page, case_file('gaps.bix'), 96, false);
        const shown = await convert(page, case_file('game.bix'), 96, false);
        assert.deepEqual([shown.result, shown.failure], [false, true]);
        assert.equal(await page.$eval('#player', (player) => player.getAttribute('src')), null);
    });
});

describe('the page', () => {
    test('loads nothing from elsewhere and breaks no rule of its policy', async () => {
        assert.deepEqual(page.problems, []);
    });

    test('converts with its server gone, once it has loaded', async () => {
        const own = await serve(site);
        const offline = await open_page(browser, own.url);
        own.server.close();
        own.server.closeAllConnections();
        for (const file of ['gaps.bix', 'demo.bix']) {
            const shown = await convert(offline, case_file(file), 96, false);
            assert.equal(shown.result, true, shown.message);
        }
        await offline.close();
    });

    test('shows that it is busy while it converts', async () => {
        await (await page.$('#bix-file')).uploadFile(case_file('demo.bix'));
        const busy_seen = page.waitForFunction(
            () => !document.getElementById('busy').hidden &&
                document.getElementById('convert').disabled,
            {polling: 'mutation', timeout: 10000});
        await page.click('#convert');
        await busy_seen;
        await page.waitForSelector('#result:not([hidden])');
        assert.equal(await page.$eval('#convert', (button) => button.disabled), false);
    });

    test('takes a file dropped onto it as the chosen one', async () => {
        const bix = readFileSync(case_file('gaps.bix'));
        await page.evaluate((bytes) => {
            const dropped = new DataTransfer();
            dropped.items.add(new File([new Uint8Array(bytes)], 'dropped.bix'));
            document.body.dispatchEvent(
                new DragEvent('drop', {dataTransfer: dropped, bubbles: true, cancelable: true}));
        }, [...bix]);
        assert.equal(await page.$eval('#bix-file', (input) => input.files[0].name), 'dropped.bix');
        await page.click('#convert');
        await page.waitForSelector('#result:not([hidden])');
        const saved = await download(page);
        assert.equal(saved.name, 'dropped.wav');
        assert.ok(saved.bytes.equals(run_native('./gaps.bix', 96, false).wav));
    });

    test('converts nothing with a level out of range', async () => {
        const fresh = await open_page(browser, server.url);
        await (await fresh.$('#bix-file')).uploadFile(case_file('gaps.bix'));
        await fresh.$eval('#level', (input) => {
            input.value = '';
        });
        await fresh.type('#level', '200');
        await fresh.click('#convert');
        const state =
            await fresh.evaluate(() => ({
                                     invalid: document.getElementById('level').matches(':invalid'),
                                     shown: !document.getElementById('result').hidden ||
                                         !document.getElementById('failure').hidden,
                                     busy: !document.getElementById('busy').hidden,
                                 }));
        assert.deepEqual(state, {invalid: true, shown: false, busy: false});
        await fresh.close();
    });

    test('says so when the program could not be loaded', async () => {
        const partial = mkdtempSync(join(tmpdir(), 'zaz2ade-partial-site-'));
        for (const name of readdirSync(site).filter((name) => !name.endsWith('.wasm')))
            copyFileSync(join(site, name), join(partial, name));
        const own = await serve(partial);
        const broken = await open_page(browser, own.url);
        const shown = await convert(broken, case_file('gaps.bix'), 96, false);
        assert.deepEqual([shown.result, shown.failure], [false, true]);
        assert.match(shown.message, /zaz2ade\.wasm could not be loaded \(HTTP 404\)/);
        assert.equal(await broken.$eval('#status-line', (line) => line.hidden), true);
        await broken.close();
        own.server.close();
        rmSync(partial, {recursive: true});
    });

    test('converts, plays and downloads from the keyboard alone', async () => {
        const fresh = await open_page(browser, server.url);
        const focus_order = [];
        const tab = async () => {
            await fresh.keyboard.press('Tab');
            focus_order.push(await fresh.evaluate(() => document.activeElement.id));
        };
        await tab();
        const [chooser] =
            await Promise.all([fresh.waitForFileChooser(), fresh.keyboard.press(' ')]);
        await chooser.accept([case_file('gaps.bix')]);
        await tab();
        await fresh.keyboard.press('ArrowUp');  // 97
        await tab();
        await fresh.keyboard.press(' ');
        await tab();
        await fresh.keyboard.press('Enter');
        await fresh.waitForSelector('#result:not([hidden])');
        // The player's first control is its play button; the player's own controls follow it.
        await tab();
        await fresh.keyboard.press(' ');
        await fresh.waitForFunction(() => !document.getElementById('player').paused);
        for (let i = 0; i < 10 && focus_order.at(-1) !== 'download'; ++i)
            await tab();
        assert.deepEqual(
            [...new Set(focus_order)],
            ['bix-file', 'level', 'invert', 'convert', 'player', 'download']);
        const saved = await download(fresh, () => fresh.keyboard.press('Enter'));
        assert.equal(saved.name, 'gaps.wav');
        assert.ok(saved.bytes.equals(run_native('./gaps.bix', 97, true).wav));
        await fresh.close();
    });

    test('fits a phone\'s screen, before and after, every control labelled', async () => {
        const phone = await open_page(browser, server.url, {width: 360, height: 740});
        const fits = () =>
            phone.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
        assert.equal(await fits(), true);
        const shown = await convert(phone, case_file('demo.bix'), 96, false);
        assert.equal(shown.result, true);
        assert.equal(await fits(), true);
        const unlabelled = await phone.$$eval(
            'input, button',
            (controls) => controls
                              .filter(
                                  (control) => control.labels?.length === 0 &&
                                      control.textContent.trim() === '')
                              .map((control) => control.id));
        assert.deepEqual(unlabelled, []);
        await phone.close();
    });
});
