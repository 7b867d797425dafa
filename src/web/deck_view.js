// SPDX-License-Identifier: ISC
// Draws the tape deck: the table of blocks and the strip of the tape. The table draws only
// the rows in its box and a few either side, so a tape of any length costs the page a few
// dozen rows; its size, its row numbers and its current row are told to a screen reader all
// the same. The strip is drawn on a canvas, block by block, with their numbers where they fit.
// Everything shown of a block is the listing's own.
import {shownText} from './names.js';
import {listingTypes} from './protocol.js';
import {clockText, countText} from './times.js';

const deckSection = document.getElementById('deck');
const deckControls = document.getElementById('deck-controls');
const table = document.getElementById('blocks');
const blockRows = document.getElementById('block-rows');
const blocksScroll = document.getElementById('blocks-scroll');
const damagedLine = document.getElementById('damaged');
const unlistedLine = document.getElementById('unlisted');
const positionText = document.getElementById('position');
const positionBlock = document.getElementById('position-block');
const stopNote = document.getElementById('stop-note');
const strip = document.getElementById('strip');
const stripCanvas = document.getElementById('strip-canvas');
const stripMarker = document.getElementById('strip-marker');

// Rows drawn beyond each edge of the box, so that a quick scroll shows no blank.
const spareRows = 8;
const headerRows = 1;
const columns = 7;

let listing = null;
let handlers = null;  // {onPlay(index), onSeekBlock(index)}
let currentIndex = -1;
let drawn = new Map();  // row index to its <tr>
let rowHeight = 0;

function cell(tag, text, role) {
    const element = document.createElement(tag);
    element.textContent = text;
    element.setAttribute('role', role);
    return element;
}

// The column's name shows beside the value where its header does not, on a phone.
function detail(text, label) {
    const element = cell('td', text, 'cell');
    element.dataset.label = label;
    return element;
}

function blockRow(block, index) {
    const row = document.createElement('tr');
    row.setAttribute('role', 'row');
    row.setAttribute('aria-rowindex', String(headerRows + index + 1));
    row.dataset.index = String(index);
    const number = cell('th', String(block.number), 'rowheader');
    number.scope = 'row';
    // The visible "Play" is enough beside the row's number; the whole name is for a screen
    // reader and for a voice command.
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = 'Play';
    const hidden = document.createElement('span');
    hidden.className = 'visually-hidden';
    hidden.textContent = ` from block ${block.number}`;
    button.append(hidden);
    const buttonCell = cell('td', '', 'cell');
    buttonCell.append(button);
    const bytes = countText(block.bytes) + (block.cutShort ? ', cut short' : '');
    row.append(
        number, buttonCell, cell('td', block.startTime, 'cell'),
        cell('td', `${block.seconds} s`, 'cell'), detail(String(block.bitPeriod), 'Bit period'),
        detail(String(block.samplesPerBit), 'Samples per bit'), detail(bytes, 'Data bytes'));
    if (index === currentIndex)
        row.setAttribute('aria-current', 'true');
    return row;
}

function absentRow() {
    const row = document.createElement('tr');
    row.setAttribute('role', 'row');
    row.className = 'absent';
    const count = listing.blocks.length;
    row.setAttribute('aria-rowindex', String(headerRows + count + 1));
    const first = count + 1;
    const last = count + listing.absentBlocks;
    const number = cell('th', first === last ? String(first) : `${first}–${last}`, 'rowheader');
    number.scope = 'row';
    const one = listing.absentBlocks === 1;
    const text = cell(
        'td',
        `${listing.absentBlocks} ${one ? 'block' : 'blocks'} declared but not in the file: ` +
            `${one ? 'its gap adds' : 'their gaps add'} ${listing.absentSeconds} s of silence`,
        'cell');
    text.colSpan = columns - 1;
    row.append(number, text);
    return row;
}

function spacer(className) {
    const row = document.createElement('tr');
    row.className = className;
    row.setAttribute('aria-hidden', 'true');
    const filler = document.createElement('td');
    filler.colSpan = columns;
    row.append(filler);
    return row;
}
const topSpacer = spacer('spacer');
const bottomSpacer = spacer('spacer');

