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

// {name, folder, size, file, entry, problem}: name is the one the tape is converted under,
// its folder within the zip apart; a zip without tapes is a row of its own, without a name.
let tapes = [];
let picked = -1;
let listing = 0;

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

function draw() {
    list.replaceChildren(...tapes.map(row));
}

// Lists the files' tapes, a later choice taking the place of one still being listed; picks
// the first that can be converted.
export async function listTapes(files) {
    const mine = ++listing;
    const found = [];
    for (const file of files)
        found.push(...await tapesIn(file));
    if (mine !== listing)
        return;
    tapes = found;
    picked = tapes.findIndex(usable);
    section.hidden = files.length === 0 || (files.length === 1 && !isZip(files[0]));
    draw();
}

export const pickedTape = () => (picked < 0 ? null : {...tapes[picked], index: picked});

export function pickTape(index) {
    picked = index;
    draw();
}

// The next tape after the picked one that can be converted, or null.
export function nextTape() {
    const next = tapes.findIndex((tape, index) => index > picked && usable(tape));
    return next < 0 ? null : {...tapes[next], index: next};
}

export const firstProblem = () => tapes.find((tape) => tape.problem !== null)?.problem ?? null;

// A tape found damaged only when read keeps its problem in the list.
export function markProblem(index, problem) {
    if (tapes[index]?.entry)
        tapes[index] = {...tapes[index], problem};
    draw();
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
