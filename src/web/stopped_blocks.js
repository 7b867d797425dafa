// SPDX-License-Identifier: ISC
// Where each tape was stopped: the last block that played to its end, and when, kept in the
// browser for the tapes played last. A tape is known by its bytes, so that a renamed copy is
// the same tape. Where the browser keeps nothing, or cannot hash (a page served over plain
// http to another device), nothing is offered.
const storageKey = 'zaz2ade-stopped';
const maxTapesKept = 200;
// A stop kept before the page was written, or later than a day past the clock, was never kept
// by it: the day is dropped with the rest of the stop.
const earliestStop = Date.UTC(2026, 0, 1);
const millisecondsPerDay = 24 * 60 * 60 * 1000;

const validStop = (stop) => Number.isInteger(stop?.block) && stop.block >= 0 &&
    Number.isFinite(stop.at) && stop.at >= earliestStop &&
    stop.at <= Date.now() + millisecondsPerDay;

// {key: {block, at}}: block is the index of the block, at the time in milliseconds.
function read() {
    try {
        const kept = JSON.parse(localStorage.getItem(storageKey));
        if (kept === null || typeof kept !== 'object')
            return {};
        return Object.fromEntries(Object.entries(kept).filter(([, stop]) => validStop(stop)));
    } catch {
        return {};
    }
}

// The SHA-256 of the tape's bytes, in hex, or null where the browser gives none.
export async function tapeKey(bytes) {
    if (!globalThis.crypto?.subtle)
        return null;
    try {
        const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
        return Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('');
    } catch {
        return null;
    }
}

export function stoppedAt(key) {
    return key === null ? null : read()[key] ?? null;
}

// The oldest stops go first, so that the last 200 tapes are kept.
export function keepStopped(key, block) {
    if (key === null)
        return;
    const kept = read();
    delete kept[key];
    kept[key] = {block, at: Date.now()};
    const newest = Object.entries(kept).sort(([, a], [, b]) => a.at - b.at).slice(-maxTapesKept);
    try {
        localStorage.setItem(storageKey, JSON.stringify(Object.fromEntries(newest)));
    } catch {
        // kept for no later visit
    }
}

export function anyStopped() {
    return Object.keys(read()).length > 0;
}

export function forgetStopped() {
    try {
        localStorage.removeItem(storageKey);
    } catch {
        // nothing was kept
    }
}
