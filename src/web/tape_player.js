// SPDX-License-Identifier: ISC
// Plays the tape through the page's <audio> in stretches, and owns the position on the tape.
// Each start of playback gets a stretch of its own (stretch.js) that begins with a lead-in of
// silence; with "Stop after each block" it stops by itself in the middle of the gap after the
// block, so that nothing the page's scripts do or fail to do (a locked phone pauses them, a
// busy page delays them) can carry the sound into the next block. A lead-out of silence past
// the stop is what a browser that ends its output early loses. The player's time is the
// stretch's; the tape's time is told from it, and stays at the stop during the lead-out.
import {clearLockScreen, offerLockScreenActions, showLockScreenPosition, showLockScreenTape} from './lock_screen.js';
import {leadInSamples, longestSlice, sampleRate, samplesIn, stretchBlob, wavHeaderOf,} from './stretch.js';
import {screenWanted} from './wake_lock.js';

const player = document.getElementById('player');
const stopInput = document.getElementById('stop-after-block');

// Within this much of a block's start, "previous track" goes to the block before.
const previousTrackSamples = sampleRate;
const millisecondsPerSecond = 1000;

// Published only once it can play, its header read.
let tape = null;  // {wav, header, blocks, samples, name, listener, onPlayed}
// A tape whose header is still being read, and where the moves asked for meanwhile put it.
let coming = null;   // {tape, from, play}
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
// thread, which waits on it to stop. The change then waits until the start is read, has
// failed or is given up on (below), and only the last change asked for is made.
let sourceWanted = null;   // {url, rate, play, seconds}, with a url of null for none
let sourceGiven = null;    // the last one taken, and how many times in a row
let startStalled = false;  // its start given up on, which then holds back no change

function readingStart() {
    return player.networkState === HTMLMediaElement.NETWORK_LOADING &&
        player.readyState === HTMLMediaElement.HAVE_NOTHING;
}

function takeWantedSource() {
    if (sourceWanted === null || (readingStart() && !startStalled))
        return;
    const {url, rate, play} = sourceWanted;
    sourceGiven = {...sourceWanted, tries: sourceGiven?.url === url ? sourceGiven.tries + 1 : 1};
    sourceWanted = null;
    startStalled = false;
    if (url === null) {
        player.load();
        return;
    }
    player.src = url;
    player.playbackRate = rate;
    if (play)
        player.play().catch(() => {});
}

// On a busy machine WebKitGTK's player at times reads a long stretch's first bytes from
// another place in it (the bytes of a place it has just left come as those of the place it
// went to) and gives up on it, as on one it cannot play, or takes it for one of another
// length, where it seeks nowhere or to the wrong places: the same stretch read again plays.
// Each reading goes wrong on its own, up to one in three on a machine loaded far past its
// cores. An error while another source waits was the last source's, and that one is then
// given.
const sourceTries = 8;

function giveAgain(play = sourceGiven?.play) {
    if (sourceGiven === null || sourceGiven.url === null || sourceGiven.tries === sourceTries ||
        sourceWanted !== null || player.src !== sourceGiven.url)
        return;
    const {url, rate, seconds} = sourceGiven;
    giveSource(url, rate, play, seconds);
}

// Or, so read, it takes a long stretch for a file of another format and then reads no more of
// it, for good, with none of it to play; none of its threads waits on the page's then. A start
// that reads no more for this long is given up on, for the source that waits, or else for the
// same one again, playing if the player was told to play.
const stalledStartMilliseconds = 10000;
let stallTimer = null;

function watchStart() {
    clearTimeout(stallTimer);
    stallTimer =
        readingStart() && !startStalled ? setTimeout(giveUpStart, stalledStartMilliseconds) : null;
}

function giveUpStart() {
    stallTimer = null;
    if (!readingStart())
        return;
    startStalled = true;
    if (sourceWanted !== null)
        takeWantedSource();
    else
        giveAgain(!player.paused);
}

for (const type of ['loadstart', 'progress', 'loadedmetadata', 'suspend', 'error', 'emptied'])
    player.addEventListener(type, watchStart);
