// SPDX-License-Identifier: ISC
// The screen stays on while a tape plays, where the person wants it and the browser can. One
// lock is asked for at a time; one granted when it is no longer wanted is let go at once.
const keepScreenOnInput = document.getElementById('keep-screen-on');

let playing = false;
let lock = null;
let asking = false;

const wanted = () => playing && keepScreenOnInput.checked && navigator.wakeLock !== undefined &&
    document.visibilityState === 'visible';

async function follow() {
    if (!wanted()) {
        const held = lock;
        lock = null;
        held?.release().catch(() => {});
        return;
    }
    if (lock !== null || asking)
        return;
    asking = true;
    let granted = null;
    try {
        granted = await navigator.wakeLock.request('screen');
    } catch {
        // refused: the screen goes off as it would
    }
    asking = false;
    if (granted === null)
        return;
    lock = granted;
    // The browser takes it back while the page is hidden.
    granted.addEventListener('release', () => {
        if (lock === granted)
            lock = null;
    });
    follow();
}

// Told whether the tape plays.
export function screenWanted(tapePlays) {
    playing = tapePlays;
    follow();
}

document.addEventListener('visibilitychange', follow);
keepScreenOnInput.addEventListener('change', follow);
