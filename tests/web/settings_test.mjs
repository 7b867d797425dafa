// SPDX-License-Identifier: ISC
// The settings a person makes once for their machine, in headless Chromium: kept over a
// reload, each dropped alone when what the browser gives back does not fit, set back to the
// defaults, and a page that works the same in a browser that keeps nothing.
//   node --test tests/web/settings_test.mjs   with SITE, CASES and ZAZ2ADE set (make web-test)
import assert from 'node:assert/strict';
import {join} from 'node:path';

import {closeBrowser, convert, download, launchBrowser, openPage} from './browser.mjs';
import {nativeWav} from './native.mjs';
import {serve} from './static_server.mjs';
import {after, before, describe, test} from './timed_test.mjs';

const site = process.env.SITE;
const casesFolder = process.env.CASES;

const storageKey = 'zaz2ade-settings';
const defaults = {
    level: '96',
    invert: false,
    stopAfterBlock: false,
    keepScreenOn: true
};

// The settings as the page shows them, the deck's boxes among them, shown or not.
function shownSettings(page) {
    return page.evaluate(() => ({
                             level: document.getElementById('level').value,
                             invert: document.getElementById('invert').checked,
                             stopAfterBlock: document.getElementById('stop-after-block').checked,
                             keepScreenOn: document.getElementById('keep-screen-on').checked,
                         }));
}

function reload(page) {
    return page.reload();
}

let browser;
const servers = [];

// A page on a server of its own, so that it meets no setting another test kept: the browser
// keeps them for each origin, and each server has a port of its own.
async function ownPage(inBrowser = browser) {
    const own = await serve(site);
    servers.push(own.server);
    return openPage(inBrowser, own.url);
}

// The file converted as the page's settings stand, and the WAV file it offers.
async function convertAsSet(page) {
    await page.chooseFiles('#bix-file', join(casesFolder, 'gaps.bix'));
    await page.click('#convert');
    await page.waitForFunction(() => !document.getElementById('result').hidden);
    return (await download(page)).bytes;
}

before(async () => {
    browser = await launchBrowser();
});

after(async () => {
    if (browser)
        await closeBrowser(browser);
    for (const server of servers)
        server.close();
});

