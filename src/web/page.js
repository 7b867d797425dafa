// SPDX-License-Identifier: ISC
// The page's side: takes the file and the settings, hands them to a worker that runs the
// program, and shows what it made or what it said, in the program's words and in plain ones.
'use strict';

const form = document.getElementById('conversion');
const fileInput = document.getElementById('bix-file');
const levelInput = document.getElementById('level');
const invertInput = document.getElementById('invert');
const convertButton = document.getElementById('convert');
const progress = document.getElementById('progress');
const announcement = document.getElementById('announcement');
const result = document.getElementById('result');
const resultHeading = document.getElementById('result-heading');
const player = document.getElementById('player');
const download = document.getElementById('download');
const failure = document.getElementById('failure');
const controls = [fileInput, levelInput, invertInput, convertButton];

// The program's WAV file: 8-bit mono samples at this rate, after a header of this size.
const sampleRate = 44100;
const wavHeaderBytes = 44;

const servedFromDisk = location.protocol === 'file:';
const servedOnly = {
    message: 'This page must be served by a web server: a browser does not run its converter ' +
        'from a page opened from disk.',
    advice: 'Run make web-serve and open the address it gives, or copy the site folder to any ' +
        'static web host.',
};

// What a person can do about each exit status the page can meet. The others mean that the
// page gave the program arguments it refuses.
const statusAdvice = {
    2: 'The converter could not open the file it was given: choose the file again.',
    3: 'The converter could not make the WAV file: reload the page and try again.',
    4: 'The file holds no blocks, so it is probably not a BIX file, or it is damaged.',
    11: 'The WAV file could not be written, probably for want of room in the browser: close ' +
        'other tabs and try again, or use the command-line program.',
    12: 'The file could not be read: choose it again, and if that fails too, copy it from ' +
        'where it came from once more.',
    13: 'The tape is longer than a WAV file can hold, about 27 hours at 44,100 Hz: the file is ' +
        'probably damaged.',
};
// 8364 bytes as "9 kB", in the decimal units a browser's storage settings use.
function roughSize(bytes) {
    if (bytes >= 1e9)
        return `${(bytes / 1e9).toFixed(1)} GB`;
    return bytes >= 1e6 ? `${Math.ceil(bytes / 1e6)} MB` : `${Math.ceil(bytes / 1e3)} kB`;
}

// The browser's storage would not take the WAV file whole: nothing of it is offered.
function storageFullAdvice(wavBytes) {
    const wav = wavBytes === null ?
        'the WAV file' :
        `this WAV file of ${groupDigits(wavBytes)} bytes (${roughSize(wavBytes)})`;
    return `The browser's storage is full: it could not keep ${wav}. Make room (close other ` +
        'tabs, or clear the stored data of other sites) and try again, or use the command-line ' +
        'program, which writes the WAV file straight to disk.';
}
// The page and its worker of two builds: a site half copied, or a new build that took over
// between the two.
const siteUpdating = {
    message: 'The site is being updated, and this page has files of two versions of it, which ' +
        'do not work together.',
    advice: 'Reload the page in a minute; if this stays, whoever keeps the site must copy all ' +
        'of its files there again.',
};
const unexpectedStatusAdvice =
    'The page asked the converter for something it cannot do: please report this, with the ' +
    'message above.';

// "game.bix" gives "game.wav"; a name without an extension, ".bix" among them, gains one.
function wavName(bixName) {
    const dot = bixName.lastIndexOf('.');
    return (dot > 0 ? bixName.slice(0, dot) : bixName) + '.wav';
}

function groupDigits(count) {
    return String(count).replace(/\B(?=(\d{3})+$)/g, ',');
}

// m:ss, or h:mm:ss from an hour on, in whole seconds as a player counts them.
function formatLength(samples) {
    const seconds = Math.floor(samples / sampleRate);
    const twoDigits = (value) => String(value).padStart(2, '0');
    const minutes = Math.floor(seconds / 60);
    if (minutes < 60)
        return `${minutes}:${twoDigits(seconds % 60)}`;
    return `${Math.floor(minutes / 60)}:${twoDigits(minutes % 60)}:${twoDigits(seconds % 60)}`;
}

let wavUrl = null;

