// SPDX-License-Identifier: ISC
// Lets the browser keep the page's files, so that it comes back after a reload with no
// network. Browsers offer this only to a page served over https or from localhost.
if ('serviceWorker' in navigator && location.protocol !== 'file:') {
    navigator.serviceWorker.register('service-worker.js')
        .catch(
            () => {
                // the page works as well without: it only needs its server for each visit
            });
}
