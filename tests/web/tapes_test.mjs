// SPDX-License-Identifier: ISC
// Tapes as they come, in headless Chromium: zips opened in place, each tape in them converted
// to the Linux program's own bytes, and what the page refuses in them; several files chosen
// at once, and the next tape offered at the end of one; the block where a tape was stopped,
// offered again after a reload and under another name, and kept for the last 200 tapes.
//   node --test tests/web/tapes_test.mjs   with SITE and ZAZ2ADE set (make web-test)
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {createHash} from 'node:crypto';
import {copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {fileURLToPath} from 'node:url';

import {closeBrowser, download, launchBrowser, openPage, outcome, setLevel, waitFor, waitForOutcome} from './browser.mjs';
import {nativeWav} from './native.mjs';
import {serve} from './static_server.mjs';
import {after, before, describe, test} from './timed_test.mjs';

const site = process.env.SITE;
const folder = mkdtempSync(join(tmpdir(), 'zaz2ade-tapes-'));
const made =
    spawnSync('python3', [fileURLToPath(new URL('make_zips.py', import.meta.url)), folder]);
assert.equal(made.status, 0, made.stderr?.toString());
const zips = JSON.parse(readFileSync(join(folder, 'zips.json'), 'utf8'));
const file = (name) => join(folder, name);

const sha256 = (name) => createHash('sha256').update(readFileSync(file(name))).digest('hex');
const today = new Intl.DateTimeFormat('en-GB', {day: 'numeric', month: 'long'}).format(new Date());

// Each row of the list of tapes: its name, where it is and its size, and what is wrong with it.
function tapeRows(page) {
    return page.$$eval(
        '#tape-list li',
        (items) => items.map((item) => ({
                                 name: item.querySelector('.tape-name')?.textContent ?? null,
                                 button: item.querySelector('button') !== null,
                                 detail: item.querySelector('.tape-detail')?.textContent ?? null,
                                 problem: item.querySelector('.tape-problem')?.textContent ?? null,
                                 current: item.getAttribute('aria-current') === 'true',
                             })));
}

// The rows of an earlier choice stay until those of the new one are drawn in their place.
async function choose(page, names) {
    await page.evaluate(() => {
        for (const item of document.getElementById('tape-list').children)
            item.drawnBefore = true;
    });
    await page.chooseFiles('#bix-file', ...names.map(file));
    await waitFor(page, 'the list of tapes', () => {
        const list = document.getElementById('tape-list');
        return list.children.length > 0 && !list.hasAttribute('aria-busy') &&
            list.children[0].drawnBefore === undefined;
    });
}

async function pickTape(page, index) {
    await page.click(`#tape-list li:nth-child(${index + 1}) button`);
    await waitForOutcome(page);
    return outcome(page);
}

async function setBox(page, id, checked) {
    if (await page.$eval(`#${id}`, (box) => box.checked) !== checked)
        await page.click(`#${id}`);
}

let server;
let browser;
let page;

before(async () => {
    server = await serve(site);
    browser = await launchBrowser({autoplay: true});
    page = await openPage(browser, server.url);
});

after(async () => {
    if (browser)
        await closeBrowser(browser);
    server?.server.close();
    rmSync(folder, {recursive: true, force: true});
});

describe('a zip opened in place', () => {
    const wholeZips = [
        'games.zip', 'zip64.zip', '65535 entries.zip', 'zip64 count.zip', 'zip64 size.zip',
        'zip64 offset.zip', 'comment.zip'
    ];
    for (const zip of wholeZips) {
        test(
            `${zip}: its BIX files listed in order, each converted to the program's bytes`,
            async () => {
                await choose(page, [zip]);
                const rows = await tapeRows(page);
                assert.deepEqual(
                    rows.map(({name, detail, problem}) => ({name, detail, problem})),
                    zips[zip].map(({entry, size}) => {
                        const slash = entry.lastIndexOf('/');
                        const where = slash < 0 ? '' : `in ${entry.slice(0, slash + 1)}, `;
                        return {
                            name: entry.slice(slash + 1),
                            detail: `${where}${size.toLocaleString('en')} bytes`,
                            problem: null,
                        };
                    }));
                for (const [index, {entry, file: bix}] of zips[zip].entries()) {
                    const shown = await pickTape(page, index);
                    assert.equal(shown.result, true, shown.message);
                    const base = entry.slice(entry.lastIndexOf('/') + 1);
                    const wavName = base.slice(0, base.lastIndexOf('.')) + '.wav';
                    assert.equal(shown.heading, wavName);
                    const saved = await download(page);
                    assert.equal(saved.name, wavName);
                    assert.ok(saved.bytes.equals(nativeWav(file(bix))), `${entry} differs`);
                    assert.equal((await tapeRows(page))[index].current, true);
                }
            });
    }

    test(
        'a zip of 200,000 tapes takes the place of the list before; its last converts',
        async () => {
            await choose(page, ['sides.zip']);
            await choose(page, ['200000 tapes.zip']);
            const [first] = await tapeRows(page);
            assert.deepEqual(
                [first.name, first.detail, first.problem, first.current],
                ['0.bix', '0 bytes', null, true]);
            await page.focus('#tape-list button');
            await page.press('End');
            await waitFor(
                page, 'the last tape',
                () => document.querySelector('#tape-list li:last-child .tape-name')?.textContent ===
                    'last.bix');
            assert.equal(
                await page.$eval('#tape-list li:last-child', (item) => item.value), 200000);
            await page.click('#tape-list li:last-child button');
            await waitForOutcome(page);
            const shown = await outcome(page);
            assert.equal(shown.heading, 'last.wav', shown.message);
            assert.ok((await download(page)).bytes.equals(nativeWav(file('many-last.bix'))));
        });

    test('an entry of 100 times its size in the zip converts; one byte more is refused', async () => {
        await choose(page, ['growth.zip']);
        assert.deepEqual(
            (await tapeRows(page)).map(({name, button, problem}) => [name, button, problem]), [
                ['hundredfold.bix', true, null],
                [
                    'one more.bix', false,
                    'one more.bix is refused: it unpacks to more than 100 times its size in the zip.'
                ],
            ]);
        const shown = await pickTape(page, 0);
        assert.equal(shown.result, true, shown.message);
        assert.ok((await download(page)).bytes.equals(nativeWav(file('hundredfold.bix'))));
    });

    // The browser refuses to read a file changed or deleted since it was chosen.
    for (const [what, change] of [
             ['replaced', (path) => writeFileSync(path, readFileSync(file('games.zip')))],
             ['deleted', (path) => rmSync(path)],
    ]) {
        test(`a zip ${what} after it was chosen cannot be read, and says so`, async (t) => {
            const name = `${what}.zip`;
            copyFileSync(file('sides.zip'), file(name));
            await choose(page, [name]);
            change(file(name));
            const refused = await page.evaluate(
                () => document.getElementById('bix-file')
                          .files[0]
                          .slice(0, 1)
                          .arrayBuffer()
                          .then(() => false, () => true));
            if (!refused)
                return t.skip(`this browser reads a file ${what} since it was chosen`);
            const shown = await pickTape(page, 0);
            const sentence = `${name} could not be read.`;
            assert.deepEqual([shown.failure, shown.message, shown.advice], [
                true, sentence,
                'It may have been moved, changed or deleted since it was chosen: choose it again.'
            ]);
            assert.equal((await tapeRows(page))[0].problem, sentence);
            assert.deepEqual(await page.problems(), []);
        });
    }

    test('an entry found damaged after its run was cancelled marks no row', async () => {
        await choose(page, ['refused.zip']);
        // The zip's reads are held from here until the test lets them go.
        await page.evaluate(() => {
            const read = Blob.prototype.arrayBuffer;
            window.heldReads = [];
            window.realRead = read;
            Blob.prototype.arrayBuffer = function() {
                if (window.heldReads === null)
                    return read.call(this);
                return new Promise(
                    (resolve) => window.heldReads.push(() => resolve(read.call(this))));
            };
        });
        await page.click('#tape-list li:nth-child(4) button');
        await waitFor(
            page, 'bad-crc.bix being read', () => window.heldReads.length > 0, {polling: 50});
        await page.click('#cancel');
        const held = await page.evaluate(() => {
            const held = window.heldReads;
            window.heldReads = null;
            window.letGo = () => held.splice(0).forEach((go) => go());
            return held.length;
        });
        assert.ok(held > 0);
        await choose(page, ['games.zip', 'sides.zip']);
        const rows = await tapeRows(page);
        await page.evaluate(() => {
            window.letGo();
            Blob.prototype.arrayBuffer = window.realRead;
        });
        // Told apart from a mark still to come by a conversion after it.
        const shown = await pickTape(page, 4);
        assert.equal(shown.result, true, shown.message);
        assert.deepEqual(
            (await tapeRows(page)).map(({problem}) => problem), rows.map(({problem}) => problem));
        assert.deepEqual(await page.problems(), []);
    });

    test('a zip without a BIX file says so', async () => {
        await choose(page, ['none.zip']);
        const sentence = 'There is no BIX file in none.zip.';
        assert.deepEqual(
            await tapeRows(page),
            [{name: null, button: false, detail: null, problem: sentence, current: false}]);
        await page.click('#convert');
        await waitForOutcome(page);
        const shown = await outcome(page);
        assert.equal(shown.failure, true);
        assert.equal(shown.message, sentence);
    });

    test(
        'a browser with no inflater says so for a deflated entry; a stored one converts',
        async () => {
            const bare = await openPage(browser, server.url);
            await bare.evaluate(() => delete window.DecompressionStream);
            await choose(bare, ['sides.zip']);
            const shown = await pickTape(bare, 0);
            assert.deepEqual([shown.failure, shown.message, shown.advice], [
                true, 'This browser cannot unpack side B.bix: it has no DecompressionStream.',
                'Use a newer browser, or unzip it with another program, then choose the BIX file itself.'
            ]);
            const stored = await pickTape(bare, 1);
            assert.equal(stored.result, true, stored.message);
            assert.ok(
                (await download(bare)).bytes.equals(nativeWav(file(zips['sides.zip'][1].file))));
            await bare.close();
        });

    test(
        'what it must not read is refused, each with its sentence, and the rest converts',
        async () => {
            await choose(page, ['refused.zip']);
            const controlRefused = ' is refused: its name holds a control character, which can ' +
                'cut a name short or hide part of it.';
            const rows = await tapeRows(page);
            assert.deepEqual(rows.map(({name, button, problem}) => [name, button, problem]), [
                ['good.bix', true, null],
                [
                    'locked.bix', false,
                    'locked.bix is encrypted, and the page does not open encrypted zips.'
                ],
                [
                    'bzip.bix', false,
                    'bzip.bix is packed with a method the page cannot unpack (method 12).'
                ],
                ['bad-crc.bix', true, null],
                [
                    'huge.bix', false,
                    'huge.bix is refused: it unpacks to more than 64 MiB, far more than any tape.'
                ],
                [
                    'grows.bix', false,
                    'grows.bix is refused: it unpacks to more than 100 times its size in the zip.'
                ],
                ['liar.bix', true, null],
                ['big-liar.bix', true, null],
                [
                    'up.bix', false,
                    '../up.bix is refused: its name leads out of its folder, with "..".'
                ],
                ['abs.bix', false, '/abs.bix is refused: its name is an absolute path.'],
                ['later.bix', true, null],
                ['⟨U+0000⟩.bix', false, `⟨U+0000⟩.bix${controlRefused}`],
                ['unit⟨U+001F⟩.bix', false, `unit⟨U+001F⟩.bix${controlRefused}`],
                ['bad-local.bix', true, null],
            ]);
            // Found only when read: the page then says so, and the list keeps it.
            const damaged = 'Copy the zip from where it came from once more. The other tapes ' +
                'can still be converted.';
            const harmful = 'A zip made this way is meant to harm the device that opens it: the ' +
                'page reads nothing of this entry. The other tapes can still be converted.';
            const foundWhenRead = [
                [3, 'bad-crc.bix is damaged: its CRC-32 does not match.', damaged],
                [
                    6,
                    'liar.bix is refused: it unpacks to more than 100 times its size in the zip.',
                    harmful
                ],
                [
                    7,
                    'big-liar.bix is refused: it unpacks to more than 64 MiB, far more than any tape.',
                    harmful
                ],
                [13, 'bad-local.bix is damaged: it does not unpack whole.', damaged],
            ];
            for (const [index, sentence, advice] of foundWhenRead) {
                const shown = await pickTape(page, index);
                assert.equal(shown.failure, true);
                assert.deepEqual([shown.message, shown.advice], [sentence, advice]);
                assert.equal(shown.status, null);
                assert.deepEqual(
                    (({button, problem}) => [button, problem])((await tapeRows(page))[index]),
                    [false, sentence]);
            }
            for (const [index, bix] of [[0, 'refused-good.bix'], [10, 'refused-later.bix']]) {
                const shown = await pickTape(page, index);
                assert.equal(shown.result, true, shown.message);
                assert.ok((await download(page)).bytes.equals(nativeWav(file(bix))));
            }
            assert.deepEqual(await page.problems(), []);
        });

    test(
        'zip64 values past 2^53 refuse their entries alone, and the tape beside converts',
        async () => {
            await choose(page, ['zip64 past 2^53.zip']);
            assert.deepEqual(
                (await tapeRows(page)).map(({name, button, problem}) => [name, button, problem]), [
                    ['good.bix', true, null],
                    [
                        'huge.bix', false,
                        'huge.bix is refused: it unpacks to more than 64 MiB, far more than any tape.'
                    ],
                    ['far.bix', true, null],
                ]);
            const far = await pickTape(page, 2);
            assert.equal(far.message, 'far.bix is damaged: it does not unpack whole.');
            const good = await pickTape(page, 0);
            assert.equal(good.result, true, good.message);
            const [{file: bix}] = zips['zip64 past 2^53.zip'];
            assert.ok((await download(page)).bytes.equals(nativeWav(file(bix))));
        });
});

describe('several tapes at once', () => {
    test(
        'files and a zip make one list in the order chosen; the end of one offers the next',
        async () => {
            await choose(page, ['side A.bix', 'sides.zip', 'side D.bix']);
            assert.deepEqual((await tapeRows(page)).map(({name, current}) => [name, current]), [
                ['side A.bix', true], ['side B.bix', false], ['side C.bix', false],
                ['side D.bix', false]
            ]);
            await page.click('#convert');
            await waitForOutcome(page);
            assert.equal((await outcome(page)).heading, 'side A.wav');
            assert.ok((await download(page)).bytes.equals(nativeWav(file('side A.bix'))));
            await setBox(page, 'stop-after-block', false);
            await page.$eval('#player', (audio) => {
                audio.muted = true;
            });
            assert.equal(await page.$eval('#next-tape-line', (line) => line.hidden), true);
            await page.click('#block-rows button');
            await waitFor(
                page, 'the next tape offered',
                () => !document.getElementById('next-tape-line').hidden, {timeout: 10000});
            assert.equal(
                await page.$eval('#next-tape', (button) => button.textContent),
                'Next tape: side B.bix');
            await page.click('#next-tape');
            await waitFor(
                page, 'side B converted',
                () => document.getElementById('result-heading').textContent === 'side B.wav');
            await waitForOutcome(page);
            assert.deepEqual(
                (await tapeRows(page)).map(({current}) => current), [false, true, false, false]);
            assert.ok(
                (await download(page)).bytes.equals(nativeWav(file(zips['sides.zip'][0].file))));
            assert.equal(await page.$eval('#next-tape-line', (line) => line.hidden), true);
        });
});

describe('a tape offered and converted only when it should be', () => {
    // Only at the end of a tape played through; never at a stop, the last among them; and the
    // offer goes with the result when the settings change.
    test('at a tape\'s end, not at a stop, and not after the settings change', async () => {
        await choose(page, ['side A.bix', 'sides.zip']);
        await page.click('#convert');
        await waitForOutcome(page);
        await page.$eval('#player', (audio) => {
            audio.muted = true;
        });
        const offered = () => page.$eval('#next-tape-line', (line) => line.checkVisibility());
        await setBox(page, 'stop-after-block', true);
        for (const number of [1, 2, 3]) {
            await page.$eval('#player', (audio) => audio.play());
            await waitFor(
                page, `the stop after block ${number}`,
                (text) => document.getElementById('stop-note').textContent.startsWith(text),
                {arg: `Stopped after block ${number} of 3`});
            assert.equal(await offered(), false, `after block ${number}`);
        }
        await setBox(page, 'stop-after-block', false);
        await page.$eval('#player', (audio) => audio.play());
        await waitFor(
            page, 'the next tape offered',
            () => document.getElementById('next-tape-line').checkVisibility());
        await setLevel(page, '97');
        await page.evaluate(() => {
            window.nextTapeOffered = false;
            new MutationObserver(() => {
                window.nextTapeOffered ||=
                    document.getElementById('next-tape-line').checkVisibility();
            })
                .observe(
                    document.body,
                    {subtree: true, childList: true, attributes: true, characterData: true});
        });
        await page.click('#convert');
        await waitForOutcome(page);
        await waitFor(
            page, 'the tape in the player',
            () => document.getElementById('player').getAttribute('src') !== null);
        assert.equal((await outcome(page)).heading, 'side A.wav');
        assert.equal(await page.evaluate(() => window.nextTapeOffered), false);
        assert.ok((await download(page)).bytes.equals(nativeWav(file('side A.bix'), 97)));
    });

    // Each read of the files waits until let go, as from a slow disk, so that Convert is
    // pressed while the zip is still being listed.
    test(
        'a Convert pressed while a zip is listed is dropped when other files are chosen',
        async () => {
            const slow = await openPage(browser, server.url);
            await slow.evaluate(() => {
                const read = Blob.prototype.arrayBuffer;
                window.reads = {done: 0};
                const letGo = new Promise((resolve) => {
                    window.reads.letGo = resolve;
                });
                Blob.prototype.arrayBuffer = async function() {
                    await letGo;
                    const bytes = await read.call(this);
                    ++window.reads.done;
                    return bytes;
                };
            });
            await slow.chooseFiles('#bix-file', file('sides.zip'));
            await slow.click('#convert');
            await slow.chooseFiles('#bix-file', file('side A.bix'));
            await slow.evaluate(() => window.reads.letGo());
            // The zip's end record, then its directory.
            await waitFor(slow, 'the zip read', () => window.reads.done >= 2, {polling: 50});
            const shown = () => slow.evaluate(
                () => ['progress', 'result', 'failure'].filter(
                    (id) => document.getElementById(id).checkVisibility()));
            assert.deepEqual(await shown(), []);
            await slow.click('#convert');
            await waitForOutcome(slow);
            assert.equal((await outcome(slow)).heading, 'side A.wav');
            await slow.close();
        });
});

describe('a tape picked', () => {
    test('leaves every row as it was but for the mark of the one picked', async () => {
        await choose(page, ['games.zip']);
        await page.evaluate(() => {
            window.rowsBefore = [...document.querySelectorAll('#tape-list li')];
        });
        assert.equal((await pickTape(page, 2)).result, true);
        assert.deepEqual(
            await page.evaluate(
                () => window.rowsBefore.map(
                    (row) => [row.isConnected, row.getAttribute('aria-current') === 'true'])),
            [[true, false], [true, false], [true, true]]);
    });
});

describe('one BIX file, or several dropped', () => {
    test('a lone BIX file has no list; files dropped together are listed in order', async () => {
        await page.chooseFiles('#bix-file', file('side D.bix'));
        await waitFor(
            page, 'no list for one BIX file',
            () => document.getElementById('tape-list').children.length === 1 &&
                document.getElementById('tapes').hidden);
        const box = await page.boundingBox('h1');
        const point = {x: box.x + 10, y: box.y + box.height / 2};
        const data = {files: ['side D.bix', 'sides.zip', 'side A.bix'].map(file)};
        await page.dragEnter(point, data);
        await page.dragOver(point, data);
        await page.drop(point, data);
        await waitFor(
            page, 'the dropped tapes',
            () => document.getElementById('tape-list').children.length === 4 &&
                !document.getElementById('tapes').hidden);
        assert.deepEqual(
            (await tapeRows(page)).map(({name}) => name),
            ['side D.bix', 'side B.bix', 'side C.bix', 'side A.bix']);
    });
});

describe('the block where you stopped', () => {
    // Each tape's stop under a key of its own; before, all of them under one.
    const keyPrefix = 'zaz2ade-stopped-';
    const formerKey = 'zaz2ade-stopped';
    // {tape: stop} for each stop kept, or null where none is.
    const kept = (on) => on.evaluate((prefix) => {
        const stops = {};
        for (const key of Object.keys(localStorage)) {
            if (key.startsWith(prefix))
                stops[key.slice(prefix.length)] = JSON.parse(localStorage.getItem(key));
        }
        return Object.keys(stops).length > 0 ? stops : null;
    }, keyPrefix);
    // The stops as another visit left them, {tape: stop}, and no other.
    const keep = (on, stops) => on.evaluate((prefix, stops) => {
        localStorage.clear();
        for (const [tape, stop] of Object.entries(stops))
            localStorage.setItem(prefix + tape, JSON.stringify(stop));
    }, keyPrefix, stops);

    async function convertAlone(on, name) {
        await on.chooseFiles('#bix-file', name);
        await on.click('#convert');
        await waitForOutcome(on);
        const shown = await outcome(on);
        assert.equal(shown.result, true, shown.message);
        await waitFor(on, 'the blocks', () => !document.getElementById('deck').hidden);
    }

    // Plays the first block alone, to the stop after it.
    async function playFirstBlock(on) {
        await setBox(on, 'stop-after-block', true);
        await on.$eval('#player', (audio) => {
            audio.muted = true;
        });
        await on.click('#block-rows button');
        await waitFor(
            on, 'the stop after block 1',
            () => document.getElementById('stop-note')
                      .textContent.startsWith('Stopped after block 1'),
            {timeout: 10000});
    }

    const offer = (on) => on.$eval(
        '#resume', (line) => line.hidden ? null : line.textContent.replace(/\s+/g, ' ').trim());

    test('offered after a reload, and for a renamed copy; forgotten on asking', async () => {
        const fresh = await openPage(browser, server.url);
        await fresh.evaluate(() => localStorage.clear());
        await convertAlone(fresh, file('tape-3.bix'));
        assert.equal(await offer(fresh), null);
        await playFirstBlock(fresh);
        const stop = (await kept(fresh))[sha256('tape-3.bix')];
        assert.equal(stop.block, 0);
        await fresh.reload();
        const renamed = join(folder, 'renamed copy.bix');
        copyFileSync(file('tape-3.bix'), renamed);
        for (const name of [file('tape-3.bix'), renamed]) {
            await convertAlone(fresh, name);
            assert.equal(
                await offer(fresh),
                `Go on from block 2, where you stopped on ${today} Play from the start`);
        }
        await fresh.$eval('#player', (audio) => {
            audio.muted = true;
        });
        await fresh.click('#go-on');
        await waitFor(
            fresh, 'block 2 playing',
            () => document.getElementById('position-block').textContent === ', block 2');
        assert.equal(await offer(fresh), null);
        // Stopped first: a block that played to its end after the asking would be kept again.
        await fresh.$eval('#player', (audio) => audio.pause());
        await fresh.click('#forget');
        assert.equal(await kept(fresh), null);
        assert.equal(await offer(fresh), null);
        await convertAlone(fresh, renamed);
        assert.equal(await offer(fresh), null);
        await fresh.close();
    });

    test('a stop kept with an impossible day is not offered, and the tape plays', async () => {
        const fresh = await openPage(browser, server.url);
        for (const at of [1e20, -9e15, Date.UTC(2999, 0, 1)]) {
            await keep(fresh, {[sha256('tape-3.bix')]: {block: 0, at}});
            await convertAlone(fresh, file('tape-3.bix'));
            assert.equal(await offer(fresh), null, `at ${at}`);
            await playFirstBlock(fresh);
        }
        await fresh.close();
    });

    test(
        '"Play from the start" plays block 1; a tape played to its end offers nothing',
        async () => {
            const fresh = await openPage(browser, server.url);
            await fresh.evaluate(() => localStorage.clear());
            await convertAlone(fresh, file('tape-4.bix'));
            await playFirstBlock(fresh);
            await convertAlone(fresh, file('tape-4.bix'));
            assert.equal(
                await offer(fresh),
                `Go on from block 2, where you stopped on ${today} Play from the start`);
            await setBox(fresh, 'stop-after-block', false);
            await fresh.$eval('#player', (audio) => {
                audio.muted = true;
            });
            await fresh.click('#from-start');
            await waitFor(
                fresh, 'block 1 playing',
                () => document.getElementById('position-block').textContent === ', block 1' &&
                    !document.getElementById('player').paused);
            assert.equal(await offer(fresh), null);
            await waitFor(
                fresh, 'the tape\'s end',
                () => document.getElementById('stop-note')
                          .textContent.startsWith('Stopped after block 3 of 3'));
            await convertAlone(fresh, file('tape-4.bix'));
            assert.equal(await offer(fresh), null);
            assert.deepEqual(await fresh.problems(), []);
            await fresh.close();
        });

    test('the last 200 tapes kept, the oldest dropped first', async () => {
        const fresh = await openPage(browser, server.url);
        const seeded = {};
        for (let i = 1; i <= 200; ++i)
            seeded[`seed-${i}`] = {block: 1, at: Date.now() - (201 - i) * 1000};
        await keep(fresh, seeded);
        await fresh.reload();
        await convertAlone(fresh, file('tape-1.bix'));
        await playFirstBlock(fresh);
        const stops = await kept(fresh);
        const keys = Object.keys(stops);
        assert.equal(keys.length, 200);
        assert.equal('seed-1' in stops, false);
        assert.equal('seed-2' in stops, true);
        assert.equal(stops[sha256('tape-1.bix')].block, 0);
        await fresh.close();
    });

    test('the stops kept together before are offered, each kept under its own key', async () => {
        const fresh = await openPage(browser, server.url);
        await fresh.evaluate((key, tape) => {
            localStorage.clear();
            localStorage.setItem(key, JSON.stringify({[tape]: {block: 0, at: Date.now()}}));
        }, formerKey, sha256('tape-3.bix'));
        await fresh.reload();
        await convertAlone(fresh, file('tape-3.bix'));
        assert.equal(
            await offer(fresh),
            `Go on from block 2, where you stopped on ${today} Play from the start`);
        assert.deepEqual(Object.keys(await kept(fresh)), [sha256('tape-3.bix')]);
        assert.equal(await fresh.evaluate((key) => localStorage.getItem(key), formerKey), null);
        await fresh.close();
    });

    // As a browser may: the tab reads a copy of the storage that another tab's writes reach
    // later, since no browser makes one tab wait while another reads and writes.
    function lagBehind() {
        const real = localStorage;
        const copy = new Map(Object.keys(real).map((key) => [key, real.getItem(key)]));
        const lagging = {
            get length() {
                return copy.size;
            },
            key: (index) => [...copy.keys()][index] ?? null,
            getItem: (key) => copy.get(key) ?? null,
            setItem(key, value) {
                real.setItem(key, value);
                copy.set(key, String(value));
            },
            removeItem(key) {
                real.removeItem(key);
                copy.delete(key);
            },
            clear() {
                real.clear();
                copy.clear();
            },
        };
        Object.defineProperty(window, 'localStorage', {configurable: true, get: () => lagging});
    }

    test('two tabs that keep stops at once keep both', async () => {
        const one = await openPage(browser, server.url);
        const two = await openPage(browser, server.url);
        // Each tab in front while it is used, as a person uses it.
        const inFront = async (tab, step) => {
            await tab.bringToFront();
            await step();
        };
        await one.evaluate(() => localStorage.clear());
        await inFront(one, () => convertAlone(one, file('tape-1.bix')));
        await inFront(two, () => convertAlone(two, file('tape-3.bix')));
        await one.evaluate(lagBehind);
        await inFront(two, () => playFirstBlock(two));
        await inFront(one, () => playFirstBlock(one));
        await one.close();
        await two.close();
        const later = await openPage(browser, server.url);
        for (const tape of ['tape-1.bix', 'tape-3.bix']) {
            await convertAlone(later, file(tape));
            assert.equal(
                await offer(later),
                `Go on from block 2, where you stopped on ${today} Play from the start`, tape);
        }
        await later.close();
    });
});
