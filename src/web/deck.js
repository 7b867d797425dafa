// SPDX-License-Identifier: ISC
// The tape deck under the player: the file's blocks with where each starts, play from a
// block, stop after each block, the position, and a strip of the tape to tap. Everything it
// knows of the blocks is the program's own listing, which comes with the WAV file; the player
// stays the page's <audio>, and sampleRate and groupDigits are the page's (page.js).
'use strict';

const deckSection = document.getElementById('deck');
const deckControls = document.getElementById('deck-controls');
const blockRows = document.getElementById('block-rows');
const blocksScroll = document.getElementById('blocks-scroll');
const damagedLine = document.getElementById('damaged');
const unlistedLine = document.getElementById('unlisted');
const positionText = document.getElementById('position');
const positionBlock = document.getElementById('position-block');
const stopInput = document.getElementById('stop-after-block');
const strip = document.getElementById('strip');
const stripMarker = document.getElementById('strip-marker');

const millisecondsPerSecond = 1000;

// The blocks on show, with their rows and strip segments, and the WAV file's samples.
let deckBlocks = [];
let deckSamples = 0;
let currentBlockIndex = -1;

// m:ss.mmm, or h:mm:ss.mmm from an hour on, rounded to the nearest millisecond as the
// program's listing rounds.
function formatTime(samples) {
    const ms = Math.floor((samples * millisecondsPerSecond + sampleRate / 2) / sampleRate);
    const twoDigits = (value) => String(value).padStart(2, '0');
    const seconds = Math.floor(ms / millisecondsPerSecond);
    const minutes = Math.floor(seconds / 60);
    const fraction = '.' + String(ms % millisecondsPerSecond).padStart(3, '0');
    if (minutes < 60)
        return `${minutes}:${twoDigits(seconds % 60)}${fraction}`;
    return `${Math.floor(minutes / 60)}:${twoDigits(minutes % 60)}:${twoDigits(seconds % 60)}` +
        fraction;
}

function cell(tag, text) {
    const element = document.createElement(tag);
    element.textContent = text;
    return element;
}

function playFrom(block) {
    player.currentTime = block.start / sampleRate;
    player.play().catch(() => {});
}

function blockRow(block) {
    const row = document.createElement('tr');
    const number = cell('th', String(block.number));
    number.scope = 'row';
    const bytes = groupDigits(block.bytes) + (block.cutShort ? ', cut short' : '');
    // The visible "Play" is enough beside the row's number; the whole name is for a screen
    // reader and for a voice command. It comes first, so that a phone shows it unscrolled.
    const button = cell('button', 'Play');
    button.type = 'button';
    button.append(cell('span', ` from block ${block.number}`));
    button.lastChild.className = 'visually-hidden';
    button.addEventListener('click', () => playFrom(block));
    const buttonCell = document.createElement('td');
    buttonCell.append(button);
    row.append(
        number, buttonCell, cell('td', formatTime(block.start)),
        cell('td', formatTime(block.samples)), cell('td', String(block.bitPeriod)),
        cell('td', String(block.samplesPerBit)), cell('td', bytes));
    return row;
}

function absentRow(listing) {
    const row = document.createElement('tr');
    row.className = 'absent';
    const first = listing.blocks.length + 1;
    const last = listing.blocks.length + listing.absentBlocks;
    const number = cell('th', first === last ? String(first) : `${first}–${last}`);
    number.scope = 'row';
    const one = listing.absentBlocks === 1;
    const text = cell(
        'td',
        `${listing.absentBlocks} ${one ? 'block' : 'blocks'} declared but not in the file: ` +
            `${one ? 'its gap adds' : 'their gaps add'} ${
                formatTime(listing.absentGapSamples)} of silence`);
    text.colSpan = 6;
    row.append(number, text);
    return row;
}

function damage(listing) {
    const reasons = listing.blocks.filter((block) => block.cutShort)
                        .map((block) => `it ends inside block ${block.number}`);
    if (listing.absentBlocks > 0) {
        const one = listing.absentBlocks === 1;
        reasons.push(`${listing.absentBlocks} ${one ? 'block' : 'blocks'} that it declares ${
            one ? 'is' : 'are'} not in it`);
    }
    return reasons.length === 0 ?
        null :
        `This file may be damaged, or not a BIX file: ${reasons.join(', and ')}.`;
}

