// SPDX-License-Identifier: ISC
// Runs the program as the command line would, a fresh instance for each conversion, over an
// in-memory file system: the BIX file under its own name, so that the program's messages name
// it as the user knows it. protocol.js gives the messages. A run that the page no longer
// wants ends with this worker: the page ends the worker and starts another.
import {asArgument, asChosen, loadProgram, startWithFile} from './programs.js';
import {answerTypes, listingTypes, requestTypes} from './protocol.js';
import {measureFrom, takeSpans} from './spans.js';
import {openWavStorage} from './wav_storage.js';

const startConverter = loadProgram('zaz2ade.js');
// Without the listing a conversion still converts; the page then says that it has no blocks
// to show.
const lister = import('./listing.js').catch(() => null);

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
        return {type: answerTypes.unavailable, detail};
    if (error instanceof RangeError || /memory|allocation/i.test(detail))
        return {type: answerTypes.outOfMemory, detail};
    return {type: answerTypes.stopped, detail};
}

// The listing comes first: it tells the WAV file's size, which the private storage needs, and
// the page's deck shows its blocks. A listing that fails hides no conversion.
async function listed(request, bix) {
    const module = await lister;
    if (module === null)
        return {type: listingTypes.unlisted, detail: 'listing.js could not be loaded'};
    return module.listBlocks(request.name, bix);
}

async function convert(request) {
    const bix = new Uint8Array(request.bix);
    const listing = await listed(request, bix);
    const wavBytes = listing.type === listingTypes.listed ? listing.bytes : null;
    const messages = [];
    const program = await startWithFile(
        startConverter, {print: () => {}, printErr: (line) => messages.push(line)}, request.name,
        bix);
    const wavPath = wavPathFor(program, request);
    const opening = performance.now();
    const storage = await openWavStorage(program, wavPath, wavBytes);
    measureFrom('storage opened', opening);
    let status;
    const start = performance.now();
    try {
        status = program.callMain(argumentsFor(request, wavPath));
    } catch (error) {
        await storage.finish(false);
        throw error;
    }
    measureFrom('conversion', start);
    const finishing = performance.now();
    const wav = await storage.finish(status === 0);
    measureFrom('WAV file made', finishing);
    const message = asChosen(messages.join('\n'), request.name);
    if (storage.refused !== null)
        return {
            type: answerTypes.storageFull,
            status: status === 0 ? null : status,
            message,
            wavBytes,
        };
    if (status !== 0)
        return {type: answerTypes.exited, status, message};
    return {type: answerTypes.converted, wav, listing};
}

async function answer(request) {
    try {
        return await convert(request);
    } catch (error) {
        return describe(error);
    }
}

// The build that this file belongs to, written into it as the site is built: a host halfway
// through a deploy may serve a page and a worker of two builds, which the page then tells.
export const ownBuild = '@ZAZ2ADE_BUILD_ID@';

// Before anything else, so that a page of another build ends this worker before it converts.
self.postMessage({id: 0, type: answerTypes.ready, build: ownBuild});

// One run at a time, in the order asked: a run waits at every step for the browser, and two
// that interleaved would take each other's place in the private storage.
let running = Promise.resolve();

self.onmessage = (event) => {
    const {id, type} = event.data;
    if (type !== requestTypes.convert)
        return;
    running = running.then(async () => {
        const start = performance.now();
        const answered = await answer(event.data);
        measureFrom('run in the worker', start);
        self.postMessage({id, ...answered, spans: takeSpans()});
    });
};
