// SPDX-License-Identifier: ISC
// The browsers the page is tested in, behind one set of verbs, so that a test never knows
// which engine runs it: Chromium through puppeteer over CDP, Firefox through puppeteer over
// WebDriver BiDi, and WebKitGTK's MiniBrowser through WebKitWebDriver over plain W3C
// WebDriver, on an X server of its own.
//
// ENGINE picks one engine (chromium, firefox or webkit); chromium when unset. Each browser
// keeps its profile, its downloads and its home in a folder of its own, and every process
// it starts is ended by its id when it closes or when the test's process exits.
import {execFileSync, spawn} from 'node:child_process';
import {closeSync, existsSync, mkdirSync, openSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync, writeFileSync} from 'node:fs';
import {mkdtemp, readFile, rm, writeFile} from 'node:fs/promises';
import {createServer} from 'node:net';
import {constants, tmpdir} from 'node:os';
import {basename, join, resolve} from 'node:path';
import puppeteer from 'puppeteer-core';

export const engines = ['chromium', 'firefox', 'webkit'];

export function engineName() {
    const name = process.env.ENGINE ?? 'chromium';
    if (!engines.includes(name))
        throw new Error(`ENGINE=${name}: it must be one of ${engines.join(', ')}`);
    return name;
}

const commandTimeout = 60000;  // milliseconds, for any one step of a driver, on a busy machine too
const downloadTimeout = 20000;
const startTimeout = 20000;

function onPath(names) {
    for (const name of names) {
        try {
            return execFileSync('sh', ['-c', `command -v ${name}`], {encoding: 'utf8'}).trim();
        } catch {
            // not this one
        }
    }
    return null;
}

// The browser's program: the variable named, or the usual names on PATH.
function program(variable, names, install) {
    const found = process.env[variable] ?? onPath(names);
    if (found === null)
        throw new Error(`no ${names[0]} found: ${install}, or set ${variable}`);
    return found;
}

function miniBrowser() {
    if (process.env.MINIBROWSER)
        return process.env.MINIBROWSER;
    const lib = '/usr/lib';
    for (const folder of [lib, ...readdirSync(lib).map((name) => join(lib, name))]) {
        const path = join(folder, 'webkit2gtk-4.1', 'MiniBrowser');
        if (existsSync(path))
            return path;
    }
    throw new Error(
        'no MiniBrowser found: install Debian\'s webkit2gtk-driver, or set MINIBROWSER');
}

// Processes started here are each a group of their own, ended with everything they started
// when the browser closes, and when this process exits in any way; the browsers' folders go
// then too.
const running = new Set();
const folders = new Set();
process.once('exit', () => {
    for (const child of running)
        endGroup(child);
    for (const folder of folders)
        rmSync(folder, {recursive: true, force: true, maxRetries: 5});
});
// A signal, as from a test runner that ends a file on its timeout, ends this process without
// its exit event, unless the process exits by itself.
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP'])
    process.once(signal, () => process.exit(128 + constants.signals[signal]));

function endGroup(child) {
    try {
        process.kill(-child.pid, 'SIGKILL');
    } catch {
        // already gone
    }
    running.delete(child);
}

function startGroup(command, args, options) {
    const child = spawn(command, args, {...options, detached: true});
    running.add(child);
    child.once('exit', () => running.delete(child));
    return child;
}

function freePort() {
    return new Promise((resolve, reject) => {
        const server = createServer();
        server.once('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const {port} = server.address();
            server.close(() => resolve(port));
        });
    });
}

async function until(what, ready, timeout = startTimeout) {
    const deadline = Date.now() + timeout;
    for (;;) {
        const value = await ready();
        if (value)
            return value;
        if (Date.now() > deadline)
            throw new Error(`${what} within ${timeout / 1000} s`);
        await new Promise((resolve) => setTimeout(resolve, 25));
    }
}

// Whether any process holds the file open: WebKitGTK writes a download under its own name as
// the bytes come, with no partial name, and closes it once it is whole.
function heldOpen(path) {
    for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
        let descriptors;
        try {
            descriptors = readdirSync(`/proc/${pid}/fd`);
        } catch {
            continue;  // a process that has ended, or that is not ours to see
        }
        for (const descriptor of descriptors) {
            try {
                if (readlinkSync(`/proc/${pid}/fd/${descriptor}`) === path)
                    return true;
            } catch {
                // a descriptor closed as it was read
            }
        }
    }
    return false;
}

