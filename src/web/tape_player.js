// SPDX-License-Identifier: ISC
// Plays the tape through the page's <audio> in stretches, and owns the position on the tape.
// Each start of playback gets a stretch of its own (stretch.js) that begins with a lead-in of
// silence; with "Stop after each block" it stops by itself in the middle of the gap after the
// block, so that nothing the page's scripts do or fail to do (a locked phone pauses them, a
// busy page delays them) can carry the sound into the next block. A lead-out of silence past
// the stop is what a browser that ends its output early loses. The player's time is the
// stretch's; the tape's time is told from it, and stays at the stop during the lead-out.
import {leadInSamples, longestSlice, sampleRate, stretchBlob, wavHeaderOf} from './stretch.js';

const player = document.getElementById('player');
const stopInput = document.getElementById('stop-after-block');
const keepScreenOnInput = document.getElementById('keep-screen-on');

// Within this much of a block's start, "previous track" goes to the block before.
const previousTrackSamples = sampleRate;
const millisecondsPerSecond = 1000;

let tape = null;     // {wav, header, blocks, samples, name, listener, onPlayed}
let stretch = null;  // {from, to, url, playedFrom, cut}
let currentIndex = -1;
let stoppedAfter = null;  // the block a stop ended, until playback starts again

function stopPoint(index) {
    const {blocks, samples} = tape;
    if (index + 1 >= blocks.length)
        return samples;
    const end = blocks[index].start + blocks[index].samples;
    return Math.floor((end + blocks[index + 1].start) / 2);
}