// Nothing of an earlier conversion may stay on the page, nor go on playing, once the form
// changes or another conversion starts.
function clearOutcome() {
    result.hidden = true;
    failure.hidden = true;
    announcement.textContent = '';
    clearDeck();  // deck.js
    player.removeAttribute('src');
    player.load();
    if (wavUrl !== null) {
        URL.revokeObjectURL(wavUrl);
        wavUrl = null;
    }
}

// While a conversion runs nothing of the form can change, so what it shows is what the run
// was given.
function setBusy(bixName) {
    const busy = bixName !== null;
    for (const control of controls)
        control.disabled = busy;
    form.setAttribute('aria-busy', String(busy));
    progress.hidden = !busy;
    announcement.textContent = busy ? `Converting ${bixName}…` : '';
}

function showWav(wav, name) {
    wavUrl = URL.createObjectURL(wav);
    player.src = wavUrl;
    download.href = wavUrl;
    download.download = name;
    download.textContent = 'Download ' + name;
    const samples = wav.size - wavHeaderBytes;
    const length = formatLength(samples);
    resultHeading.textContent = name;
    document.getElementById('length').textContent = length;
    document.getElementById('samples').textContent = groupDigits(samples) + ' samples';
    document.getElementById('size').textContent = groupDigits(wav.size) + ' bytes';
    result.hidden = false;
    announcement.textContent = `${name} is ready, ${length} long.`;
    resultHeading.focus();
}

// The program's own message and exit status as scripts and bug reports quote them, then a
// sentence for a person; a failure of the browser or the page has no status.
function showFailure({message, status = null, advice}) {
    document.getElementById('message').textContent = message;
    document.getElementById('exit-status').textContent = status === null ? '' : String(status);
    document.getElementById('exit-status-line').hidden = status === null;
    document.getElementById('advice').textContent = advice;
    failure.hidden = false;
    failure.focus();
}

// The worker's answer in words, for the run it answers.
function failureOf(answer) {
    switch (answer.type) {
        case 'exited':
            return {
                message: answer.message,
                status: answer.status,
                advice: statusAdvice[answer.status] ?? unexpectedStatusAdvice,
            };
        case 'storage-full':
            return {
                message: answer.message || 'The browser could not keep the WAV file.',
                status: answer.status,
                advice: storageFullAdvice(answer.wavBytes),
            };
        case 'unavailable':
            return {
                message: `The converter could not be loaded: ${answer.detail}.`,
                advice:
                    'The site is missing some of its files, or could not be reached: reload the ' +
                    'page, and if that fails too, whoever keeps the site must copy all of its ' +
                    'files there again.',
            };
        case 'out-of-memory':
            return {
                message:
                    `The browser has not enough memory for this conversion (${answer.detail}).`,
                advice: 'Close other tabs and try again, or use the command-line program, which ' +
                    'converts files of any size.',
            };
        default:
            return {
                message: `The converter stopped: ${answer.detail}`,
                advice:
                    'Reload the page and try again; if it happens again, please report it, with ' +
                    'the message above.',
            };
    }
}

// The run whose answer the page waits for, or null. Every message to the worker carries the
// run's id, and an answer for any other run is dropped.
let run = null;
let lastRunId = 0;

function finishRun(id, answer) {
    if (run === null || id !== run.id)
        return;
    const {wavName: name} = run;
    run = null;
    setBusy(null);
    if (answer.type === 'converted') {
        showWav(answer.wav, name);
        showDeckSoon(answer.listing);  // deck.js
    } else if (answer.type === 'failure')
        showFailure(answer.failure);
    else
        showFailure(failureOf(answer));
}

// The build that the page's files belong to, and the worker's must. Temporary, while the page's
// scripts are classic ones: as ES modules, page.js imports buildId from build.js, as worker.js
// does, and starts its worker at once; loadBuildId and the waits for buildKnown go.
let buildId = null;

async function loadBuildId() {
    if (servedFromDisk)
        return;
    try {
        ({buildId} = await import('./build.js'));
    } catch {
        // a page that cannot tell its build matches no worker
    }
}
const buildKnown = loadBuildId();

// Once in a tab, so that a page that stays mixed cannot reload without end; without the
// session's storage, never.
const reloadedKey = 'zaz2ade-reloaded-for-build';

function reloadOnce() {
    try {
        if (sessionStorage.getItem(reloadedKey) !== null)
            return false;
        sessionStorage.setItem(reloadedKey, 'yes');
    } catch {
        return false;
    }
    location.reload();
    return true;
}

