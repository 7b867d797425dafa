// SPDX-License-Identifier: ISC
// Headless Chromium on the page, used as a person uses it: choose a file, set the controls,
// press the button, then read what the page shows and download what it offers.
import {execFileSync} from 'node:child_process';
import {mkdtemp, readFile, rm} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import puppeteer from 'puppeteer-core';

// CHROMIUM names the browser; otherwise the first of the usual names on PATH.
function find_chromium() {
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
// cannot start Chromium's sandbox, so the sandbox is given up only there.
export async function launch_browser() {
    const profile = await mkdtemp(join(tmpdir(), 'zaz2ade-chromium-'));
    const args = [
        '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`
    ];
    if (process.getuid?.() === 0)
        args.push('--no-sandbox');
    const browser = await puppeteer.launch({executablePath: find_chromium(), headless: true, args});
    browser.profile = profile;
    // Downloads are the browser's own: each is saved in the profile under its id, and the
    // name the page gave it is reported.
    browser.downloads = join(profile, 'downloads');
    browser.download_session = await browser.target().createCDPSession();
    await browser.download_session.send(
        'Browser.setDownloadBehavior',
        {behavior: 'allowAndName', downloadPath: browser.downloads, eventsEnabled: true});
    return browser;
}

export async function close_browser(browser) {
    await browser.close();
    await rm(browser.profile, {recursive: true, force: true, maxRetries: 5});
}

const desktop = {
    width: 800,
    height: 700
};

// A page whose console errors and refused requests (the Content-Security-Policy's among
// them) are kept for the test to see. Loaded means every request of the page and its worker
// answered, the program's among them.
export async function open_page(browser, url, viewport = desktop) {
    const page = await browser.newPage();
    page.problems = [];
    page.on('console', (message) => {
        if (message.type() === 'error')
            page.problems.push(message.text());
    });
    page.on('pageerror', (error) => page.problems.push(String(error)));
    await page.setViewport(viewport);
    await page.goto(url, {waitUntil: 'networkidle0'});
    return page;
}

// Chooses the file, sets the level and invert, presses Convert and waits for the outcome:
// which of the result and the failure is shown, the size, the message and the status.
export async function convert(page, file, level, invert) {
    const input = await page.$('#bix-file');
    await input.uploadFile(file);
    await page.$eval('#level', (element) => {
        element.value = '';
    });
    await page.type('#level', String(level));
    if (await page.$eval('#invert', (element) => element.checked) !== invert)
        await page.click('#invert');
    await page.click('#convert');
    await page.waitForFunction(
        () => document.getElementById('busy').hidden &&
            (!document.getElementById('result').hidden ||
             !document.getElementById('failure').hidden),
        {timeout: 60000});
    return outcome(page);
}

function outcome(page) {
    return page.evaluate(() => {
        const shown = (id) => !document.getElementById(id).hidden;
        const text = (id) => document.getElementById(id).textContent;
        return {
            result: shown('result'),
            failure: shown('failure'),
            size: text('size'),
            message: text('message'),
            status: text('status'),
        };
    });
}

// The audio element's own reading of the WAV file, once it has loaded it.
export async function audio_duration(page) {
    await page.waitForFunction(
        () => document.getElementById('player').readyState >= 1, {timeout: 30000});
    return page.$eval('#player', (player) => player.duration);
}

// Clicks the download link (or starts the download as told) and resolves to the name the
// file was offered under and the bytes Chromium saved.
export async function download(page, start = () => page.click('#download')) {
    const session = page.browser().download_session;
    const done = new Promise((resolve, reject) => {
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
    const {name, guid} = await done;
    const path = join(page.browser().downloads, guid);
    const bytes = await readFile(path);
    await rm(path);
    return {name, bytes};
}
