// SPDX-License-Identifier: ISC
// Where each tape was stopped: the last block that played to its end, and when, kept in the
// browser for the tapes played last. A tape is known by its bytes, so that a renamed copy is
// the same tape. Where the browser keeps nothing, or cannot hash (a page served over plain
// http to another device), nothing is offered.
//
// Each tape's stop is kept under a key of its own, written whole at once, so that two tabs
// that keep the stops of two tapes never write over each other's: no browser makes one tab
// wait while another reads and writes its storage.
const keyPrefix = 'zaz2ade-stopped-';
// Where the stops of every tape were kept together before; moved under their own keys once.
const formerKey = 'zaz2ade-stopped';
const maxTapesKept = 200;
// A stop kept before the page was written, or later than a day past the clock, was never kept
// by it: the day is dropped with the rest of the stop.
const earliestStop = Date.UTC(2026, 0, 1);
const millisecondsPerDay = 24 * 60 * 60 * 1000;

const validStop = (stop) => Number.isInteger(stop?.block) && stop.block >= 0 &&
    Number.isFinite(stop.at) && stop.at >= earliestStop &&
    stop.at <= Date.now() + millisecondsPerDay;

// {block, at}: block is the index of the block, at the time in milliseconds; null where what
// is kept does not fit.
function stopIn(text) {
    try {
        const stop = JSON.parse(text);
        return validStop(stop) ? {block: stop.block, at: stop.at} : null;
    } catch {
        return null;
    }
}

// [storage key, stop or null] for each tape whose stop is kept.
function keptStops() {
    const kept = [];
    for (let i = 0; i < localStorage.length; ++i) {
        const key = localStorage.key(i);
        if (key?.startsWith(keyPrefix))
            kept.push([key, stopIn(localStorage.getItem(key))]);
    }
    return kept;
}

function moveFormerStops() {
    try {
        const text = localStorage.getItem(formerKey);
        if (text === null)
            return;
        let former = null;
        try {
            former = JSON.parse(text);
        } catch {
            // nothing to move
        }
        if (former !== null && typeof former === 'object') {
            for (const [key, stop] of Object.entries(former)) {
                if (validStop(stop) && localStorage.getItem(keyPrefix + key) === null)
                    localStorage.setItem(
                        keyPrefix + key, JSON.stringify({block: stop.block, at: stop.at}));
            }
        }
        localStorage.removeItem(formerKey);
    } catch {
        // kept where they were
    }
}
moveFormerStops();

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
    if (key === null)
        return null;
    try {
        return stopIn(localStorage.getItem(keyPrefix + key));
    } catch {
        return null;
    }
}

// The oldest stops go first, so that the last 200 tapes are kept; one that does not fit goes
// before any.
export function keepStopped(key, block) {
    if (key === null)
        return;
    try {
        localStorage.setItem(keyPrefix + key, JSON.stringify({block, at: Date.now()}));
        const kept =
            keptStops().sort(([, a], [, b]) => (a?.at ?? -Infinity) - (b?.at ?? -Infinity));
        for (const [storageKey] of kept.slice(0, Math.max(0, kept.length - maxTapesKept)))
            localStorage.removeItem(storageKey);
    } catch {
        // kept for no later visit
    }
}

export function anyStopped() {
    try {
        return keptStops().some(([, stop]) => stop !== null);
    } catch {
        return false;
    }
}

export function forgetStopped() {
    try {
        for (const [storageKey] of keptStops())
            localStorage.removeItem(storageKey);
    } catch {
        // nothing was kept
    }
}