// The worker's first message names its build. A worker of another build is stopped before it
// converts anything, and the page reloads, which takes the page and the worker from one
// build again; a page still mixed, or with a run waiting, says so.
function workerReady(started, build) {
    if (build !== null && build === buildId) {
        try {
            sessionStorage.removeItem(reloadedKey);
        } catch {
            // nothing was kept
        }
        return;
    }
    started.terminate();
    if (worker === started)
        worker = null;
    if (run === null && reloadOnce())
        return;
    if (run !== null) {
        finishRun(run.id, {type: 'failure', failure: siteUpdating});
        return;
    }
    const notice = document.getElementById('site-updating');
    notice.textContent = `${siteUpdating.message} ${siteUpdating.advice}`;
    notice.hidden = false;
}

// The worker loads the program as the page loads, and starts a fresh run of it for each
// conversion. One that failed to load or stopped is replaced for the next conversion.
let worker = null;

function startWorker() {
    const started = new Worker('worker.js');
    worker = started;
    worker.onmessage = (event) => {
        if (event.data.type === 'ready')
            workerReady(started, event.data.build);
        else
            finishRun(event.data.id, event.data);
    };
    worker.onerror = (event) => {
        event.preventDefault();
        worker.terminate();
        worker = null;
        // A script that could not be fetched gives an error without a message.
        const answer = event.message ?
            {type: 'stopped', detail: event.message} :
            {type: 'unavailable', detail: 'worker.js could not be loaded'};
        if (run !== null)
            finishRun(run.id, answer);
    };
}

async function convert(file, level, invert) {
    clearOutcome();
    const id = ++lastRunId;
    run = {id, wavName: wavName(file.name)};
    setBusy(file.name);
    if (servedFromDisk) {
        finishRun(id, {type: 'failure', failure: servedOnly});
        return;
    }
    let bix;
    try {
        bix = await file.arrayBuffer();
    } catch {
        finishRun(id, {
            type: 'failure',
            failure: {
                message: `${file.name} could not be read.`,
                advice:
                    'It may have been moved, changed or deleted since it was chosen: choose it ' +
                    'again.',
            },
        });
        return;
    }
    await buildKnown;  // temporary, until page.js imports its build
    if (run === null || run.id !== id)
        return;
    if (worker === null)
        startWorker();
    worker.postMessage(
        {id, type: 'convert', bix, name: file.name, wavName: run.wavName, level, invert}, [bix]);
}

// The level goes to the program as the integer that the field itself holds as valid, so
// "4e1" is 40; a value the field refuses never gets here: the browser stops the form with
// the field's own message.
form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (run === null)
        convert(fileInput.files[0], String(levelInput.valueAsNumber), invertInput.checked);
});

// A change to the form abandons the run in progress, whose answer is then dropped, and
// whatever was shown for the old settings.
function formChanged() {
    if (run !== null) {
        run = null;
        setBusy(null);
    }
    clearOutcome();
}
form.addEventListener('input', formChanged);
form.addEventListener('change', formChanged);

if (servedFromDisk) {
    const notice = document.getElementById('served-only');
    notice.textContent = `${servedOnly.message} ${servedOnly.advice}`;
    notice.hidden = false;
} else {
    buildKnown.then(() => {  // temporary, until page.js imports its build
        if (worker === null)
            startWorker();
    });
}

// A file dropped anywhere becomes the chosen file, as if picked with the input. A dragged
// file is never let through to the browser, which would open it in place of the page.
const carriesFiles = (event) => event.dataTransfer?.types.includes('Files') ?? false;

for (const type of ['dragenter', 'dragover']) {
    document.addEventListener(type, (event) => {
        if (!carriesFiles(event))
            return;
        event.preventDefault();
        if (run === null)
            document.body.classList.add('dragging');
        else
            event.dataTransfer.dropEffect = 'none';
    });
}
document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null)
        document.body.classList.remove('dragging');
});
document.addEventListener('drop', (event) => {
    if (!carriesFiles(event))
        return;
    event.preventDefault();
    document.body.classList.remove('dragging');
    if (run !== null || event.dataTransfer.files.length === 0)
        return;
    const chosen = new DataTransfer();
    chosen.items.add(event.dataTransfer.files[0]);
    fileInput.files = chosen.files;
    formChanged();
    fileInput.focus();
});