player.addEventListener('error', () => giveAgain());
player.addEventListener('loadedmetadata', () => {
    if (sourceGiven?.seconds !== undefined &&
        !(Math.abs(player.duration - sourceGiven.seconds) < durationTolerance))
        giveAgain();
});
for (const type of ['loadedmetadata', 'error', 'suspend', 'abort'])
    player.addEventListener(type, takeWantedSource);
// A Play or a Pause while a source waits is meant for that source.
for (const [type, play] of [['play', true], ['pause', false]]) {
    player.addEventListener(type, () => {
        if (sourceWanted !== null && sourceWanted.url !== null)
            sourceWanted.play = play;
    });
}

function giveSource(url, rate, play, seconds) {
    sourceWanted = {url, rate, play, seconds};
    takeWantedSource();
}

// A stretch longer than a WAV header can count is cut, and the next plays on from the cut.
function load(from, play, playsOn = false) {
    const rate = player.playbackRate;
    const end = stretchEnd(from);
    const to = Math.min(end, from + longestSlice);
    const blob = stretchBlob(tape.wav, tape.header, from, to);
    const url = URL.createObjectURL(blob);
    const playedFrom = playsOn ? stretch.playedFrom : from;
    if (stretch !== null)
        URL.revokeObjectURL(stretch.url);
    stretch = {from, to, url, playedFrom, cut: to < end};
    if (!playsOn)
        lastPlayed = -1;
    disarmLateStop();
    player.defaultPlaybackRate = rate;
    giveSource(url, rate, play, samplesIn(blob) / sampleRate);
    tell();
}

// Moves the tape to the sample, playing on if it played; starting, with play.
export function moveTo(sample, play = !player.paused) {
    if (coming !== null) {
        coming.from = sample;
        coming.play = play;
        return;
    }
    if (tape === null)
        return;
    stoppedAfter = null;
    load(Math.max(0, Math.min(sample, tape.samples)), play);
}

export function playFromBlock(index) {
    const block = (coming?.tape ?? tape)?.blocks[index];
    if (block !== undefined)
        moveTo(block.start, true);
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
    screenWanted(true);
});
player.addEventListener('ended', stretchEnded);
// These come a task after what caused them, and the pause and emptying of an unloaded tape
// may come once the next tape plays: they are heeded only where the player is paused now.
for (const type of ['pause', 'ended', 'emptied'])
    player.addEventListener(type, () => {
        if (!player.paused)
            return;
        disarmLateStop();
        screenWanted(false);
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

// What the lock screen shows of the tape, and its controls (lock_screen.js).
function describeForLockScreen() {
    if (tape === null)
        return;
    showLockScreenTape({
        title: tape.name,
        artist: currentIndex < 0 ? '' : `Block ${currentIndex + 1} of ${tape.blocks.length}`,
    });
    updatePositionState();
}

function updatePositionState() {
    if (tape === null)
        return;
    showLockScreenPosition({
        duration: tape.samples / sampleRate,
        position: Math.min(tapeSample(), tape.samples) / sampleRate,
        playbackRate: player.playbackRate,
    });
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

function setUpLockScreen() {
    if (tape === null)
        return;
    offerLockScreenActions(lockScreenActions);
    describeForLockScreen();
}

// A tape to play: its WAV file, its listing's blocks and length, a listener told
// {sample, index, stoppedAfter, changed} whenever the position may have moved, and onPlayed
// told the index of each block that plays to its end.
export async function loadTape({wav, blocks, samples, name, listener, onPlayed = () => {}}) {
    unloadTape();
    const loading = {
        tape: {wav, header: null, blocks, samples, name, listener, onPlayed},
        from: 0,
        play: false,
    };
    coming = loading;
    loading.tape.header = await wavHeaderOf(wav);
    if (copyTapes)
        loading.tape.wav = await inMemory(wav);
    if (coming !== loading)
        return;
    coming = null;
    tape = loading.tape;
    moveTo(loading.from, loading.play);
}

export function unloadTape() {
    disarmLateStop();
    screenWanted(false);
    tape = null;
    coming = null;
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
    clearLockScreen();
}
