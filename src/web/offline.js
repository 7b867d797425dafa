// SPDX-License-Identifier: ISC
// Lets the browser keep the page's files, so that it comes back after a reload with no
// network. Browsers offer this only to a page served over https or from localhost, and not
// where they keep nothing for the site, where some of them report the refusal as an error
// of the page's: none is asked for there.
import {buildId} from './build.js';

function keepsAnything() {
    try {
        return window.localStorage !== null;
    } catch {
        return false;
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
        if (keptBefore && !inUse)
            location.reload();
    };
    navigator.serviceWorker.addEventListener('controllerchange', takeNewBuild);
    // One that took over while this page was still loading, before it listened, may have
    // answered for some of its files: the new build says so in a message, which waits for
    // the page. A page of that very build, as one loaded while it was being kept, is whole.
    navigator.serviceWorker.addEventListener('message', (event) => {
        if (event.data?.type === 'took-over' && event.data.build !== buildId)
            takeNewBuild();
    });
}
