// SPDX-License-Identifier: ISC
// The messages between the page and its worker, the one list both sides import. Every
// message carries the id of the run it belongs to and one of these types:
//   page to worker:  {id, type: convert, bix, name, wavName, level, invert}
//   worker to page:  {id: 0, type: ready, build}  first, to no request: the build that the
//                        worker's script names as its own, which the page's must be
//                    {id, type: converted, wav, listing}      the program ended with 0;
//                        listing.type is one of listingTypes: listing.js says what each holds
//                    {id, type: exited, status, message}      it ended with another status
//                    {id, type: storageFull, status, message, wavBytes}  the browser could
//                        not keep the WAV file; status is the program's, null after 0
//                    {id, type: unavailable | outOfMemory | stopped, detail}  it could not run
//                    each answer to a request also carries spans, the worker's steps
//                        (spans.js)
// and the page's own side answers a run {type: otherBuild} when its worker names another
// build, and {type: unavailable, detail} when the worker's script could not be loaded.
export const requestTypes = Object.freeze({
    convert: 'convert',
});

export const answerTypes = Object.freeze({
    ready: 'ready',
    converted: 'converted',
    exited: 'exited',
    storageFull: 'storage-full',
    unavailable: 'unavailable',
    outOfMemory: 'out-of-memory',
    stopped: 'stopped',
    otherBuild: 'other-build',
});

export const listingTypes = Object.freeze({
    listed: 'listed',
    unlisted: 'unlisted',
});