// The rows that the box shows now, with their spares, replacing only those that changed, so
// that a row under the pointer or holding the focus stays the same element.
function drawRows() {
    if (listing === null)
        return;
    const count = listing.blocks.length;
    const top = Math.max(0, blocksScroll.scrollTop);
    const first = Math.max(0, Math.floor(top / rowHeight) - spareRows);
    const last =
        Math.min(count, Math.ceil((top + blocksScroll.clientHeight) / rowHeight) + spareRows);
    for (const [index, row] of drawn) {
        if (index < first || index >= last) {
            row.remove();
            drawn.delete(index);
        }
    }
    let before = topSpacer;
    for (let index = first; index < last; ++index) {
        let row = drawn.get(index);
        if (row === undefined) {
            row = blockRow(listing.blocks[index], index);
            drawn.set(index, row);
            before.after(row);
        }
        before = row;
    }
    topSpacer.firstChild.style.height = `${first * rowHeight}px`;
    bottomSpacer.firstChild.style.height = `${(count - last) * rowHeight}px`;
}

// The header's height, to where the rows begin: the border between is shared, and each
// engine gives it to one side or the other.
function headHeight() {
    return blockRows.getBoundingClientRect().top - table.getBoundingClientRect().top;
}

// The box holds as many whole rows as the layout asks for, and no part of one. A tape whose
// blocks are all absent has no row to measure, and the one of its absent blocks shows whole.
function sizeBox() {
    if (listing.blocks.length === 0) {
        blocksScroll.style.removeProperty('max-height');
        return;
    }
    const shown = Number(getComputedStyle(blocksScroll).getPropertyValue('--rows-shown')) || 15;
    const probe = blockRow(listing.blocks[0], 0);
    probe.removeAttribute('aria-current');
    blockRows.append(probe);
    rowHeight = probe.getBoundingClientRect().height;
    probe.remove();
    // A table of no more rows is shown whole: a height summed from rounded parts would
    // leave it a pixel to scroll.
    const whole = listing.blocks.length <= shown;
    const fit = () => {
        if (whole)
            blocksScroll.style.removeProperty('max-height');
        else
            blocksScroll.style.maxHeight = `${headHeight() + shown * rowHeight}px`;
        drawRows();
    };
    fit();
    // Again over the rows drawn: their widths decide how the header's labels wrap, and a
    // table shown whole has grown by them.
    fit();
}

let drawPending = false;

function drawSoon() {
    if (drawPending)
        return;
    drawPending = true;
    requestAnimationFrame(() => {
        drawPending = false;
        drawRows();
    });
}

blocksScroll.addEventListener('scroll', drawSoon, {passive: true});
blockRows.addEventListener('click', (event) => {
    const button = event.target.closest('button');
    const row = button?.closest('tr');
    if (row?.dataset.index !== undefined)
        handlers.onPlay(Number(row.dataset.index));
});

// The strip: a bar for each block, in proportion to its length, with its number where it
// fits; the silence of the blocks that are declared but absent is marked at the tape's end.
const stripPadding = 6;  // CSS pixels above and below a block's bar
const labelMargin = 4;   // CSS pixels beside a block's number

function stripColour(name) {
    return getComputedStyle(strip).getPropertyValue(name).trim();
}

function drawStrip() {
    if (listing === null || listing.samples === 0)
        return;
    const ratio = window.devicePixelRatio || 1;
    const width = strip.clientWidth;
    const height = strip.clientHeight;
    stripCanvas.width = Math.round(width * ratio);
    stripCanvas.height = Math.round(height * ratio);
    const context = stripCanvas.getContext('2d');
    context.scale(ratio, ratio);
    context.clearRect(0, 0, width, height);
    const scale = width / listing.samples;
    const font = getComputedStyle(strip).font;
    context.font = font;
    context.textBaseline = 'middle';
    context.textAlign = 'center';
    const blockColour = stripColour('--block');
    const currentColour = stripColour('--current');
    const textColour = stripColour('--block-text');
    // No label fits a bar narrower than a digit, and measuring the labels of many thousand
    // such bars would take the page's thread for longer than a block plays.
    const narrowest =
        Math.min(...[...'0123456789'].map((digit) => context.measureText(digit).width));
    listing.blocks.forEach((block, index) => {
        const x = block.start * scale;
        const w = Math.max(1, block.samples * scale);
        const current = index === currentIndex;
        context.fillStyle = current ? currentColour : blockColour;
        const inset = current ? stripPadding / 2 : stripPadding;
        context.fillRect(x, inset, w, height - 2 * inset);
        const label = String(block.number);
        if (narrowest + labelMargin <= w && context.measureText(label).width + labelMargin <= w) {
            context.fillStyle = textColour;
            context.fillText(label, x + w / 2, height / 2);
        }
    });
    if (listing.absentBlocks > 0) {
        const x = (listing.samples - listing.absentGapSamples) * scale;
        context.strokeStyle = stripColour('--absent');
        context.setLineDash([4, 3]);
        context.strokeRect(x + 1, stripPadding, width - x - 2, height - 2 * stripPadding);
    }
}

// Laid out again in the next frame, not in the observer's own turn: a size set there would
// be a resize that the observer cannot deliver.
let layoutPending = false;

