// SPDX-License-Identifier: ISC
// The page's side: takes the file and the settings, has the worker run the program
// (converter.js), and shows what it made, as a tape deck, or what it said, in the program's
// words and in plain ones. One value says what the page is doing, and the view follows it.
import './offline.js';

import {cancelConversion, convertFile, prepareConverter, whenBuildChecked} from './converter.js';
import {clearDeck, showDeck, showPosition} from './deck_view.js';
import {failureOf, servedOnly, siteUpdating, unreadable, unreadableWhole} from './failures.js';
import {savedName, shownText} from './names.js';
import {restoreDefaults, restoreSettings} from './settings.js';
import {samplesIn} from './stretch.js';
import {loadTape, moveTo, playFromBlock, unloadTape} from './tape_player.js';
import {countText, lengthText} from './times.js';

const form = document.getElementById('conversion');
const settings = document.getElementById('settings');
const fileInput = document.getElementById('bix-file');
const levelInput = document.getElementById('level');
const invertInput = document.getElementById('invert');
const cancelButton = document.getElementById('cancel');
const progress = document.getElementById('progress');
const announcement = document.getElementById('announcement');
const result = document.getElementById('result');
const resultHeading = document.getElementById('result-heading');
const download = document.getElementById('download');
const failure = document.getElementById('failure');

const servedFromDisk = location.protocol === 'file:';

// {phase: 'idle'} | {phase: 'converting', name, run} | {phase: 'result', ...} |
// {phase: 'failure', failure}
let state = {phase: 'idle'};
let wavUrl = null;
let lastRun = 0;

// "game.bix" gives "game.wav"; a name without an extension, ".bix" among them, gains one.
function wavName(bixName) {
    const name = savedName(bixName);
    const dot = name.lastIndexOf('.');
    return (dot > 0 ? name.slice(0, dot) : name) + '.wav';
}

function letWavGo() {
    unloadTape();
    clearDeck();
    if (wavUrl !== null) {
        URL.revokeObjectURL(wavUrl);
        wavUrl = null;
    }
}

function showResult({wav, name, samples, bytes}) {
    wavUrl = URL.createObjectURL(wav);
    download.href = wavUrl;
    download.download = name;
    download.textContent = 'Download ' + shownText(name);
    resultHeading.textContent = shownText(name);
    document.getElementById('length').textContent = lengthText(samples);
    document.getElementById('samples').textContent = `${countText(samples)} samples`;
    document.getElementById('size').textContent = `${countText(bytes)} bytes`;
}

function showFailure({message, status = null, advice, said = false}) {
    document.getElementById('said').hidden = !said;
    document.getElementById('message').textContent = shownText(message);
    document.getElementById('exit-status').textContent = status === null ? '' : String(status);
    document.getElementById('exit-status-line').hidden = status === null;
    document.getElementById('advice').textContent = advice;
}

function render() {
    const {phase} = state;
    const converting = phase === 'converting';
    settings.disabled = converting;
    form.setAttribute('aria-busy', String(converting));
    progress.hidden = !converting;
    cancelButton.hidden = !converting;
    result.hidden = phase !== 'result';
    failure.hidden = phase !== 'failure';
    if (converting)
        announcement.textContent = `Converting ${shownText(state.name)}…`;
    else if (phase === 'result')
        announcement.textContent =
            `${shownText(state.name)} is ready, ${lengthText(state.samples)} long.`;
    else
        announcement.textContent = '';
}

function enter(next) {
    if (state.phase === 'result' && next !== state)
        letWavGo();
    state = next;
    render();
    if (next.phase === 'result') {
        showResult(next);
        resultHeading.focus();
    } else if (next.phase === 'failure') {
        showFailure(next.failure);
        failure.focus();
    }
}

