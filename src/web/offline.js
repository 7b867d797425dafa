// SPDX-License-Identifier: ISC
// Lets the browser keep the page's files, so that it comes back after a reload with no
// network. Browsers offer this only to a page served over https or from localhost.
if ('serviceWorker' in navigator) {
    navigator.serviceWorker.register('service-worker.js')
        .catch(
            () => {
                // the page works as well without: it only needs its server for each visit
            });
    // A new build that takes over once it is kept whole shows at once on a page not yet used,
    // which reloads from it. A page in use keeps its own build to the end.
    const keptBefore = navigator.serviceWorker.controller !== null;
    navigator.serviceWorker.addEventListener('controllerchange', () => {
        if (keptBefore && document.getElementById('bix-file').files.length === 0)
            location.reload();
    });
}