// A download is whole once a file is in the folder with none of the engines' partial names
// beside it, its size stays put between two looks, and no process holds it open.
async function awaitDownload(folder, start) {
    const before = new Set(readdirSync(folder));
    await start();
    const partial = /\.(part|crdownload|download|wkdownload)$/;
    let last = null;
    const name = await until('no download ended', () => {
        const names = readdirSync(folder).filter((name) => !before.has(name));
        const done = names.filter((name) => !partial.test(name) && !name.startsWith('.'));
        if (done.length !== 1 || names.length !== 1)
            return null;
        const size = statSync(join(folder, done[0])).size;
        const whole = last === size;
        last = size;
        return whole && !heldOpen(join(folder, done[0])) ? done[0] : null;
    }, downloadTimeout);
    const path = join(folder, name);
    const bytes = await readFile(path);
    await rm(path);
    return {name, bytes};
}

const defaultViewport = {
    width: 800,
    height: 700
};

// What every engine is launched with:
//   sound: a sound server (listen.mjs) to play into, unmuted; otherwise muted where possible
//   autoplay: media may play without a person's gesture
//   colorScheme: 'dark' or 'light'; reducedMotion: true
//   storage: false for a browser that keeps no local storage
//   hostName: a name under which this machine is reached as another device would reach it,
//     over the network: a page there is no secure context. Where the driver can give the
//     browser no such name, browser.hostName is undefined.
//   measured: the engine's own memory figures and collector are open to the page, where it
//     has them (Chromium: performance.memory and gc())
export async function launchBrowser(options = {}) {
    const engine = engineName();
    const folder = await mkdtemp(join(tmpdir(), `zaz2ade-${engine}-`));
    folders.add(folder);
    const downloads = join(folder, 'downloads');
    mkdirSync(downloads);
    const launched = engine === 'webkit' ?
        await launchWebKit(folder, downloads, options) :
        await launchPuppeteer(engine, folder, downloads, options);
    return {
        engine,
        folder,
        hostName: engine === 'webkit' ? undefined : options.hostName,
        // The processes whose trees make the browser, for what they hold in memory.
        processIds: launched.processIds,
        newPage: launched.newPage,
        async close() {
            await launched.close();
            await rm(folder, {recursive: true, force: true, maxRetries: 5});
            folders.delete(folder);
        },
    };
}

// The page's verbs on puppeteer, which drives Chromium and Firefox alike.
async function launchPuppeteer(engine, folder, downloads, options) {
    const firefox = engine === 'firefox';
    const profile = join(folder, 'profile');
    const env = {...process.env, ...options.sound?.env};
    let launchOptions;
    if (firefox) {
        const prefs = {
            'browser.download.dir': downloads,
            'browser.download.folderList': 2,
            'browser.download.useDownloadDir': true,
            'browser.download.start_downloads_in_tmp_dir': false,
            'browser.download.always_ask_before_handling_new_types': false,
            'browser.download.manager.showWhenStarting': false,
            'media.autoplay.default': options.autoplay ? 0 : 1,
            'media.autoplay.blocking_policy': 0,
        };
        // Cookies refused: the page's storage is then refused as well.
        if (options.storage === false)
            prefs['network.cookie.cookieBehavior'] = 2;
        if (options.colorScheme !== undefined)
            prefs['layout.css.prefers-color-scheme.content-override'] =
                options.colorScheme === 'dark' ? 0 : 1;
        if (options.reducedMotion)
            prefs['ui.prefersReducedMotion'] = 1;
        if (options.hostName !== undefined)
            prefs['network.dns.localDomains'] = options.hostName;
        // With no sound server, Firefox finds no device to play into, and fails every play
        // that is not muted: it is given the stand-in device of its own tests, as Chromium
        // plays into one of its own.
        if (options.sound === undefined) {
            prefs['media.volume_scale'] = '0.0';
            prefs['media.cubeb.force_mock_context'] = true;
        }
        mkdirSync(profile);
        launchOptions = {
            browser: 'firefox',
            executablePath:
                program('FIREFOX', ['firefox-esr', 'firefox'], 'install Debian\'s firefox-esr'),
            userDataDir: profile,
            extraPrefsFirefox: prefs,
            env: {...env, MOZ_CRASHREPORTER_DISABLE: '1'},
        };
    } else {
        // The network flags keep Chromium from calling home, which a closed network refuses.
        // Root cannot start Chromium's sandbox, so the sandbox is given up only there.
        const args = [
            '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
            '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`
        ];
        if (options.autoplay)
            args.push('--autoplay-policy=no-user-gesture-required');
        if (options.hostName !== undefined)
            args.push(`--host-resolver-rules=MAP ${options.hostName} 127.0.0.1`);
        if (options.measured)
            args.push('--js-flags=--expose-gc', '--enable-precise-memory-info');
        // Cookies refused, in the profile's own preferences: the page's storage then is too.
        if (options.storage === false) {
            mkdirSync(join(profile, 'Default'), {recursive: true});
            writeFileSync(
                join(profile, 'Default', 'Preferences'),
                JSON.stringify({profile: {default_content_setting_values: {cookies: 2}}}));
        }
        if (process.getuid?.() === 0)
            args.push('--no-sandbox');
        launchOptions = {
            executablePath: program(
                'CHROMIUM',
                ['chromium', 'chromium-browser', 'google-chrome-stable', 'google-chrome'],
                'install Debian\'s chromium'),
            args,
            env,
            ...(options.sound === undefined ? {} : {ignoreDefaultArgs: ['--mute-audio']}),
        };
    }
    const browser = await puppeteer.launch({
        headless: true,
        protocolTimeout: commandTimeout,
        defaultViewport: null,
        ...launchOptions,
    });
    let downloadSession = null;
    if (!firefox) {
        // Chromium saves each download under its id, and reports the name the page gave it.
        downloadSession = await browser.target().createCDPSession();
        await downloadSession.send(
            'Browser.setDownloadBehavior',
            {behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true});
    }
    const media = [];
    if (options.colorScheme !== undefined)
        media.push({name: 'prefers-color-scheme', value: options.colorScheme});
    if (options.reducedMotion)
        media.push({name: 'prefers-reduced-motion', value: 'reduce'});
    // Puppeteer starts the browser as a group of its own.
    const child = browser.process();
    const pid = child?.pid;
    if (child !== null && child !== undefined) {
        running.add(child);
        child.once('exit', () => running.delete(child));
    }

    async function newPage(url, {viewport = defaultViewport} = {}) {
        const tab = await browser.newPage();
        const problems = [];
        tab.on('console', (message) => {
            if (message.type() === 'error')
                problems.push(message.text());
        });
        tab.on('pageerror', (error) => problems.push(String(error)));
        tab.setDefaultTimeout(10000);
        await tab.setViewport(
            firefox ? {
                width: viewport.width,
                height: viewport.height,
                deviceScaleFactor: viewport.deviceScaleFactor
            } :
                      viewport);
        if (!firefox && media.length > 0)
            await tab.emulateMediaFeatures(media);
        const page = puppeteerPage(tab, {
            problems,
            chromium: !firefox,
            connection: firefox ? browser.connection : null,
            download: (start) => firefox ? bidiDownload(browser.connection, start) :
                                           chromiumDownload(downloadSession, downloads, start),
        });
        await page.goto(url);
        return page;
    }
    return {
        newPage,
        processIds: () => (pid === undefined ? [] : [pid]),
        async close() {
            await browser.close().catch(() => {});
            if (child !== null && child !== undefined)
                endGroup(child);
        },
    };
}

