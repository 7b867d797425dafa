// SPDX-License-Identifier: ISC
// The page in a browser of any engine (driver.mjs), used as a person uses it: choose a file,
// set the controls, press the button, then read what the page shows and download what it
// offers.
import {copyFileSync, mkdtempSync, readdirSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';

import {launchBrowser} from './driver.mjs';
import {serve} from './static_server.mjs';

export {launchBrowser};

export function closeBrowser(browser) {
    return browser.close();
}

const desktop = {
    width: 800,
    height: 700
};

// A page whose console errors and uncaught exceptions are kept for the test to see
// (page.problems()), once it has loaded.
export function openPage(browser, url, viewport = desktop) {
    return browser.newPage(url, {viewport});
}

// Waits for the page to reach a state, polling on each change of the page (or every so many
// milliseconds, for a state the page does not show); a page that never gets there fails in
// seconds, with what was awaited.
export async function waitFor(
    page, what, predicate, {timeout = 5000, arg, polling = 'mutation'} = {}) {
    try {
        await page.waitForFunction(predicate, {polling, timeout}, arg);
    } catch (error) {
        throw new Error(
            `the page did not show ${what} within ${timeout / 1000} s (${error.message})`);
    }
}

// The run ended: neither busy nor without an outcome.
export function waitForOutcome(page, timeout = 10000) {
    return waitFor(
        page, 'a result or a failure',
        () => document.getElementById('conversion').getAttribute('aria-busy') !== 'true' &&
            (!document.getElementById('result').hidden ||
             !document.getElementById('failure').hidden),
        {timeout});
}

// As a person does: select what the field holds, then type over it or delete it.
export async function setLevel(page, text) {
    await page.click('#level', {count: 3});
    if (text === '')
        await page.press('Backspace');
    else
        await page.type(text);
}

// Chooses the file, sets the level and invert, presses Convert and waits for the outcome:
// which of the result and the failure is shown, and their texts.
export async function convert(page, file, level, invert, {timeout} = {}) {
    await page.chooseFiles('#bix-file', file);
    await setLevel(page, String(level));
    if (await page.$eval('#invert', (element) => element.checked) !== invert)
        await page.click('#invert');
    await page.click('#convert');
    await waitForOutcome(page, timeout);
    return outcome(page);
}

export function outcome(page) {
    return page.evaluate(() => {
        const shown = (id) => !document.getElementById(id).hidden;
        const text = (id) => document.getElementById(id).textContent;
        return {
            result: shown('result'),
            failure: shown('failure'),
            heading: text('result-heading'),
            length: text('length'),
            samples: text('samples'),
            size: text('size'),
            link: text('download'),
            announcement: text('announcement'),
            message: text('message'),
            status: shown('exit-status-line') ? text('exit-status') : null,
            advice: text('advice'),
        };
    });
}

// Presses a row's Play, found by its accessible name, as a screen reader or voice command
// finds it, where it stands on the screen.
export async function playFromBlock(page, number) {
    await clickNamed(page, `Play from block ${number}`);
}

// Clicks the button whose accessible name (its label, or its text) is the one given.
export async function clickNamed(page, name) {
    const point = await page.evaluate((name) => {
        const button = [...document.querySelectorAll('button')].find(
            (button) => (button.getAttribute('aria-label') ?? button.textContent.trim()) === name);
        if (button === undefined)
            return null;
        button.scrollIntoView({block: 'nearest'});
        const box = button.getBoundingClientRect();
        return {x: box.x + box.width / 2, y: box.y + box.height / 2};
    }, name);
    if (point === null)
        throw new Error(`no button "${name}"`);
    await page.clickAt(point.x, point.y);
}

// The audio element's own reading of the WAV file, once it has loaded it: a state of the
// player, not of the document, so asked for every so often. WebKitGTK reads a long stretch
// whole before it tells its length, seconds on a busy machine, and on a very busy one the page
// may have to give it the stretch several times over.
export async function audioDuration(page) {
    try {
        await waitFor(
            page, 'the player loaded', () => document.getElementById('player').readyState >= 1,
            {polling: 50, timeout: 120000});
    } catch (error) {
        // Told where the page can still be asked, without hiding the failure where it cannot.
        const state = await page
                          .$eval('#player', (player) => JSON.stringify({
                              networkState: player.networkState,
                              readyState: player.readyState,
                              error: player.error?.code ?? null,
                              src: player.src,
                          }))
                          .catch((asking) => `not told (${asking.message})`);
        error.message += `; the player: ${state}`;
        throw error;
    }
    return page.$eval('#player', (player) => player.duration);
}

// Clicks the download link (or starts the download as told) and resolves to the name the
// file was saved under and the bytes the browser saved.
export function download(page, start = () => page.click('#download')) {
    return page.download(start);
}

// A copy of the site, changed: each entry names a file and its new text, or null to leave it
// out. Resolves to its address, its folder, and a function that takes it away again.
export async function siteCopy(site, changes = {}) {
    const folder = mkdtempSync(join(tmpdir(), 'zaz2ade-site-'));
    for (const name of readdirSync(site)) {
        if (!(name in changes))
            copyFileSync(join(site, name), join(folder, name));
    }
    for (const [name, text] of Object.entries(changes)) {
        if (text !== null)
            writeFileSync(join(folder, name), text);
    }
    const {server, url} = await serve(folder);
    server.unref();  // a test that fails before closing it must not keep the run waiting
    return {
        url,
        folder,
        close: () => {
            server.close();
            server.closeAllConnections();
            rmSync(folder, {recursive: true, force: true});
        },
    };
}

// The contrast of each visible text that the selector finds against the page's background,
// as [its id or tag, the ratio].
export function textContrasts(page, selector) {
    return page.evaluate((selector) => {
        const rgb = (color) => color.match(/[\d.]+/g).map(Number);
        const luminance = ([r, g, b]) => {
            const linear = (c) =>
                c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4;
            return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
        };
        const background = rgb(getComputedStyle(document.documentElement).backgroundColor);
        const opacity = (element) => element === null ?
            1 :
            Number(getComputedStyle(element).opacity) * opacity(element.parentElement);
        return [...document.querySelectorAll(selector)]
            .filter((element) => element.checkVisibility() && element.textContent.trim())
            .map((element) => {
                const [r, g, b, a = 1] = rgb(getComputedStyle(element).color);
                const alpha = a * opacity(element);
                const text = [r, g, b].map((c, i) => c * alpha + background[i] * (1 - alpha));
                const [light, darker] = [luminance(text), luminance(background)].sort().reverse();
                return [element.id || element.tagName, (light + 0.05) / (darker + 0.05)];
            });
    }, selector);
}
