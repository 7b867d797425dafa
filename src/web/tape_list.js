// SPDX-License-Identifier: ISC
// The tapes the person chose, in the order chosen, and which of them is picked: a BIX file is
// one tape, a zip gives its BIX files in the archive's order (zip_archive.js). A lone BIX file
// needs no list, and gets none. Each row says what cannot be converted, and why.
import {zipProblem} from './failures.js';
import {shownText} from './names.js';
import {countText} from './times.js';
import {entryBytes, zipEntries} from './zip_archive.js';

const section = document.getElementById('tapes');
const list = document.getElementById('tape-list');

// Rows drawn beyond each edge of the box, so that a quick scroll shows no blank.
const spareRows = 8;
// Well below the tallest box an engine lays out (Firefox's, about 17.9 million pixels): the
// rows not drawn of a longer list stand closer in its scroll than they would be.
const maxListPixels = 10_000_000;

// {name, folder, size, file, entry, problem}: name is the one the tape is converted under,
// its folder within the zip apart; a zip without tapes is a row of its own, without a name.
let tapes = [];
let picked = -1;
let listing = 0;
let drawn = new Map();  // index of the tape to its <li>
let rowHeight = 0;
let rowsShown = 0;

const isZip = (file) => file.name.toLowerCase().endsWith('.zip');

async function tapesIn(file) {
    if (!isZip(file))
        return [{name: file.name, folder: '', size: file.size, file, entry: null, problem: null}];
    let entries;
    try {
        entries = await zipEntries(file, '.bix');
    } catch (problem) {
        return [{name: null, problem: {...problem, name: file.name}}];
    }
    if (entries.length === 0)
        return [{name: null, problem: {kind: 'noTape', name: file.name}}];
    return entries.map((entry) => ({
                           name: entry.base,
                           folder: entry.folder,
                           size: entry.size,
                           file,
                           entry,
                           problem: entry.problem,
                       }));
}

const usable = (tape) => tape.name !== null && tape.problem === null;

function row(tape, index) {
    const item = document.createElement('li');
    item.dataset.index = String(index);
    item.value = index + 1;
    item.setAttribute('aria-posinset', String(index + 1));
    item.setAttribute('aria-setsize', String(tapes.length));
    if (tape.name !== null) {
        const name = document.createElement(usable(tape) ? 'button' : 'span');
        name.className = 'tape-name';
        name.textContent = shownText(tape.name);
        if (usable(tape))
            name.type = 'button';
        const where = document.createElement('span');
        where.className = 'tape-detail';
        where.textContent = `${tape.folder === '' ? '' : `in ${shownText(tape.folder)}, `}${
            countText(tape.size)} bytes`;
        item.append(name, ' ', where);
    }
    if (tape.problem !== null) {
        const problem = document.createElement('span');
        problem.className = 'tape-problem';
        problem.textContent = shownText(zipProblem(tape.problem).message);
        item.append(problem);
    }
    if (index === picked)
        item.setAttribute('aria-current', 'true');
    return item;
}

// The list draws only the rows in its box and a few either side, as the deck's table does,
// since a zip may hold hundreds of thousands of tapes; the space of the others stands above
// and below them, at the pitch of a row that can be converted, from one top to the next.
function sizeBox() {
    rowsShown = Number(getComputedStyle(list).getPropertyValue('--rows-shown')) || 10;
    const index = Math.max(0, tapes.findIndex(usable));
    const probes = [row(tapes[index], index), row(tapes[index], index)];
    list.append(probes[0], probes[1]);
    rowHeight = probes[1].getBoundingClientRect().top - probes[0].getBoundingClientRect().top;
    for (const probe of probes)
        probe.remove();
    if (tapes.length <= rowsShown || rowHeight <= 0)
        list.style.removeProperty('max-height');
    else
        list.style.maxHeight = `${rowsShown * rowHeight}px`;
    list.style.setProperty('--digits', String(String(tapes.length).length));
}