function stripSegment(block) {
    const segment = document.createElement('div');
    segment.className = 'segment';
    segment.style.left = `${(100 * block.start) / deckSamples}%`;
    segment.style.width = `${(100 * block.samples) / deckSamples}%`;
    return segment;
}

// A long tape's table takes the browser tens of milliseconds to lay out: the result is drawn
// first, so that it can be played at once, and the deck in the frames after; a page that
// draws no frames (a tab in the background) gets it a little later all the same.
const deckFallbackMilliseconds = 100;
let deckPending = null;

function showDeckSoon(listing) {
    cancelDeck();
    const show = () => {
        cancelDeck();
        showDeck(listing);
    };
    deckPending = {
        frame: requestAnimationFrame(() => {
            clearTimeout(deckPending.timer);
            deckPending.timer = setTimeout(show);
        }),
        timer: setTimeout(show, deckFallbackMilliseconds),
    };
}

function cancelDeck() {
    if (deckPending === null)
        return;
    cancelAnimationFrame(deckPending.frame);
    clearTimeout(deckPending.timer);
    deckPending = null;
}

function showDeck(listing) {
    clearDeck();
    deckSection.hidden = false;
    if (listing.type !== 'listed') {
        unlistedLine.textContent = 'The blocks could not be listed: ' +
            (listing.status === undefined ? `${listing.detail}.` :
                                            `${listing.message} (exit status ${listing.status}).`);
        unlistedLine.hidden = false;
        deckControls.hidden = true;
        blocksScroll.hidden = true;
        return;
    }
    deckSamples = listing.samples;
    deckBlocks = listing.blocks.map((block) => ({...block, row: blockRow(block)}));
    blockRows.append(...deckBlocks.map((block) => block.row));
    if (listing.absentBlocks > 0)
        blockRows.append(absentRow(listing));
    const damaged = damage(listing);
    damagedLine.textContent = damaged ?? '';
    damagedLine.hidden = damaged === null;
    // A WAV file without samples has nothing to play or to draw.
    deckControls.hidden = deckSamples === 0;
    if (deckSamples > 0) {
        for (const block of deckBlocks) {
            block.segment = stripSegment(block);
            strip.insertBefore(block.segment, stripMarker);
        }
    }
    showPosition();
}

function clearDeck() {
    cancelDeck();
    disarmStop();
    deckSection.hidden = true;
    unlistedLine.hidden = true;
    deckControls.hidden = false;
    blocksScroll.hidden = false;
    blockRows.replaceChildren();
    strip.replaceChildren(stripMarker);
    deckBlocks = [];
    deckSamples = 0;
    currentBlockIndex = -1;
}

function playerSample() {
    return Math.round(player.currentTime * sampleRate);
}

// The block the tape stands in, or in the gap after: the last that starts at or before it.
function blockIndexAt(sample) {
    let index = -1;
    while (index + 1 < deckBlocks.length && deckBlocks[index + 1].start <= sample)
        ++index;
    return index;
}

function showPosition() {
    if (deckBlocks.length === 0)
        return;
    const sample = playerSample();
    positionText.textContent = formatTime(sample);
    stripMarker.style.left =
        `${deckSamples > 0 ? Math.min(100, (100 * sample) / deckSamples) : 0}%`;
    const index = blockIndexAt(sample);
    if (index === currentBlockIndex)
        return;
    const previous = deckBlocks[currentBlockIndex];
    if (previous) {
        previous.row.removeAttribute('aria-current');
        previous.segment?.classList.remove('current');
    }
    currentBlockIndex = index;
    const current = deckBlocks[index];
    positionBlock.textContent = current ? `, block ${current.number}` : '';
    if (current) {
        current.row.setAttribute('aria-current', 'true');
        current.segment?.classList.add('current');
    }
}