async function chromiumDownload(session, downloads, start) {
    let timer;
    let again;
    const done = new Promise((resolve, reject) => {
        let name;
        let last = null;
        // Chromium at times begins no download for a click on the link, about once in ten
        // runs of the tapes' tests, with the page showing the link as it should: the link is
        // clicked once more, as a person would, and only where nothing began.
        again = setTimeout(() => {
            if (name !== undefined)
                return;
            process.stderr.write('# Chromium began no download for the click: clicked again\n');
            start().catch(reject);
        }, downloadTimeout / 2);
        timer = setTimeout(
            () => reject(new Error(`no download ended within ${downloadTimeout / 1000} s (${
                name === undefined ? 'none began' :
                                     `${name} began, then ${JSON.stringify(last)}`})`)),
            downloadTimeout);
        const begin = (event) => {
            name = event.suggestedFilename;
        };
        const progress = (event) => {
            last = event;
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
    const {name, guid} = await done.finally(() => {
        clearTimeout(timer);
        clearTimeout(again);
    });
    const path = join(downloads, guid);
    const bytes = await readFile(path);
    await rm(path);
    return {name, bytes};
}

// Firefox says over WebDriver BiDi where each download lies once it is whole, after its
// partial files are renamed, which a look at the folder could not tell.
async function bidiDownload(connection, start) {
    let timer;
    let end;
    const done = new Promise((resolve, reject) => {
        timer = setTimeout(
            () => reject(new Error(`no download ended within ${downloadTimeout / 1000} s`)),
            downloadTimeout);
        end = (event) => {
            if (event.status === 'complete' && event.filepath)
                resolve(event.filepath);
            else
                reject(new Error('the download was cancelled'));
        };
        connection.on('browsingContext.downloadEnd', end);
    });
    await start();
    const path = await done.finally(() => {
        clearTimeout(timer);
        connection.off('browsingContext.downloadEnd', end);
    });
    const bytes = await readFile(path);
    await rm(path);
    return {name: basename(path), bytes};
}

// Files a person drags from elsewhere: as the engine's own input pipeline delivers them
// where it can (Chromium), or as the same events with the same data, sent to the element
// under the point, where the driver has no drag of its own.
function dragData({files = [], text = null}) {
    return {
        files: files.map((file) => ({
                             name: basename(file),
                             bytes: readFileSync(file).toString('base64'),
                             path: resolve(file),
                         })),
        text,
    };
}

// As a browser does it: the element under the point is entered and the one before it left,
// with each other as the related target, or with none where the point is off the page,
// which is left; the drag's own event goes to the element under the point.
function syntheticDrag(kind, point, data) {
    const onPage = point.x >= 0 && point.y >= 0 && point.x < innerWidth && point.y < innerHeight;
    const target =
        onPage ? document.elementFromPoint(point.x, point.y) ?? document.documentElement : null;
    const transfer = new DataTransfer();
    for (const file of data.files) {
        const bytes = Uint8Array.from(atob(file.bytes), (c) => c.charCodeAt(0));
        transfer.items.add(new File([bytes], file.name));
    }
    if (data.text !== null)
        transfer.setData('text/plain', data.text);
    const fire = (type, at, relatedTarget = null) => !at.dispatchEvent(new DragEvent(type, {
        bubbles: true,
        cancelable: true,
        composed: true,
        clientX: point.x,
        clientY: point.y,
        relatedTarget,
        dataTransfer: transfer,
    }));
    const before = window.driverDragTarget ?? null;
    window.driverDragTarget = kind === 'drop' ? null : target;
    let handled = false;
    if (target !== before) {
        if (target !== null)
            handled = fire('dragenter', target, before);
        if (before !== null)
            fire('dragleave', before, target);
    }
    if (target === null || kind === 'dragenter')
        return handled;
    handled = fire(kind, target);
    // The browser's own part of a drop that the page let through: text goes into a field.
    if (kind === 'drop' && !handled && data.text !== null && target instanceof HTMLInputElement) {
        target.value = data.text;
        target.dispatchEvent(new Event('input', {bubbles: true}));
        target.dispatchEvent(new Event('change', {bubbles: true}));
    }
    if (kind === 'drop')
        target.dispatchEvent(new DragEvent('dragend', {bubbles: true, dataTransfer: transfer}));
    return handled;
}

function puppeteerPage(tab, {problems, chromium, connection, download}) {
    const element = async (selector) => {
        const found = await tab.$(selector);
        if (found === null)
            throw new Error(`no element matches ${selector}`);
        return found;
    };
    // Puppeteer's own touch over WebDriver BiDi gives a finger an altitude but no azimuth,
    // which Firefox refuses: there a tap is a touch pointer's actions of the driver's own.
    const fingerTap = (x, y) => connection.send('input.performActions', {
        context: tab.mainFrame()._id,
        actions: [{
            type: 'pointer',
            id: 'finger',
            parameters: {pointerType: 'touch'},
            actions: [
                {type: 'pointerMove', x: Math.round(x), y: Math.round(y)},
                {type: 'pointerDown', button: 0},
                {type: 'pointerUp', button: 0},
            ],
        }],
    });
    const drag = async (kind, point, data) => {
        if (chromium) {
            const cdpData = {
                items: data.text === null ? [] : [{mimeType: 'text/plain', data: data.text}],
                files: data.files.map((file) => file.path),
                dragOperationsMask: 1,
            };
            const method = {dragenter: 'dragEnter', dragover: 'dragOver', drop: 'drop'}[kind];
            await tab.mouse[method](point, cdpData);
        } else {
            await tab.evaluate(syntheticDrag, kind, point, data);
        }
    };
    return {
        evaluate: (fn, ...args) => tab.evaluate(fn, ...args),
        $eval: (selector, fn, ...args) => tab.$eval(selector, fn, ...args),
        $$eval: (selector, fn, ...args) => tab.$$eval(selector, fn, ...args),
        waitForFunction: (fn, {timeout = 10000, polling = 'mutation'} = {}, arg) =>
            tab.waitForFunction(fn, {timeout, polling}, arg),
        click: (selector, {count = 1} = {}) => tab.click(selector, {count}),
        async tap(selector) {
            const found = await element(selector);
            if (connection === null)
                return found.tap();
            await found.scrollIntoViewIfNeeded();
            const {x, y} = await found.clickablePoint();
            return fingerTap(x, y);
        },
        clickAt: (x, y) => tab.mouse.click(x, y),
        tapAt: (x, y) => connection === null ? tab.touchscreen.tap(x, y) : fingerTap(x, y),
        focus: (selector) => tab.focus(selector),
        press: (key) => tab.keyboard.press(key),
        type: (text) => tab.keyboard.type(text),
        async chooseFiles(selector, ...files) {
            await (await element(selector)).uploadFile(...files.map((file) => resolve(file)));
        },
        // The key or tap that opens the file chooser, answered with these files.
        async chooseFilesThrough(start, ...files) {
            const [chooser] =
                await Promise.all([tab.waitForFileChooser({timeout: commandTimeout}), start()]);
            await chooser.accept(files.map((file) => resolve(file)));
        },
        async boundingBox(selector) {
            return (await element(selector)).boundingBox();
        },
        dragEnter: (point, data) => drag('dragenter', point, dragData(data)),
        dragOver: (point, data) => drag('dragover', point, dragData(data)),
        drop: (point, data) => drag('drop', point, dragData(data)),
        async goto(url) {
            await tab.goto(url, {waitUntil: 'networkidle0'});
        },
        async reload() {
            await tab.reload({waitUntil: 'networkidle0'});
        },
        bringToFront: () => tab.bringToFront(),
        // The window made another size, as a person drags it or turns a phone; nothing else of
        // the viewport changes, so that the page is not loaded again.
        resizeViewport: (width, height) =>
            tab.setViewport(chromium ? {...tab.viewport(), width, height} : {width, height}),
        // The system's colour scheme changed under the open page, as a person changes it, with
        // what else was emulated kept; false where the driver cannot.
        async colorScheme(scheme) {
            const reduced =
                await tab.evaluate(() => matchMedia('(prefers-reduced-motion: reduce)').matches);
            try {
                await tab.emulateMediaFeatures([
                    {name: 'prefers-color-scheme', value: scheme},
                    {name: 'prefers-reduced-motion', value: reduced ? 'reduce' : 'no-preference'},
                ]);
            } catch {
                return false;
            }
            return true;
        },
        screenshot: (path) => tab.screenshot({path, fullPage: true}),
        download,
        problems: async () => [...problems],
        close: () => tab.close(),
    };
}

// WebKitGTK: an X server of its own, WebKitWebDriver, and the MiniBrowser it starts, all
// with a home of their own, where the MiniBrowser also saves its downloads.
async function launchWebKit(folder, downloads, options) {
    const home = join(folder, 'home');
    mkdirSync(join(home, '.config', 'gtk-3.0'), {recursive: true});
    writeFileSync(join(home, '.config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
    writeFileSync(
        join(home, '.config', 'gtk-3.0', 'settings.ini'),
        `[Settings]\ngtk-enable-animations=${options.reducedMotion ? 'false' : 'true'}\n`);
    const display = await startX();
    const env = {
        ...process.env,
        ...options.sound?.env,
        DISPLAY: `:${display.number}`,
        HOME: home,
        XDG_CONFIG_HOME: join(home, '.config'),
        XDG_CACHE_HOME: join(home, '.cache'),
        XDG_DATA_HOME: join(home, '.local', 'share'),
        XDG_RUNTIME_DIR: home,
        DBUS_SESSION_BUS_ADDRESS: 'disabled:',
        NO_AT_BRIDGE: '1',
        GTK_A11Y: 'none',
    };
    // Without a sound server, GStreamer's sink that plays in time into nothing, so that the
    // tape still plays as it would to a speaker.
    if (options.sound === undefined)
        env.GST_PLUGIN_FEATURE_RANK = 'fakeaudiosink:MAX';
    const port = await freePort();
    // What the browser's processes say, told with a failure that lost the session.
    const log = join(folder, 'webkit.log');
    const logged = openSync(log, 'a');
    const driver = startGroup(
        program('WEBKITWEBDRIVER', ['WebKitWebDriver'], 'install Debian\'s webkit2gtk-driver'),
        [`--port=${port}`], {env, stdio: ['ignore', logged, logged]});
    closeSync(logged);
    const end = () => {
        endGroup(driver);
        endGroup(display.server);
    };
    try {
        const base = `http://127.0.0.1:${port}`;
        await until('WebKitWebDriver did not answer', async () => {
            try {
                return (await fetch(`${base}/status`)).ok;
            } catch {
                return false;
            }
        });
        const args = ['--automation'];
        args.push(`--autoplay-policy=${options.autoplay ? 'allow' : 'deny'}`);
        if (options.colorScheme === 'dark')
            args.push('--dark-mode');
        if (options.storage === false)
            args.push('--enable-html5-local-storage=false', '--cookies-policy=never');
        const session = await webDriver(base, 'POST', '/session', {
            capabilities: {
                alwaysMatch: {
                    'webkitgtk:browserOptions': {binary: miniBrowser(), args},
                    timeouts: {script: commandTimeout, pageLoad: commandTimeout},
                }
            }
        });
        const browser = await webKitBrowser(base, session.sessionId, downloads, options, end, log);
        browser.processIds = () => [driver.pid];
        return browser;
    } catch (error) {
        end();
        throw error;
    }
}

async function startX() {
    const server = startGroup(
        program('XVFB', ['Xvfb'], 'install Debian\'s xvfb'),
        ['-displayfd', '1', '-screen', '0', '1920x8000x24', '-nolisten', 'tcp'],
        {stdio: ['ignore', 'pipe', 'ignore']});
    let said = '';
    server.stdout.setEncoding('utf8').on('data', (text) => {
        said += text;
    });
    try {
        const number = await until('Xvfb did not start', () => /^\d+\n/.test(said) && said.trim());
        return {server, number};
    } catch (error) {
        // A server left running would keep this process from ever ending.
        endGroup(server);
        throw error;
    }
}

async function webDriver(base, method, path, body) {
    const answer = await fetch(`${base}${path}`, {
        method,
        headers: {'Content-Type': 'application/json'},
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(commandTimeout + 5000),
    });
    const {value} = await answer.json();
    if (value !== null && typeof value === 'object' && 'error' in value)
        throw new Error(`WebDriver ${method} ${path}: ${value.error}: ${value.message}`);
    return value;
}

// An element's reference, under the one key that W3C WebDriver gives it.
const reference = (element) => Object.values(element)[0];

// WebDriver's names for the keys the tests press.
const keys = {
    Backspace: '\uE003',
    Tab: '\uE004',
    Enter: '\uE007',
    Shift: '\uE008',
    Escape: '\uE00C',
    PageUp: '\uE00E',
    PageDown: '\uE00F',
    End: '\uE010',
    Home: '\uE011',
    ArrowLeft: '\uE012',
    ArrowUp: '\uE013',
    ArrowRight: '\uE014',
    ArrowDown: '\uE015',
    Delete: '\uE017',
    Space: ' ',
};

// What the page logged as an error, and what it threw, kept in the page from the moment it
// is driven: WebDriver itself reports neither.
function watchProblems() {
    if (window.driverProblems !== undefined)
        return;
    window.driverProblems = [];
    const error = console.error;
    console.error = (...args) => {
        window.driverProblems.push(args.map(String).join(' '));
        error.apply(console, args);
    };
    addEventListener(
        'error', (event) => window.driverProblems.push(String(event.error ?? event.message)));
    addEventListener(
        'unhandledrejection', (event) => window.driverProblems.push(String(event.reason)));
}

// What WebKitGTK's processes said, less the session bus that they are kept from.
function logLines(log) {
    try {
        return readFileSync(log, 'utf8').split('\n').filter((line) => line && !/D-Bus/.test(line));
    } catch {
        return [];
    }
}

const lastWords = (log) => logLines(log).slice(-20).join('\n') || '(none)';

// The window the session opens with stays open, empty, so that closing every page never
// ends the session.
async function webKitBrowser(base, sessionId, downloads, options, end, log) {
    const session = `/session/${sessionId}`;
    const send = async (method, path, body) => {
        try {
            return await webDriver(base, method, `${session}${path}`, body);
        } catch (error) {
            // An unknown error without a message: the browser's side of the session ended.
            if (/crash or hang|Could not parse script result|unknown error: $/.test(error.message))
                error.message += `; WebKit's last words: ${lastWords(log)}`;
            throw error;
        }
    };
    const home = await send('GET', '/window');
    // The window's outer size is set so that the page's viewport is the one asked for, from
    // the size the window has, which is never less than its own bars need.
    const fit = async (viewport) => {
        let last = null;
        for (let tries = 0; tries < 5; ++tries) {
            const [width, height] = await send(
                'POST', '/execute/sync', {script: 'return [innerWidth, innerHeight];', args: []});
            if ((width === viewport.width && height === viewport.height) ||
                (width === last?.width && height === last?.height))
                return;
            last = {width, height};
            const taken = await send('GET', '/window/rect');
            await send('POST', '/window/rect', {
                width: taken.width + viewport.width - width,
                height: taken.height + viewport.height - height,
            });
        }
    };
    // The MiniBrowser lists each download in a bar of every window, which takes its height
    // from the window's page: a page's window is fitted again each time its turn comes.
    const viewports = new Map();  // each page's window to the viewport asked for
    // WebDriver drives one window at a time: each page's commands take their turn and
    // switch to its window first.
    let turn = Promise.resolve();
    let current = home;
    const inTurn = (handle, step) => {
        const run = turn.then(async () => {
            if (current !== handle) {
                await send('POST', '/window', {handle});
                current = handle;
                if (viewports.has(handle))
                    await fit(viewports.get(handle));
            }
            return step();
        });
        turn = run.catch(() => {});
        return run;
    };

    const openPages = new Set();
    async function newPage(url, {viewport = defaultViewport} = {}) {
        const {handle} = await inTurn(home, () => send('POST', '/window/new', {type: 'window'}));
        viewports.set(handle, viewport);
        const page = webKitPage(send, (step) => inTurn(handle, step), {
            handle,
            // A new size asked for is kept, so that the window is fitted to it at each turn.
            fit: (size) => {
                if (size)
                    viewports.set(handle, {...viewports.get(handle), ...size});
                return fit(viewports.get(handle));
            },
            download: (start) => awaitDownload(downloads, start),
            closed: () => {
                viewports.delete(handle);
                openPages.delete(page);
                if (current === handle)
                    current = null;
            },
        });
        openPages.add(page);
        await page.resize();
        await page.goto(url);
        return page;
    }
    return {
        newPage,
        async close() {
            // Each page first, as it closes alone, so that none goes while its players read the
            // start of their sources.
            for (const page of [...openPages])
                await page.close().catch(() => {});
            await webDriver(base, 'DELETE', session).catch(() => {});
            end();
            // Told, though no step failed on it: a test whose page was lost then fails on its
            // own terms.
            const crashes = logLines(log).filter((line) => /CRASHED/.test(line));
            if (crashes.length > 0)
                console.error(`WebKitGTK: ${crashes.join('; ')}`);
        },
    };
}

function webKitPage(send, inTurn, {handle, fit, download, closed}) {
    const problems = [];
    // Every script first watches for problems, so that a document the page loaded by
    // itself is watched from the driver's next step on.
    const script = (body, args) => inTurn(() => send('POST', '/execute/sync', {
                                              script: `(${watchProblems})();\n${body}`,
                                              args,
                                          }));
    const call = (fn, args) => script(`return (${fn}).apply(null, arguments);`, args);
    const harvest = async () => {
        const seen = await script(
            'const seen = window.driverProblems ?? []; window.driverProblems = []; return seen;',
            []);
        problems.push(...seen);
    };
    const findElement = async (selector) => {
        const found = await inTurn(() => send('POST', '/element', {
                                             using: 'css selector',
                                             value: selector
                                         }).catch(() => null));
        if (found === null)
            throw new Error(`no element matches ${selector}`);
        return reference(found);
    };
    const center = (selector) => call((selector) => {
        const element = document.querySelector(selector);
        element.scrollIntoView({block: 'center', inline: 'center'});
        const box = element.getBoundingClientRect();
        return {x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2)};
    }, [selector]);
    const actions = (list) => inTurn(async () => {
        await send('POST', '/actions', {actions: list});
        await send('DELETE', '/actions');
    });
    const clicks = (x, y, count) => {
        const steps = [{type: 'pointerMove', x, y, origin: 'viewport', duration: 0}];
        for (let i = 0; i < count; ++i)
            steps.push({type: 'pointerDown', button: 0}, {type: 'pointerUp', button: 0});
        return actions(
            [{type: 'pointer', id: 'mouse', parameters: {pointerType: 'mouse'}, actions: steps}]);
    };
    const keyActions = (characters) => actions([{
        type: 'key',
        id: 'keyboard',
        actions: characters.flatMap((value) => [{type: 'keyDown', value}, {type: 'keyUp', value}]),
    }]);
    const drag = (kind, point, data) => call(syntheticDrag, [kind, point, dragData(data)]);
    // WebKitGTK's WebDriver answers a navigation once the next document is parsed, before
    // its module scripts have run: the page is taken as loaded at the load event of the
    // document that came in place of the one left, as the other engines' driver takes it.
    const navigated = async (start) => {
        await call(() => {
            window.driverLeft = true;
        }, []);
        await inTurn(start);
        await page.waitForFunction(
            () => window.driverLeft === undefined && document.readyState === 'complete',
            {polling: 50, timeout: commandTimeout});
    };
    // A page whose player still reads the start of its source locks up for good when it is
    // left or closed (a thread of the player's waits on the page's thread, which waits on it
    // to stop, as when its source is changed: tape_player.js), and WebKitGTK then ends its
    // process, with any other page in it: a page is left only once its players are past that
    // start, or have read it for a minute.
    const playersSettled = () =>
        page.waitForFunction(
                () => [...document.querySelectorAll('audio, video')].every(
                    (media) => media.networkState !== HTMLMediaElement.NETWORK_LOADING ||
                        media.readyState !== HTMLMediaElement.HAVE_NOTHING),
                {polling: 50, timeout: 60000})
            .catch(() => {});
    const page = {
        evaluate: (fn, ...args) => call(fn, args),
        $eval: (selector, fn, ...args) => script(
            `const element = document.querySelector(arguments[0]);
             if (element === null) throw new Error('no element matches ' + arguments[0]);
             return (${fn}).apply(null, [element, ...[...arguments].slice(1)]);`,
            [selector, ...args]),
        $$eval: (selector, fn, ...args) => script(
            `return (${fn}).apply(null,
                [[...document.querySelectorAll(arguments[0])], ...[...arguments].slice(1)]);`,
            [selector, ...args]),
        // Asks the page, on each change of it or every so many milliseconds, for a while at a
        // time, so that other pages and steps are not kept waiting.
        async waitForFunction(fn, {timeout = 10000, polling = 'mutation'} = {}, arg) {
            const deadline = Date.now() + timeout;
            const body = `const [arg, polling] = arguments;
                const predicate = ${fn};
                return new Promise((resolve, reject) => {
                    let observer = null, timer = null, stop = null;
                    const finish = (value) => {
                        observer?.disconnect();
                        clearInterval(timer);
                        clearTimeout(stop);
                        resolve(value);
                    };
                    const check = async () => {
                        try {
                            if (await predicate(arg)) finish(true);
                        } catch (error) {
                            observer?.disconnect();
                            clearInterval(timer);
                            clearTimeout(stop);
                            reject(error);
                        }
                    };
                    if (polling === 'mutation') {
                        observer = new MutationObserver(check);
                        observer.observe(document, {childList: true, subtree: true,
                                                    attributes: true, characterData: true});
                    } else {
                        timer = setInterval(check, polling === 'raf' ? 16 : polling);
                    }
                    stop = setTimeout(() => finish(false), 250);
                    check();
                });`;
            for (;;) {
                try {
                    if (await script(body, [arg ?? null, polling]))
                        return;
                } catch (error) {
                    // A page that loads itself again ends the script that waited on it.
                    if (!/no such frame|unload/i.test(error.message))
                        throw error;
                }
                if (Date.now() > deadline)
                    throw new Error(`waiting failed: ${timeout} ms exceeded`);
            }
        },
        async click(selector, {count = 1} = {}) {
            if (count === 1) {
                const element = await findElement(selector);
                await inTurn(() => send('POST', `/element/${element}/click`, {}));
                return;
            }
            const {x, y} = await center(selector);
            await clicks(x, y, count);
        },
        // WebKitGTK's WebDriver has no touch: a tap is a click there, at the element's
        // middle, as a finger would be, whatever the element.
        async tap(selector) {
            const {x, y} = await center(selector);
            await clicks(x, y, 1);
        },
        clickAt: (x, y) => clicks(Math.round(x), Math.round(y), 1),
        tapAt: (x, y) => clicks(Math.round(x), Math.round(y), 1),
        focus: (selector) =>
            call((selector) => document.querySelector(selector).focus(), [selector]),
        press: (key) => keyActions([keys[key] ?? key]),
        type: (text) => keyActions([...text]),
        // WebDriver adds files to those a control for several already holds, where the
        // engine's own chooser replaces them: the old choice is let go first, unannounced.
        async chooseFiles(selector, ...files) {
            const element = await findElement(selector);
            await call((selector) => {
                document.querySelector(selector).value = '';
            }, [selector]);
            await inTurn(() => send('POST', `/element/${element}/value`, {
                             text: files.map((file) => resolve(file)).join('\n'),
                         }));
        },
        // WebDriver cannot answer the engine's own file chooser: the key or tap is let
        // through to the page, but the click that would open the chooser is held back, and
        // the files are given to the control it was for.
        async chooseFilesThrough(start, ...files) {
            await call(() => {
                window.driverChooser = null;
                const hold = (event) => {
                    if (event.target instanceof HTMLInputElement && event.target.type === 'file') {
                        event.preventDefault();
                        window.driverChooser = event.target;
                        removeEventListener('click', hold, true);
                    }
                };
                addEventListener('click', hold, true);
            }, []);
            await start();
            const element = await call(() => window.driverChooser, []);
            if (element === null)
                throw new Error('no file chooser was opened');
            await call((control) => {
                control.value = '';
            }, [element]);
            await inTurn(() => send('POST', `/element/${reference(element)}/value`, {
                             text: files.map((file) => resolve(file)).join('\n'),
                         }));
        },
        boundingBox: (selector) => call(
            (selector) => {
                const box = document.querySelector(selector).getBoundingClientRect();
                return {x: box.x, y: box.y, width: box.width, height: box.height};
            },
            [selector]),
        dragEnter: (point, data) => drag('dragenter', point, data),
        dragOver: (point, data) => drag('dragover', point, data),
        drop: (point, data) => drag('drop', point, data),
        async goto(url) {
            await playersSettled();
            await harvest().catch(() => {});
            await navigated(() => send('POST', '/url', {url}));
        },
        async reload() {
            await playersSettled();
            await harvest().catch(() => {});
            await navigated(() => send('POST', '/refresh', {}));
        },
        bringToFront: () => inTurn(() => null),
        colorScheme: async () => false,
        resize: () => inTurn(() => fit()),
        resizeViewport: (width, height) => inTurn(() => fit({width, height})),
        async screenshot(path) {
            const png = await inTurn(() => send('GET', '/screenshot'));
            await writeFile(path, Buffer.from(png, 'base64'));
        },
        // Its own window is fitted again at once after a download, the others as their turns
        // come.
        async download(start) {
            const saved = await download(start);
            await page.resize();
            return saved;
        },
        async problems() {
            await harvest();
            return [...problems];
        },
        async close() {
            await playersSettled();
            await harvest().catch(() => {});
            await inTurn(async () => {
                await send('DELETE', '/window');
                closed();
            });
        },
    };
    return page;
}