describe('settings kept by the browser', () => {
    test('are as the person left them after a reload, and converted with', async () => {
        const page = await ownPage();
        assert.deepEqual(await shownSettings(page), defaults);
        const shown = await convert(page, join(casesFolder, 'gaps.bix'), 40, true);
        assert.equal(shown.result, true, shown.message);
        await page.click('#stop-label');
        await page.click('#keep-screen-on-label');
        const set = {level: '40', invert: true, stopAfterBlock: true, keepScreenOn: false};
        assert.deepEqual(await shownSettings(page), set);
        await reload(page);
        assert.deepEqual(await shownSettings(page), set);
        assert.ok((await convertAsSet(page)).equals(nativeWav('gaps.bix', 40, true)));
        assert.deepEqual(await page.problems(), []);
        await page.close();
    });

    // Each stored value that does not fit is dropped alone; the others are kept.
    const others = {invert: true, stopAfterBlock: true, keepScreenOn: false};
    const kept = {level: '40', invert: true, stopAfterBlock: true, keepScreenOn: false};
    const stored = [
        ['a level above the range', {...others, level: 500}, {...kept, level: '96'}],
        ['a level below the range', {...others, level: 3}, {...kept, level: '96'}],
        ['a level between two whole ones', {...others, level: 40.5}, {...kept, level: '96'}],
        ['a level that is text', {...others, level: 'x'}, {...kept, level: '96'}],
        ['invert as text', {...kept, level: 40, invert: 'yes'}, {...kept, invert: false}],
        [
            'a stop as a number', {...kept, level: 40, stopAfterBlock: 1},
            {...kept, stopAfterBlock: false}
        ],
        [
            'no screen setting', {...kept, level: 40, keepScreenOn: null},
            {...kept, keepScreenOn: true}
        ],
        ['a string that is not JSON', 'level=40', defaults],
        ['JSON that is not an object', '[40,true,true,false]', defaults],
        ['JSON null', 'null', defaults],
    ];
    for (const [name, value, expected] of stored) {
        test(`${name} is dropped`, async () => {
            const page = await ownPage();
            await page.evaluate(
                (key, text) => localStorage.setItem(key, text), storageKey,
                typeof value === 'string' ? value : JSON.stringify(value));
            await reload(page);
            assert.deepEqual(await shownSettings(page), expected);
            assert.deepEqual(await page.problems(), []);
            await page.close();
        });
    }

    test('a level at either end of the range is kept', async () => {
        const page = await ownPage();
        for (const level of [4, 127]) {
            await page.evaluate(
                (key, text) => localStorage.setItem(key, text), storageKey,
                JSON.stringify({...kept, level}));
            await reload(page);
            assert.deepEqual(await shownSettings(page), {...kept, level: String(level)});
        }
        await page.close();
    });

    // A setting put back is a change of the form, as the person's own is: whatever was shown
    // for the old settings goes.
    for (const [what, level, invert] of [['the level', 40, false], ['invert', 96, true]]) {
        test(
            `"Back to the defaults" with only ${what} changed takes the old result away`,
            async () => {
                const page = await ownPage();
                const shown = await convert(page, join(casesFolder, 'gaps.bix'), level, invert);
                assert.equal(shown.result, true, shown.message);
                await page.click('#defaults');
                assert.deepEqual(await shownSettings(page), defaults);
                assert.equal(
                    await page.$eval('#result', (result) => result.checkVisibility()), false);
                await page.close();
            });
    }

    test('go back to the defaults, and stay there after a reload', async () => {
        const page = await ownPage();
        await page.evaluate(
            (key) => localStorage.setItem(
                key,
                JSON.stringify(
                    {level: 40, invert: true, stopAfterBlock: true, keepScreenOn: false})),
            storageKey);
        await reload(page);
        assert.equal(
            await (await convert(page, join(casesFolder, 'gaps.bix'), 40, true)).result, true);
        await page.click('#defaults');
        assert.deepEqual(await shownSettings(page), defaults);
        await reload(page);
        assert.deepEqual(await shownSettings(page), defaults);
        assert.ok((await convertAsSet(page)).equals(nativeWav('gaps.bix', 96, false)));
        await page.close();
    });
});

// Fills the page's storage to the browser's quota, so that the page's own writes fail.
function fillStorage(page) {
    return page.evaluate(() => {
        for (let size = 1 << 20, i = 0; size > 0; size >>= 1) {
            try {
                for (;; ++i)
                    localStorage.setItem(`filler ${i}`, 'x'.repeat(size));
            } catch {
                // full at this size: on with smaller ones
            }
        }
    });
}

describe('a browser that keeps nothing', () => {
    const refusals = [
        ['no storage at all', {storage: false}, () => {}],
        [
            'storage that is full', {},
            async (page) => {
                await fillStorage(page);
                await page.reload();
            }
        ],
    ];
    for (const [name, options, prepare] of refusals) {
        test(`${name}: the page works with its defaults`, async (t) => {
            const refusing = await launchBrowser(options);
            t.after(() => closeBrowser(refusing));
            const page = await ownPage(refusing);
            await prepare(page);
            assert.deepEqual(await shownSettings(page), defaults);
            const shown = await convert(page, join(casesFolder, 'gaps.bix'), 40, true);
            assert.equal(shown.result, true, shown.message);
            assert.ok((await download(page)).bytes.equals(nativeWav('gaps.bix', 40, true)));
            await page.click('#stop-label');
            await page.click('#defaults');
            assert.deepEqual(await shownSettings(page), defaults);
            await reload(page);
            assert.deepEqual(await shownSettings(page), defaults);
            assert.deepEqual(await page.problems(), []);
            await page.close();
        });
    }
});