new ResizeObserver(() => {
    if (layoutPending)
        return;
    layoutPending = true;
    requestAnimationFrame(() => {
        layoutPending = false;
        if (listing === null || deckSection.hidden)
            return;
        drawStrip();
        if (listing.blocks.length > 0)
            sizeBox();
    });
}).observe(blocksScroll);
matchMedia('(prefers-color-scheme: dark)').addEventListener('change', drawStrip);

// A tap on the strip moves to the block it hits, or else to the nearest, so that a block
// too short to see can still be hit.
strip.addEventListener('click', (event) => {
    if (listing === null || listing.blocks.length === 0)
        return;
    const box = strip.getBoundingClientRect();
    const sample =
        Math.max(0, Math.min(1, (event.clientX - box.left) / box.width)) * listing.samples;
    const distance = (block) =>
        Math.max(block.start - sample, sample - (block.start + block.samples), 0);
    let best = 0;
    listing.blocks.forEach((block, index) => {
        if (distance(block) < distance(listing.blocks[best]))
            best = index;
    });
    handlers.onSeekBlock(best);
});

function damage() {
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

function showUnlisted(unlisted) {
    unlistedLine.textContent = 'The blocks could not be listed: ' +
        shownText(unlisted.status === undefined ?
                      `${unlisted.detail}.` :
                      `${unlisted.message} (exit status ${unlisted.status}).`);
    unlistedLine.hidden = false;
    deckControls.hidden = true;
    blocksScroll.hidden = true;
}

export function showDeck(shown, deckHandlers) {
    clearDeck();
    deckSection.hidden = false;
    if (shown.type !== listingTypes.listed) {
        showUnlisted(shown);
        return;
    }
    listing = shown;
    handlers = deckHandlers;
    const count = listing.blocks.length;
    table.setAttribute(
        'aria-rowcount', String(headerRows + count + (listing.absentBlocks > 0 ? 1 : 0)));
    blockRows.append(topSpacer, bottomSpacer);
    if (listing.absentBlocks > 0)
        blockRows.append(absentRow());
    const damaged = damage();
    damagedLine.textContent = damaged ?? '';
    damagedLine.hidden = damaged === null;
    // A WAV file without samples has nothing to play or to draw.
    deckControls.hidden = listing.samples === 0;
    blocksScroll.hidden = count === 0 && listing.absentBlocks === 0;
    if (count > 0)
        sizeBox();
    drawStrip();
}

export function clearDeck() {
    deckSection.hidden = true;
    unlistedLine.hidden = true;
    deckControls.hidden = false;
    blocksScroll.hidden = false;
    blocksScroll.scrollTop = 0;
    blocksScroll.style.removeProperty('max-height');
    blockRows.replaceChildren();
    table.removeAttribute('aria-rowcount');
    drawn = new Map();
    listing = null;
    handlers = null;
    currentIndex = -1;
    positionText.textContent = clockText(0);
    positionBlock.textContent = '';
    stopNote.textContent = '';
    stripMarker.style.left = '0%';
    stripCanvas.getContext('2d').clearRect(0, 0, stripCanvas.width, stripCanvas.height);
}

// The current row is brought into the box when it changes, as a deck's counter follows the
// tape.
function markCurrent(index) {
    drawn.get(currentIndex)?.removeAttribute('aria-current');
    currentIndex = index;
    drawStrip();
    if (index < 0)
        return;
    // Below the sticky header, the box's first row stands at its scroll position.
    const top = index * rowHeight;
    const bottom = blocksScroll.scrollTop + blocksScroll.clientHeight - headHeight();
    if (top < blocksScroll.scrollTop || top + rowHeight > bottom) {
        blocksScroll.scrollTop = top;
        drawRows();
    }
    drawn.get(index)?.setAttribute('aria-current', 'true');
}

// Where the tape stands, and after a stop, what Play does next.
export function showPosition({sample, index, stoppedAfter}) {
    if (listing === null)
        return;
    positionText.textContent = clockText(sample);
    stripMarker.style.left =
        `${listing.samples > 0 ? Math.min(100, (100 * sample) / listing.samples) : 0}%`;
    if (index !== currentIndex)
        markCurrent(index);
    const current = listing.blocks[index];
    positionBlock.textContent = current ? `, block ${current.number}` : '';
    const count = listing.blocks.length;
    const note = stoppedAfter === null || !current ?
        '' :
        `Stopped after block ${listing.blocks[stoppedAfter].number} of ${count}; ` +
            `Play goes on with block ${current.number}.`;
    if (stopNote.textContent !== note)
        stopNote.textContent = note;
}
