// SPDX-License-Identifier: ISC
// The page's side: takes the files and the settings, has the worker run the program on the
// tape picked (converter.js), and shows what it made, as a tape deck, or what it said, in the
// program's words and in plain ones. One value says what the page is doing, and the view
// follows it.
import {cancelConversion, convertFile, prepareConverter} from './converter.js';
import {clearDeck, showDeck, showPosition} from './deck_view.js';
import {failureOf, siteUpdating, unreadable, unreadableWhole, zipProblem} from './failures.js';
import {savedName, shownText} from './names.js';
import {whenStillMixed} from './offline.js';
import {listingTypes} from './protocol.js';
import {restoreDefaults, restoreSettings} from './settings.js';
import {measureFrom} from './spans.js';
import {anyStopped, forgetStopped, keepStopped, stoppedAt, tapeKey} from './stopped_blocks.js';
import {samplesIn} from './stretch.js';
import {firstProblem, listTapes, markProblem, nextTape, onTapePicked, pickedTape, pickTape, tapeBytes} from './tape_list.js';
import {loadTape, moveTo, playFromBlock, unloadTape} from './tape_player.js';
import {countText, dayText, lengthText} from './times.js';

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
const stopInput = document.getElementById('stop-after-block');
const resumeLine = document.getElementById('resume');
const goOnButton = document.getElementById('go-on');
const nextTapeLine = document.getElementById('next-tape-line');
const nextTapeButton = document.getElementById('next-tape');
const forgetButton = document.getElementById('forget');
const notice = document.getElementById('site-updating');

// {phase: 'idle'} | {phase: 'converting', name, wavName, run} |
// {phase: 'result', ..., resume, nextTape} | {phase: 'failure', failure}: a result offers to go
// on from where the person stopped, resume {index, number, at}, and at the tape's end the
// next tape of the list, nextTape {index, name}, or null for none.
let state = {phase: 'idle'};
// Beside the phase: whether any stop is kept to forget, and whether the site is being updated.
let standing = {forget: false, updating: false};
let wavUrl = null;
let lastRun = 0;
let chosenTapes = Promise.resolve();  // the tapes of the latest choice, once listed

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
    renderOffers();
}

// A text is written only where it changed: the notice is an alert, said again when written.
function setText(element, text) {
    if (element.textContent !== text)
        element.textContent = text;
}

function renderOffers() {
    const {resume = null, nextTape: next = null} = state.phase === 'result' ? state : {};
    resumeLine.hidden = resume === null;
    if (resume !== null)
        setText(
            goOnButton,
            `Go on from block ${resume.number}, where you stopped on ${dayText(resume.at)}`);
    setText(nextTapeButton, next === null ? '' : `Next tape: ${shownText(next.name)}`);
    nextTapeLine.hidden = next === null;
    forgetButton.hidden = !standing.forget;
    setText(notice, standing.updating ? `${siteUpdating.message} ${siteUpdating.advice}` : '');
    notice.hidden = !standing.updating;
}

// Changes what the result offers, or what stands beside the phase.
function offer(changes) {
    if (state.phase === 'result')
        state = {...state, ...changes};
    renderOffers();
}

