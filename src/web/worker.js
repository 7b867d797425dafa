// SPDX-License-Identifier: ISC
// Runs the program as the command line would, a fresh instance for each conversion, over an
// in-memory file system: the BIX file under its own name, so that the program's messages name
// it as the user knows it. Each request carries an id and a type; each answer carries the
// request's id and a type of its own:
//   {id, type: 'convert', bix, name, wavName, level, invert}
//   {id, type: 'converted', wav, listing} the program ended with status 0; listing.js says
//                                         what the listing holds
//   {id, type: 'exited', status, message} it ended with another status
//   {id, type: 'unavailable' | 'out-of-memory' | 'stopped', detail}  it could not run
'use strict';

// Without the listing a conversion still converts; the page then says that it has no blocks
// to show.
try {
    importScripts('listing.js');
} catch {
    // told with the result
}

function unavailable(detail) {
    return Object.assign(new Error(detail), {name: 'UnavailableError'});
}

// However the loader fails (not fetched, or refused as no script), its function is missing.
let loadFailure = null;
try {
    importScripts('zaz2ade.js');
} catch {
    // told by the check below
}
if (typeof createZaz2ade !== 'function')
    loadFailure = unavailable('zaz2ade.js could not be loaded');

// Fetched and compiled once, as the page loads, so that conversions need no network after.
const compiled = loadFailure !== null ?
    Promise.reject(loadFailure) :
    fetch('zaz2ade.wasm')
        .catch((error) => {
            throw unavailable(`zaz2ade.wasm could not be loaded (${error.message})`);
        })
        .then((response) => {
            if (!response.ok)
                throw unavailable(`zaz2ade.wasm could not be loaded (HTTP ${response.status})`);
            return response.arrayBuffer();
        })
        .then((bytes) => WebAssembly.compile(bytes));
compiled.catch(() => {});  // reported by the conversion that needs it

function startProgram(options) {
    return compiled.then((module) => new Promise((resolve, reject) => {
                             options.instantiateWasm = (imports, receive) => {
                                 WebAssembly.instantiate(module, imports)
                                     .then((instance) => receive(instance))
                                     .catch(reject);
                                 return {};
                             };
                             createZaz2ade(options).then(resolve, reject);
                         }));
}

// Out of the in-memory file system's own folders (tmp, dev, home, proc), so that a BIX file
// of such a name is a file like any other.
const folder = '/conversion';

// A name of two characters that starts with "-" would be read as an option.
function asArgument(name) {
    return name.length === 2 && name[0] === '-' ? './' + name : name;
}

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

// The WAV file goes to a device that keeps what it is given, in memory the browser may page
// out to disk, and cannot seek: the program then writes it as it would into a pipe, header
// first, and nothing is copied twice however long the file grows.
const foldBytes = 64 * 1024 * 1024;

function makeWavDevice(program, path) {
    const held = {blobs: [], pending: [], pendingBytes: 0};
    const fold = () => {
        held.blobs.push(new Blob(held.pending));
        held.pending = [];
        held.pendingBytes = 0;
    };
    const device = program.FS.makedev(64, 0);
    program.FS.registerDevice(device, {
        write(stream, buffer, offset, length) {
            held.pending.push(buffer.slice(offset, offset + length));
            held.pendingBytes += length;
            if (held.pendingBytes >= foldBytes)
                fold();
            return length;
        },
    });
    program.FS.mkdev(path, device);
    return () => {
        fold();
        return new Blob(held.blobs, {type: 'audio/wav'});
    };
}

async function convert(request) {
    const messages = [];
    const program = await startProgram({
        print: () => {},
        printErr: (line) => messages.push(line),
    });
    program.FS.mkdir(folder);
    program.FS.chdir(folder);
    program.FS.writeFile(request.name, new Uint8Array(request.bix));
    const wavPath = wavPathFor(program, request);
    const wav = makeWavDevice(program, wavPath);
    const status = program.callMain(argumentsFor(request, wavPath));
    if (status !== 0)
        return {type: 'exited', status, message: messages.join('\n')};
    return {type: 'converted', wav: await readable(wav())};
}

// A blob too large for the browser's storage is made all the same, and fails only when it is
// read: the audio element and the download would be left with nothing.
async function readable(blob) {
    try {
        await blob.slice(blob.size - 1).arrayBuffer();
    } catch (error) {
        throw new RangeError(`the browser could not keep a WAV file of ${blob.size} bytes`);
    }
    return blob;
}

async function answer(request) {
    try {
        return await convert(request);
    } catch (error) {
        return describe(error);
    }
}

onmessage = async (event) => {
    const {id, type} = event.data;
    if (type !== 'convert')
        return;
    const reply = await answer(event.data);
    // The deck's listing travels with the WAV file it describes.
    if (reply.type === 'converted')
        reply.listing = typeof listBlocks === 'function' ?
            await listBlocks(event.data) :
            {type: 'unlisted', detail: 'listing.js could not be loaded'};
    postMessage({id, ...reply});
};