// While the player plays, the position follows it frame by frame.
let positionFrame = null;

function followPosition() {
    showPosition();
    positionFrame = player.paused ? null : requestAnimationFrame(followPosition);
}

// Stop after each block: a timer aimed at the middle of the gap after the block that plays,
// from the player's time and rate, aimed again whenever either changes; when it fires, the
// player's own time decides. The player's clock runs ahead of the sound it has put out (its
// time once paused is behind its time just before), so each stop learns by how much, and the
// next is aimed that much later.
let stopTimer = null;
let stopLead = 0;
const stopTolerance = 0.002;  // seconds

// The gap after the block that plays, or that plays next from a gap; none after the last.
function gapAfterPlaying(sample) {
    const index = deckBlocks.findIndex(
        (block) => block.start >= sample || block.start + block.samples > sample);
    if (index < 0 || index + 1 >= deckBlocks.length)
        return null;
    const end = deckBlocks[index].start + deckBlocks[index].samples;
    const next = deckBlocks[index + 1].start;
    return {end, next, middle: (end + next) / 2};
}

function disarmStop() {
    clearTimeout(stopTimer);
    stopTimer = null;
}

function aimStop(gap) {
    disarmStop();
    const seconds = (gap.middle / sampleRate + stopLead - player.currentTime) / player.playbackRate;
    stopTimer = setTimeout(() => stopInGap(gap), Math.max(0, seconds * millisecondsPerSecond));
}

function stopInGap(gap) {
    stopTimer = null;
    if (player.paused)
        return;
    // A player that has only just started has a clock behind the time it has been playing:
    // aimed again from where the clock stands now.
    const clock = player.currentTime;
    if ((clock - stopLead) * sampleRate < gap.middle - stopTolerance * sampleRate) {
        aimStop(gap);
        return;
    }
    stopping = {gap, clock};
    player.pause();
}

// Where the pause has left the player, known once it has paused.
let stopping = null;

function stopped() {
    if (stopping === null)
        return;
    const {gap, clock} = stopping;
    stopping = null;
    const halfGap = (gap.next - gap.end) / 2 / sampleRate;
    stopLead = Math.min(Math.max(clock - player.currentTime, 0), 0.9 * halfGap);
    const sample = playerSample();
    if (sample < gap.end) {
        // Stopped inside the block, by more lead than was known: on to the gap, aimed anew.
        player.play().catch(() => {});
    } else if (sample >= gap.next) {
        // Too late, past the gap: back to its middle, so that the next block starts whole.
        player.currentTime = gap.middle / sampleRate;
    }
}

function armStop() {
    disarmStop();
    if (!stopInput.checked || player.paused || player.playbackRate <= 0)
        return;
    const gap = gapAfterPlaying(playerSample());
    if (gap !== null)
        aimStop(gap);
}

for (const type of ['play', 'seeked', 'ratechange'])
    player.addEventListener(type, armStop);
for (const type of ['pause', 'ended', 'emptied', 'seeking'])
    player.addEventListener(type, disarmStop);
stopInput.addEventListener('change', armStop);
player.addEventListener('pause', stopped);
player.addEventListener('playing', () => {
    armStop();
    if (positionFrame === null)
        followPosition();
});
for (const type of ['seeked', 'timeupdate', 'pause'])
    player.addEventListener(type, showPosition);

// A tap on the strip moves to the block whose segment it hits, or else to the nearest, so
// that a block too short to see can still be hit.
function blockTapped(event) {
    const hit = deckBlocks.find((block) => block.segment === event.target);
    if (hit !== undefined)
        return hit;
    const box = strip.getBoundingClientRect();
    const sample = Math.max(0, Math.min(1, (event.clientX - box.left) / box.width)) * deckSamples;
    const distance = (block) =>
        Math.max(block.start - sample, sample - (block.start + block.samples), 0);
    return deckBlocks.reduce((best, block) => distance(block) < distance(best) ? block : best);
}

strip.addEventListener('click', (event) => {
    if (deckBlocks.length > 0)
        player.currentTime = blockTapped(event).start / sampleRate;
});
