// SPDX-License-Identifier: ISC
// Headless Chromium on the page, used as a person uses it: choose a file, set the controls,
// press the button, then read what the page shows and download what it offers.
import {execFileSync} from 'node:child_process';
import {copyFileSync, mkdtempSync, readdirSync, rmSync, writeFileSync} from 'node:fs';
import {mkdtemp, readFile, rm} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import puppeteer from 'puppeteer-core';

import {serve} from './static_server.mjs';

// CHROMIUM names the browser; otherwise the first of the usual names on PATH.
function findChromium() {
    if (process.env.CHROMIUM)
        return process.env.CHROMIUM;
    for (const name of ['chromium', 'chromium-browser', 'google-chrome-stable', 'google-chrome']) {
        try {
            return execFileSync('sh', ['-c', `command -v ${name}`], {encoding: 'utf8'}).trim();
        } catch {
            // not this one
        }
    }
    throw new Error('no Chromium found: install Debian\'s chromium, or set CHROMIUM');
}

// The network flags keep Chromium from calling home, which a closed network refuses. Root
// cannot start Chromium's sandbox, so the sandbox is given up only there. The options are
// puppeteer's own, for a test that needs another environment or default arguments.
export async function launchBrowser(extraArgs = [], options = {}) {
    const profile = await mkdtemp(join(tmpdir(), 'zaz2ade-chromium-'));
    const args = [
        '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`, ...extraArgs
    ];
    if (process.getuid?.() === 0)
        args.push('--no-sandbox');
    const browser = await puppeteer.launch(
        {executablePath: findChromium(), headless: true, args, protocolTimeout: 20000, ...options});
    browser.profile = profile;
    // Downloads are the browser's own: each is saved in the profile under its id, and the
    // name the page gave it is reported.
    browser.downloads = join(profile, 'downloads');
    browser.downloadSession = await browser.target().createCDPSession();
    await browser.downloadSession.send(
        'Browser.setDownloadBehavior',
        {behavior: 'allowAndName', downloadPath: browser.downloads, eventsEnabled: true});
    return browser;
}

export async function closeBrowser(browser) {
    await browser.close();
    await rm(browser.profile, {recursive: true, force: true, maxRetries: 5});
}

const desktop = {
    width: 800,
    height: 700
};

// A page whose console errors and refused requests (the Content-Security-Policy's among
// them) are kept for the test to see. Loaded means every request of the page and its worker
// answered, the program's among them. beforeLoad(page), if given, runs before the page is
// asked for, to set up what its scripts will meet.
export async function openPage(browser, url, viewport = desktop, {beforeLoad} = {}) {
    const page = await browser.newPage();
    page.problems = [];
    page.on('console', (message) => {
        if (message.type() === 'error')
            page.problems.push(message.text());
    });
    page.on('pageerror', (error) => page.problems.push(String(error)));
    page.setDefaultTimeout(10000);
    await page.setViewport(viewport);
    await beforeLoad?.(page);
    await page.goto(url, {waitUntil: 'networkidle0'});
    return page;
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
        await page.keyboard.press('Backspace');
    else
        await page.keyboard.type(text);
}

// Chooses the file, sets the level and invert, presses Convert and waits for the outcome:
// which of the result and the failure is shown, and their texts.
export async function convert(page, file, level, invert, {timeout} = {}) {
    const input = await page.$('#bix-file');
    await input.uploadFile(file);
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
// finds it.
export async function playFromBlock(page, number) {
    const [button] = await page.$$(`::-p-aria(Play from block ${number})`);
    if (button === undefined)
        throw new Error(`no button "Play from block ${number}"`);
    await button.click();
}

// The audio element's own reading of the WAV file, once it has loaded it.
export async function audioDuration(page) {
    await waitFor(
        page, 'the player loaded', () => document.getElementById('player').readyState >= 1);
    return page.$eval('#player', (player) => player.duration);
}

// Clicks the download link (or starts the download as told) and resolves to the name the
// file was offered under and the bytes Chromium saved.
export async function download(page, start = () => page.click('#download')) {
    const session = page.browser().downloadSession;
    let timer;
    const done = new Promise((resolve, reject) => {
        timer = setTimeout(() => reject(new Error('no download ended within 20 s')), 20000);
        let name;
        const begin = (event) => {
            name = event.suggestedFilename;
        };
        const progress = (event) => {
            if (event.state === 'inProgress')
                return;
            session.off('Browser.downloadWillBegin', begin);
            session.off('Browser.downloadProgress', progress);
            if (event.state === 'completed')
                resolve({name, guid: event.guid});
            else
                reject(new Error('the download was cancelled'));
        };
        session.on('Browser.downloadWillBegin', begin);
        session.on('Browser.downloadProgress', progress);
    });
    await start();
    const {name, guid} = await done.finally(() => clearTimeout(timer));
    const path = join(page.browser().downloads, guid);
    const bytes = await readFile(path);
    await rm(path);
    return {name, bytes};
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