// Replacing only the rows that changed, so that a row under the pointer or holding the focus
// stays the same element. A list not shown has no box: its one row is drawn.
function drawRows() {
    const count = tapes.length;
    const top = Math.max(0, list.scrollTop);
    const pitch = Math.min(rowHeight, maxListPixels / count);
    const first = pitch > 0 ? Math.max(0, Math.floor(top / pitch) - spareRows) : 0;
    const last = pitch > 0 ? Math.min(count, first + spareRows + rowsShown + spareRows) : count;
    for (const [index, item] of drawn) {
        if (index < first || index >= last) {
            item.remove();
            drawn.delete(index);
        }
    }
    let before = null;
    for (let index = first; index < last; ++index) {
        let item = drawn.get(index);
        if (item === undefined) {
            item = row(tapes[index], index);
            drawn.set(index, item);
            if (before === null)
                list.prepend(item);
            else
                before.after(item);
        }
        before = item;
    }
    list.style.setProperty('--above', `${first * pitch}px`);
    list.style.setProperty('--below', `${(count - last) * pitch}px`);
}

function draw() {
    list.replaceChildren();
    list.scrollTop = 0;
    drawn = new Map();
    if (tapes.length === 0)
        return;
    sizeBox();
    drawRows();
}

let drawPending = false;
let sizePending = false;

// At the next frame, so that a box sized again is not sized in the middle of its own change.
function drawSoon(resized) {
    sizePending ||= resized;
    if (drawPending)
        return;
    drawPending = true;
    requestAnimationFrame(() => {
        drawPending = false;
        if (tapes.length === 0 || section.hidden)
            return;
        if (sizePending)
            sizeBox();
        sizePending = false;
        drawRows();
    });
}

list.addEventListener('scroll', () => drawSoon(false), {passive: true});
new ResizeObserver(() => drawSoon(true)).observe(list);

// Lists the files' tapes, a later choice taking the place of one still being listed; picks
// the first that can be converted. Until then, the list says that it is busy.
export async function listTapes(files) {
    const mine = ++listing;
    list.setAttribute('aria-busy', 'true');
    const found = [];
    for (const file of files) {
        for (const tape of await tapesIn(file))
            found.push(tape);
    }
    if (mine !== listing)
        return;
    tapes = found;
    picked = tapes.findIndex(usable);
    section.hidden = files.length === 0 || (files.length === 1 && !isZip(files[0]));
    draw();
    list.removeAttribute('aria-busy');
}

export const pickedTape = () => (picked < 0 ? null : {...tapes[picked], index: picked});

export function pickTape(index) {
    drawn.get(picked)?.removeAttribute('aria-current');
    picked = index;
    drawn.get(picked)?.setAttribute('aria-current', 'true');
}

// The next tape after the picked one that can be converted, or null.
export function nextTape() {
    const next = tapes.findIndex((tape, index) => index > picked && usable(tape));
    return next < 0 ? null : {...tapes[next], index: next};
}

export const firstProblem = () => tapes.find((tape) => tape.problem !== null)?.problem ?? null;

// A tape found damaged only when read keeps its problem in the list.
export function markProblem(index, problem) {
    if (!tapes[index]?.entry)
        return;
    tapes[index] = {...tapes[index], problem};
    const item = drawn.get(index);
    if (item !== undefined) {
        const marked = row(tapes[index], index);
        item.replaceWith(marked);
        drawn.set(index, marked);
    }
}

// Resolves to the tape's bytes; rejects with a problem, or with the File's own error.
export async function tapeBytes(tape) {
    if (tape.entry === null)
        return tape.file.arrayBuffer();
    return (await entryBytes(tape.file, tape.entry)).buffer;
}

// A click on a tape's name, told as its index.
export function onTapePicked(handler) {
    list.addEventListener('click', (event) => {
        const item = event.target.closest('button.tape-name')?.closest('li');
        if (item)
            handler(Number(item.dataset.index));
    });
}