// The block whose stretch holds the sample: the last that starts at or before it, or the
// first.
function blockIndexAt(sample) {
    const {blocks} = tape;
    let low = 0;
    let high = blocks.length - 1;
    while (low < high) {
        const middle = Math.ceil((low + high) / 2);
        if (blocks[middle].start <= sample)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

// Where the tape stands: during the lead-in, at the stretch's start; during the lead-out,
// at its end.
function tapeSample() {
    if (stretch === null)
        return 0;
    const played = Math.round(player.currentTime * sampleRate) - leadInSamples;
    return Math.min(stretch.to, stretch.from + Math.max(0, played));
}

function stretchEnd(from) {
    if (!stopInput.checked || tape.blocks.length === 0)
        return tape.samples;
    return Math.max(from, stopPoint(blockIndexAt(from)));
}

// WebKitGTK's player locks the page up for good when it is given another source, or none,
// while it still reads the start of the one it has: its reading thread waits on the page's
// thread, which waits on it to stop. The change then waits until the start is read or has
// failed, and only the last change asked for is made.
let sourceWanted = null;  // {url, rate, play}, with a url of null for none
let sourceGiven = null;   // the last one taken, and whether it was given again

function readingStart() {
    return player.networkState === HTMLMediaElement.NETWORK_LOADING &&
        player.readyState === HTMLMediaElement.HAVE_NOTHING;
}

function takeWantedSource() {
    if (sourceWanted === null || readingStart())
        return;
    const {url, rate, play} = sourceWanted;
    sourceGiven = {...sourceWanted, again: sourceGiven?.url === url};
    sourceWanted = null;
    if (url === null) {
        player.load();
        return;
    }
    player.src = url;
    player.playbackRate = rate;
    if (play)
        player.play().catch(() => {});
}

for (const type of ['loadedmetadata', 'error', 'suspend', 'abort'])
    player.addEventListener(type, takeWantedSource);

function giveSource(url, rate, play) {
    sourceWanted = {url, rate, play};
    takeWantedSource();
}

// On a busy machine WebKitGTK's player at times gives up on a long tape's stretch as it reads
// its start, as on one it cannot play, or takes it for one of no length, where it can seek
// nowhere: it is given the same once more.
function giveAgain() {
    if (sourceGiven === null || sourceGiven.url === null || sourceGiven.again ||
        sourceWanted !== null || player.src !== sourceGiven.url)
        return;
    giveSource(sourceGiven.url, sourceGiven.rate, sourceGiven.play);
}

player.addEventListener('error', giveAgain);
player.addEventListener('loadedmetadata', () => {
    if (!(player.duration > 0))
        giveAgain();
});

// A stretch longer than a WAV header can count is cut, and the next plays on from the cut.
function load(from, play, playsOn = false) {
    const rate = player.playbackRate;
    const end = stretchEnd(from);
    const to = Math.min(end, from + longestSlice);
    const url = URL.createObjectURL(stretchBlob(tape.wav, tape.header, from, to));
    const playedFrom = playsOn ? stretch.playedFrom : from;
    if (stretch !== null)
        URL.revokeObjectURL(stretch.url);
    stretch = {from, to, url, playedFrom, cut: to < end};
    if (!playsOn)
        lastPlayed = -1;
    disarmLateStop();
    player.defaultPlaybackRate = rate;
    giveSource(url, rate, play);
    tell();
}

// Moves the tape to the sample, playing on if it played; starting, with play.
export function moveTo(sample, play = !player.paused) {
    if (tape === null)
        return;
    stoppedAfter = null;
    load(Math.max(0, Math.min(sample, tape.samples)), play);
}

export function playFromBlock(index) {
    moveTo(tape.blocks[index].start, true);
}

// A block played to its end when the player went from its start to its end without a move.
let lastPlayed = -1;

// While the player seeks, its time is already where the seek goes, before its "seeking" has
// told where it went from (Firefox): nothing is played by it.
function notePlayed() {
    if (tape === null || stretch === null || tape.blocks.length === 0 || player.seeking)
        return;
    const sample = tapeSample();
    let index = blockIndexAt(sample);
    const block = tape.blocks[index];
    if (block.start + block.samples > sample)
        --index;
    if (index <= lastPlayed || index < 0 || tape.blocks[index].start < stretch.playedFrom)
        return;
    lastPlayed = index;
    tape.onPlayed(index);
}

function tell() {
    if (tape === null)
        return;
    if (!player.paused)
        notePlayed();
    const sample = tapeSample();
    const index = tape.blocks.length === 0 ? -1 : blockIndexAt(sample);
    const changed = index !== currentIndex;
    currentIndex = index;
    tape.listener({sample, index, stoppedAfter, changed});
    if (changed)
        describeForLockScreen();
}

// At the end of a stretch that stops after a block, the next block's stretch waits for Play;
// at the tape's end, the first block's.
function stretchEnded() {
    if (tape === null || stretch === null)
        return;
    notePlayed();
    if (stretch.cut) {
        load(stretch.to, true, true);
        return;
    }
    const index = blockIndexAt(Math.max(stretch.from, stretch.to - 1));
    const last = stretch.to >= tape.samples;
    if (!last && !stopInput.checked) {
        load(tape.blocks[index + 1].start, true);
        return;
    }
    stoppedAfter = tape.blocks.length > 0 ? index : null;
    load(last ? 0 : tape.blocks[index + 1].start, false);
}

// Ticking the box while a stretch to the tape's end plays: this one block has no stretch
// of its own, so a timer stops it, aimed from the player's time and rate. A timer that fires
// within this many samples of its aim is on time; earlier, it is aimed again.
let lateStop = null;
const lateStopTolerance = sampleRate / 100;

function disarmLateStop() {
    clearTimeout(lateStop);
    lateStop = null;
}

function armLateStop() {
    disarmLateStop();
    if (tape === null || !stopInput.checked || player.paused || stretch === null ||
        (stretch.to < tape.samples && !stretch.cut) || player.playbackRate <= 0)
        return;
    const index = blockIndexAt(tapeSample());
    if (index + 1 >= tape.blocks.length)
        return;
    const point = stopPoint(index);
    const seconds = (point - tapeSample()) / sampleRate / player.playbackRate;
    lateStop = setTimeout(() => {
        lateStop = null;
        if (player.paused || tapeSample() < point - lateStopTolerance) {
            armLateStop();
            return;
        }
        player.pause();
        notePlayed();
        stoppedAfter = index;
        load(tape.blocks[index + 1].start, false);
    }, Math.max(0, seconds * millisecondsPerSecond));
}

// Firefox seeks in a stretch that is partly a slice of a file on disk only as far as it has
// loaded it, and stops loading a minute ahead. Once the player stops loading a stretch that
// it cannot seek through, the tape is played from a copy in memory, where one fits, and so
// is each tape after it.
let copyTapes = false;
const durationTolerance = 0.001;  // seconds

async function inMemory(wav) {
    try {
        return new Blob([await wav.arrayBuffer()], {type: wav.type});
    } catch {
        return wav;  // too large to copy: a seek reaches as far as the player has loaded
    }
}

const reaches = (ranges) =>
    ranges.length > 0 && ranges.end(ranges.length - 1) >= player.duration - durationTolerance;

player.addEventListener('suspend', async () => {
    if (copyTapes || tape === null || player.readyState < HTMLMediaElement.HAVE_METADATA ||
        reaches(player.seekable) || reaches(player.buffered))
        return;
    copyTapes = true;
    const copied = tape;
    copied.wav = await inMemory(copied.wav);
    if (tape === copied && player.paused)
        load(tapeSample(), false);
});

// While the player plays, the position follows it frame by frame.
let frame = null;

function follow() {
    tell();
    frame = player.paused ? null : requestAnimationFrame(follow);
}

player.addEventListener('playing', () => {
    stoppedAfter = null;
    if (frame === null)
        follow();
    armLateStop();
    setUpLockScreen();
    keepScreenOn();
});
player.addEventListener('ended', stretchEnded);
for (const type of ['pause', 'ended', 'emptied'])
    player.addEventListener(type, () => {
        disarmLateStop();
        letScreenOff();
    });
for (const type of ['seeked', 'ratechange'])
    player.addEventListener(type, armLateStop);
// A move within the stretch by the player's own controls plays none of what it skips.
player.addEventListener('seeking', () => {
    if (stretch !== null)
        stretch.playedFrom = tapeSample();
    lastPlayed = -1;
});
for (const type of ['seeked', 'timeupdate', 'pause', 'ratechange'])
    player.addEventListener(type, tell);
for (const type of ['seeked', 'pause', 'ratechange'])
    player.addEventListener(type, updatePositionState);
stopInput.addEventListener('change', () => {
    if (tape === null)
        return;
    if (player.paused)
        moveTo(tapeSample(), false);
    else
        armLateStop();
});

// The lock screen's and a headset's controls, and what they show.
const session = navigator.mediaSession;

function describeForLockScreen() {
    if (!session || tape === null)
        return;
    session.metadata = new MediaMetadata({
        title: tape.name,
        artist: currentIndex < 0 ? '' : `Block ${currentIndex + 1} of ${tape.blocks.length}`,
    });
    updatePositionState();
}

function updatePositionState() {
    if (!session || tape === null)
        return;
    try {
        session.setPositionState({
            duration: tape.samples / sampleRate,
            position: Math.min(tapeSample(), tape.samples) / sampleRate,
            playbackRate: player.playbackRate,
        });
    } catch {
        // a tape without samples has no position to give
    }
}

function previousTrack() {
    if (tape.blocks.length === 0)
        return;
    const index = blockIndexAt(tapeSample());
    const intoBlock = tapeSample() - tape.blocks[index].start;
    moveTo(tape.blocks[intoBlock < previousTrackSamples && index > 0 ? index - 1 : index].start);
}

function nextTrack() {
    if (tape.blocks.length === 0)
        return;
    const index = blockIndexAt(tapeSample());
    if (index + 1 < tape.blocks.length)
        moveTo(tape.blocks[index + 1].start);
}

const lockScreenActions = {
    play: () => player.play().catch(() => {}),
    pause: () => player.pause(),
    previoustrack: previousTrack,
    nexttrack: nextTrack,
    seekto: (details) => seekTo(Math.round(details.seekTime * sampleRate)),
};

// At the tape's end or past it, the tape stands where one played to its end stands, at its
// start, with no block played.
function seekTo(sample) {
    if (sample >= tape.samples)
        moveTo(0, false);
    else
        moveTo(sample);
}

// Set again at each start, since some browsers forget them when playback starts.
function setUpLockScreen() {
    if (!session || tape === null)
        return;
    for (const [action, handler] of Object.entries(lockScreenActions)) {
        try {
            session.setActionHandler(action, handler);
        } catch {
            // an action this browser does not know
        }
    }
    describeForLockScreen();
}

// The screen stays on while a tape plays, where the person wants it and the browser can.
let wakeLock = null;

async function keepScreenOn() {
    if (!keepScreenOnInput.checked || !navigator.wakeLock || player.paused ||
        document.visibilityState !== 'visible' || wakeLock !== null)
        return;
    try {
        wakeLock = await navigator.wakeLock.request('screen');
        wakeLock.addEventListener('release', () => {
            wakeLock = null;
        });
        if (player.paused || !keepScreenOnInput.checked)
            letScreenOff();
    } catch {
        wakeLock = null;  // refused: the screen goes off as it would
    }
}

function letScreenOff() {
    wakeLock?.release().catch(() => {});
    wakeLock = null;
}

document.addEventListener('visibilitychange', keepScreenOn);
keepScreenOnInput.addEventListener('change', () => {
    if (keepScreenOnInput.checked)
        keepScreenOn();
    else
        letScreenOff();
});

// A tape to play: its WAV file, its listing's blocks and length, a listener told
// {sample, index, stoppedAfter, changed} whenever the position may have moved, and onPlayed
// told the index of each block that plays to its end.
export async function loadTape({wav, blocks, samples, name, listener, onPlayed = () => {}}) {
    unloadTape();
    const loading = {wav, header: null, blocks, samples, name, listener, onPlayed};
    tape = loading;
    loading.header = await wavHeaderOf(wav);
    if (copyTapes)
        loading.wav = await inMemory(wav);
    if (tape !== loading)
        return;
    load(0, false);
}

export function unloadTape() {
    disarmLateStop();
    letScreenOff();
    tape = null;
    currentIndex = -1;
    stoppedAfter = null;
    player.removeAttribute('src');
    if (!player.paused)
        player.pause();
    giveSource(null, player.playbackRate, false);
    if (stretch !== null) {
        URL.revokeObjectURL(stretch.url);
        stretch = null;
    }
    if (session) {
        session.metadata = null;
        for (const action of Object.keys(lockScreenActions)) {
            try {
                session.setActionHandler(action, null);
            } catch {
                // an action this browser does not know
            }
        }
    }
}