function finish(run, answer) {
    if (answer === null || state.phase !== 'converting' || state.run !== run)
        return;
    if (answer.type !== 'converted') {
        enter({phase: 'failure', failure: failureOf(answer)});
        return;
    }
    const {wav, listing} = answer;
    const {name: bixName, wavName: name} = state;
    const listed = listing.type === 'listed';
    const shown = {
        phase: 'result',
        wav,
        name,
        samples: listed ? listing.samples : samplesIn(wav),
        bytes: listed ? listing.bytes : wav.size,
    };
    enter(shown);
    showDeck(listing, {
        onPlay: (index) => playFromBlock(index),
        onSeekBlock: (index) => moveTo(listing.blocks[index].start),
    });
    loadTape({
        wav,
        blocks: listed ? listing.blocks : [],
        samples: shown.samples,
        name: shownText(bixName),
        listener: showPosition,
    });
}

// A file that is still there but cannot be read whole is too large for the browser (2 GiB in
// Chromium): choosing it again would fail the same way.
async function readFailure(file) {
    try {
        await file.slice(0, 1).arrayBuffer();
    } catch {
        return unreadable(file.name);
    }
    return unreadableWhole(file.name, file.size);
}

async function convert(file, level, invert) {
    const run = ++lastRun;
    enter({phase: 'converting', name: file.name, wavName: wavName(file.name), run});
    if (servedFromDisk) {
        enter({phase: 'failure', failure: servedOnly});
        return;
    }
    let bix;
    try {
        bix = await file.arrayBuffer();
    } catch {
        const failed = await readFailure(file);
        if (state.run === run)
            enter({phase: 'failure', failure: failed});
        return;
    }
    if (state.run !== run)
        return;
    const answer = await convertFile({bix, name: file.name, wavName: state.wavName, level, invert});
    finish(run, answer);
}

// The level goes to the program as the integer that the field itself holds as valid, so
// "4e1" is 40; a value the field refuses never gets here: the browser stops the form with
// the field's own message.
form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (state.phase !== 'converting')
        convert(fileInput.files[0], String(levelInput.valueAsNumber), invertInput.checked);
});

cancelButton.addEventListener('click', () => {
    cancelConversion();
    enter({phase: 'idle'});
    fileInput.focus();
});

// A change to the form takes away whatever was shown for the old settings.
function formChanged() {
    if (state.phase !== 'converting')
        enter({phase: 'idle'});
}
form.addEventListener('input', formChanged);
form.addEventListener('change', formChanged);
document.getElementById('defaults').addEventListener('click', restoreDefaults);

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

// A worker of another build: a reload takes the page and the worker from one build again; a
// page still mixed, or with a run waiting, says so. Once of one build, a later mix may reload
// again.
whenBuildChecked(({mixed, waiting}) => {
    if (!mixed) {
        try {
            sessionStorage.removeItem(reloadedKey);
        } catch {
            // nothing was kept
        }
        return;
    }
    if (waiting) {
        enter({phase: 'failure', failure: siteUpdating});
        return;
    }
    if (reloadOnce())
        return;
    const notice = document.getElementById('site-updating');
    notice.textContent = `${siteUpdating.message} ${siteUpdating.advice}`;
    notice.hidden = false;
});

restoreSettings();
if (servedFromDisk) {
    const notice = document.getElementById('served-only');
    notice.textContent = `${servedOnly.message} ${servedOnly.advice}`;
    notice.hidden = false;
} else {
    prepareConverter();
}

// A file dropped anywhere becomes the chosen file, as if picked with the input. A dragged
// file is never let through to the browser, which would open it in place of the page.
const carriesFiles = (event) => event.dataTransfer?.types.includes('Files') ?? false;

for (const type of ['dragenter', 'dragover']) {
    document.addEventListener(type, (event) => {
        if (!carriesFiles(event))
            return;
        event.preventDefault();
        if (state.phase === 'converting')
            event.dataTransfer.dropEffect = 'none';
        else
            document.body.classList.add('dragging');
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
    if (state.phase === 'converting' || event.dataTransfer.files.length === 0)
        return;
    const chosen = new DataTransfer();
    chosen.items.add(event.dataTransfer.files[0]);
    fileInput.files = chosen.files;
    formChanged();
    fileInput.focus();
});