function stand(changes) {
    standing = {...standing, ...changes};
    renderOffers();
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

// Where the person stopped this tape last, if there is a block to go on with.
function resumeOffer(key, listing) {
    const stop = stoppedAt(key);
    const next = stop === null ? -1 : stop.block + 1;
    if (listing.type !== listingTypes.listed || next <= 0 || next >= listing.blocks.length)
        return null;
    return {index: next, number: listing.blocks[next].number, at: stop.at};
}

// At the end of a tape played to its end, the next tape of the list.
function nextTapeOffer(stoppedAfter, blockCount) {
    return stoppedAfter !== null && stoppedAfter === blockCount - 1 && !stopInput.checked ?
        nextTape() :
        null;
}

function finish(run, answer, key) {
    if (answer === null || state.phase !== 'converting' || state.run !== run)
        return;
    if (answer.type !== 'converted') {
        enter({phase: 'failure', failure: failureOf(answer)});
        return;
    }
    const {wav, listing} = answer;
    const {name: bixName, wavName: name} = state;
    const listed = listing.type === listingTypes.listed;
    const shown = {
        phase: 'result',
        wav,
        name,
        samples: listed ? listing.samples : samplesIn(wav),
        bytes: listed ? listing.bytes : wav.size,
        resume: offered(() => resumeOffer(key, listing)),
        nextTape: null,
    };
    let start = performance.now();
    enter(shown);
    measureFrom('result shown', start);
    start = performance.now();
    showDeck(listing, {
        onPlay: (index) => playFromBlock(index),
        onSeekBlock: (index) => moveTo(listing.blocks[index].start),
    });
    measureFrom('deck drawn', start);
    const blocks = listed ? listing.blocks : [];
    // The next tape is offered anew where the block or the stop moved.
    let stoppedBefore = null;
    loadTape({
        wav,
        blocks,
        samples: shown.samples,
        name: shownText(bixName),
        listener: (position) => {
            showPosition(position);
            const {changed, stoppedAfter} = position;
            if (!changed && stoppedAfter === stoppedBefore)
                return;
            stoppedBefore = stoppedAfter;
            offer({nextTape: offered(() => nextTapeOffer(stoppedAfter, blocks.length))});
        },
        onPlayed: (index) => {
            keepStopped(key, index);
            stand({forget: anyStopped()});
        },
    });
}

// An offer beside the tape that fails is not made: the tape loads and plays all the same.
function offered(make) {
    try {
        return make();
    } catch {
        return null;
    }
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

// An entry of a zip that cannot be read says so in the list too, while that list is shown.
function entryProblem(tape, problem) {
    const known = problem?.kind ? problem : {kind: 'damaged', name: tape.entry.name};
    return {...known, name: known.name ?? tape.file.name};
}

// The worker removes the last run's WAV file as the next run opens its own (wav_storage.js):
// entering the run takes away the tape, the player's stretches and the download made from it
// first.
async function convert(tape, level, invert) {
    const run = ++lastRun;
    enter({phase: 'converting', name: tape.name, wavName: wavName(tape.name), run});
    let bix;
    const reading = performance.now();
    try {
        bix = await tapeBytes(tape);
    } catch (error) {
        const problem = tape.entry === null ? null : entryProblem(tape, error);
        const failed = problem === null ? await readFailure(tape.file) : zipProblem(problem);
        if (state.run !== run)
            return;
        if (problem !== null)
            markProblem(tape.index, problem);
        enter({phase: 'failure', failure: failed});
        return;
    }
    if (state.run !== run)
        return;
    measureFrom('BIX file read', reading);
    // Hashed while the worker converts a copy, which it takes: posted first, since an engine
    // may hash on this thread.
    const converted = convertFile(
        run, {bix: bix.slice(0), name: tape.name, wavName: state.wavName, level, invert});
    const hashing = performance.now();
    const [answer, key] = await Promise.all(
        [converted, tapeKey(bix).finally(() => measureFrom('BIX file hashed', hashing))]);
    finish(run, answer, key);
}

// The picked tape, or where the files give none, the first reason.
async function convertPicked(level, invert) {
    const choice = chosenTapes;
    await choice;
    if (state.phase === 'converting' || choice !== chosenTapes)
        return;
    const tape = pickedTape();
    if (tape !== null)
        convert(tape, level, invert);
    else if (firstProblem() !== null)
        enter({phase: 'failure', failure: zipProblem(firstProblem())});
}

// The level goes to the program as the integer that the field itself holds as valid, so
// "4e1" is 40; a value the field refuses never gets here: the browser stops the form with
// the field's own message.
form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (state.phase !== 'converting')
        convertPicked(String(levelInput.valueAsNumber), invertInput.checked);
});

function chooseFiles() {
    chosenTapes = listTapes([...fileInput.files]);
}
fileInput.addEventListener('change', chooseFiles);

// A tape picked in the list, or offered as the next, is converted with the settings shown.
function convertTape(index) {
    if (state.phase === 'converting')
        return;
    pickTape(index);
    form.requestSubmit();
}
onTapePicked(convertTape);
nextTapeButton.addEventListener('click', () => {
    const next = nextTape();
    if (next !== null)
        convertTape(next.index);
});

goOnButton.addEventListener('click', () => {
    const {index} = state.resume;
    offer({resume: null});
    playFromBlock(index);
});
document.getElementById('from-start').addEventListener('click', () => {
    offer({resume: null});
    playFromBlock(0);
});
forgetButton.addEventListener('click', () => {
    forgetStopped();
    offer({resume: null});
    stand({forget: anyStopped()});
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

whenStillMixed(() => stand({updating: true}));

restoreSettings();
stand({forget: anyStopped()});
if (fileInput.files.length > 0)
    chooseFiles();
prepareConverter();

// Files dropped anywhere become the chosen files, as if picked with the input. A dragged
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
    for (const file of event.dataTransfer.files)
        chosen.items.add(file);
    fileInput.files = chosen.files;
    chooseFiles();
    formChanged();
    fileInput.focus();
});
