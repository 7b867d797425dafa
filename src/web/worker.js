// SPDX-License-Identifier: ISC
// Runs the program as the command line would, a fresh instance for each conversion, over an
// in-memory file system: the BIX file under its own name, so that the program's messages name
// it as the user knows it. Each request carries an id and a type; each answer carries the
// request's id and a type of its own. The first answer, to no request, names the build that
// the worker's files belong to, which the page compares with its own:
//   {id: 0, type: 'ready', build}  build is null when the worker cannot tell
//   {id, type: 'convert', bix, name, wavName, level, invert}
//   {id, type: 'converted', wav, listing}  the program ended with status 0;
//       listing.js says what the listing holds
//   {id, type: 'exited', status, message}   it ended with another status
//   {id, type: 'storage-full', status, message, wavBytes}  the browser could not
//       keep the WAV file; status is the program's, null when it ended with 0
//   {id, type: 'unavailable' | 'out-of-memory' | 'stopped', detail}  it could not run
'use strict';

importScripts('programs.js', 'wav_storage.js');
// Without the listing a conversion still converts, into memory; the page then says that it
// has no blocks to show.
try {
    importScripts('listing.js');
} catch {
    // told with the result
}

const startConverter = loadProgram('zaz2ade.js', 'createZaz2ade');

function argumentsFor(request, wavPath) {
    const args = ['-s', request.level];
    if (request.invert)
        args.push('-i');
    args.push(asArgument(request.name), asArgument(wavPath));
    return args;
}

// A BIX file named like its WAV file would be converted onto itself: its WAV file goes into
// a folder of its own.
function wavPathFor(program, request) {
    if (request.wavName !== request.name)
        return request.wavName;
    program.FS.mkdir('wav');
    return 'wav/' + request.wavName;
}

function describe(error) {
    const detail = String(error && error.message ? error.message : error);
    if (error?.name === 'UnavailableError')
        return {type: 'unavailable', detail};
    if (error instanceof RangeError || /memory|allocation/i.test(detail))
        return {type: 'out-of-memory', detail};
    return {type: 'stopped', detail};
}

// The listing comes first: it tells the WAV file's size, which the private storage needs, and
// the page's deck shows its blocks. A listing that fails hides no conversion.
function listed(request, bix) {
    if (typeof listBlocks !== 'function')
        return {type: 'unlisted', detail: 'listing.js could not be loaded'};
    return listBlocks(request.name, bix);
}

const wavHeaderBytes = 44;

async function convert(request) {
    const bix = new Uint8Array(request.bix);
    const listing = await listed(request, bix);
    const wavBytes = listing.type === 'listed' ? wavHeaderBytes + listing.samples : null;
    const messages = [];
    const program = await startWithFile(
        startConverter, {print: () => {}, printErr: (line) => messages.push(line)}, request.name,
        bix);
    const wavPath = wavPathFor(program, request);
    const storage = await openWavStorage(program, wavPath, wavBytes);
    let status;
    try {
        status = program.callMain(argumentsFor(request, wavPath));
    } catch (error) {
        await storage.finish(false);
        throw error;
    }
    const wav = await storage.finish(status === 0);
    const message = messages.join('\n');
    if (storage.refused !== null)
        return {
            type: 'storage-full',
            status: status === 0 ? null : status,
            message,
            wavBytes,
        };
    if (status !== 0)
        return {type: 'exited', status, message};
    return {type: 'converted', wav, listing};
}

async function answer(request) {
    try {
        return await convert(request);
    } catch (error) {
        return describe(error);
    }
}

// Temporary, while the worker is a classic script: as an ES module it imports buildId from
// build.js, as page.js does, and posts the same message at once.
function announceBuild() {
    return import('./build.js')
        .then((build) => build.buildId, () => null)
        .then((build) => postMessage({id: 0, type: 'ready', build}));
}

// One run at a time, in the order asked, after the build is told: a run waits at every step
// for the browser, and two that interleaved would take each other's place in the private
// storage.
let running = announceBuild();

onmessage = (event) => {
    const {id, type} = event.data;
    if (type !== 'convert')
        return;
    running = running.then(async () => postMessage({id, ...await answer(event.data)}));
};
