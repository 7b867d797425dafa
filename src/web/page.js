// SPDX-License-Identifier: ISC
// The page's side: takes the file and the settings, has the worker run the program
// (converter.js), and shows what it made, as a tape deck, or what it said, in the program's
// words and in plain ones. One value says what the page is doing, and the view follows it.
import {cancelConversion, convertFile, prepareConverter} from './converter.js';
import {clearDeck, showDeck, showPosition} from './deck_view.js';
import {failureOf, unreadable} from './failures.js';
import './offline.js';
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

// {phase: 'idle'} | {phase: 'converting', name, run} | {phase: 'result', ...} |
// {phase: 'failure', failure}
let state = {phase: 'idle'};
let wavUrl = null;
let lastRun = 0;

// "game.bix" gives "game.wav"; a name without an extension, ".bix" among them, gains one.
function wavName(bixName) {
    const dot = bixName.lastIndexOf('.');
    return (dot > 0 ? bixName.slice(0, dot) : bixName) + '.wav';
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
    download.textContent = 'Download ' + name;
    resultHeading.textContent = name;
    document.getElementById('length').textContent = lengthText(samples);
    document.getElementById('samples').textContent = `${countText(samples)} samples`;
    document.getElementById('size').textContent = `${countText(bytes)} bytes`;
}

function showFailure({message, status = null, advice, said = false}) {
    document.getElementById('said').hidden = !said;
    document.getElementById('message').textContent = message;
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
        announcement.textContent = `Converting ${state.name}…`;
    else if (phase === 'result')
        announcement.textContent = `${state.name} is ready, ${lengthText(state.samples)} long.`;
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
        name: bixName,
        listener: showPosition,
    });
}

async function convert(file, level, invert) {
    const run = ++lastRun;
    enter({phase: 'converting', name: file.name, wavName: wavName(file.name), run});
    let bix;
    try {
        bix = await file.arrayBuffer();
    } catch {
        if (state.run === run)
            enter({phase: 'failure', failure: unreadable(file.name)});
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

// A change to the form takes away whatever was shown for the old settings. A person cannot
// change it while it converts, but a script can: the run for the old file is abandoned, so
// that no result is shown beside a file it is not from.
function formChanged() {
    if (state.phase === 'converting')
        cancelConversion();
    enter({phase: 'idle'});
}
form.addEventListener('input', formChanged);
form.addEventListener('change', formChanged);
document.getElementById('defaults').addEventListener('click', restoreDefaults);

restoreSettings();
prepareConverter();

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
