// SPDX-License-Identifier: ISC
// The page's build, and its files kept. The browser keeps them, so that the page comes back
// after a reload with no network: browsers offer this only to a page served over https or
// from localhost, and not where they keep nothing for the site, where some of them report the
// refusal as an error of the page's, so none is asked for there. A page and a worker of two
// builds never run together: the worker's script names its build as it starts (worker.js),
// which converter.js checks against this page's.

// The build that the page belongs to, written into this line as the site is built
// (site_cache.cmake): a host halfway through a deploy may serve a page and a worker of two
// builds.
export const ownBuild = '@ZAZ2ADE_BUILD_ID@';

function keepsAnything() {
    try {
        return window.localStorage !== null;
    } catch {
        return false;
    }
}

// Once a new build has taken over, a worker started after comes from its files.
let newBuildInCharge = false;
export const workersOfNewBuild = () => newBuildInCharge;

// Once in a tab, so that a page that stays mixed cannot reload without end; without the
// session's storage, never.
const reloadedKey = 'zaz2ade-reloaded-for-build';

function reloadOnce() {
    try {
        if (sessionStorage.getItem(reloadedKey) !== null)
            return false;
        sessionStorage.setItem(reloadedKey, 'yes');
    } catch {
        return false;
    }
    location.reload();
    return true;
}

let onStillMixed = () => {};

// listener() is told when the page stays of two builds after its one reload.
export function whenStillMixed(listener) {
    onStillMixed = listener;
}

// A worker named its build, with no run waiting for it: one of another build reloads the page,
// which takes the page and the worker from one build again, or where it is still mixed, says
// so. Once of one build, a later mix may reload again.
export function workerNamed(build) {
    if (build !== ownBuild) {
        if (!reloadOnce())
            onStillMixed();
        return;
    }
    try {
        sessionStorage.removeItem(reloadedKey);
    } catch {
        // nothing was kept
    }
}

if ('serviceWorker' in navigator && keepsAnything()) {
    navigator.serviceWorker.register('service-worker.js')
        .catch(
            () => {
                // the page works as well without: it only needs its server for each visit
            });
    // A new build that takes over once it is kept whole shows at once on a page not yet used,
    // which reloads from it. A page in use, where the person has chosen or dropped files,
    // keeps its own build to the end; files that the browser put back from before a reload,
    // as Firefox does, it puts back after this one too.
    const keptBefore = navigator.serviceWorker.controller !== null;
    let inUse = false;
    const use = () => {
        inUse = true;
    };
    document.getElementById('bix-file').addEventListener('change', use);
    document.addEventListener('drop', use);
    const takeNewBuild = () => {
        if (!keptBefore)
            return;
        newBuildInCharge = true;
        if (!inUse)
            location.reload();
    };
    navigator.serviceWorker.addEventListener('controllerchange', takeNewBuild);
    // One that took over while this page was still loading, before it listened, may have
    // answered for some of its files: the new build says so in a message, which waits for
    // the page. A page of that very build, as one loaded while it was being kept, is whole.
    navigator.serviceWorker.addEventListener('message', (event) => {
        if (event.data?.type === 'took-over' && event.data.build !== ownBuild)
            takeNewBuild();
    });
}
