// SPDX-License-Identifier: ISC
// Runs the program as the command line would, a fresh instance for each conversion, over an
// in-memory file system: the BIX file under its own name, so that the program's messages name
// it as the user knows it.
'use strict';

importScripts('zaz2ade.js');

// Fetched and compiled once, as the page loads, so that conversions need no network after.
const compiled =
    fetch('zaz2ade.wasm')
        .then((response) => {
            if (!response.ok)
                throw new Error(`zaz2ade.wasm could not be loaded (HTTP ${response.status})`);
            return response.arrayBuffer();
        })
        .then((bytes) => WebAssembly.compile(bytes));
compiled.catch(() => {});  // reported by the conversion that needs it

function start_program(options) {
    return new Promise((resolve, reject) => {
        options.instantiateWasm = (imports, receive) => {
            compiled.then((module) => WebAssembly.instantiate(module, imports))
                .then((instance) => receive(instance))
                .catch(reject);
            return {};
        };
        create_zaz2ade(options).then(resolve, reject);
    });
}

const folder = '/conversion';

// A name of two characters that starts with "-" would be read as an option.
function as_argument(name) {
    return name.length === 2 && name[0] === '-' ? './' + name : name;
}

function arguments_for(request, wav_path) {
    const args = ['-s', request.level];
    if (request.invert)
        args.push('-i');
    args.push(as_argument(request.name), as_argument(wav_path));
    return args;
}

// A BIX file named like its WAV file would be converted onto itself: its WAV file goes into
// a folder of its own.
function wav_path_for(program, request) {
    if (request.wav_name !== request.name)
        return request.wav_name;
    program.FS.mkdir('wav');
    return 'wav/' + request.wav_name;
}

function describe(error) {
    const text = String(error && error.message ? error.message : error);
    if (error instanceof RangeError || /memory|allocation/i.test(text))
        return `The browser has not enough memory for this conversion (${text}). ` +
            'The command-line program converts files of any size.';
    return 'The conversion stopped: ' + text;
}

// The WAV file goes to a device that keeps what it is given, in memory the browser may page
// out to disk, and cannot seek: the program then writes it as it would into a pipe, header
// first, and nothing is copied twice however long the file grows.
const fold_bytes = 64 * 1024 * 1024;

function make_wav_device(program, path) {
    const held = {blobs: [], pending: [], pending_bytes: 0};
    const fold = () => {
        held.blobs.push(new Blob(held.pending));
        held.pending = [];
        held.pending_bytes = 0;
    };
    const device = program.FS.makedev(64, 0);
    program.FS.registerDevice(device, {
        write(stream, buffer, offset, length) {
            held.pending.push(buffer.slice(offset, offset + length));
            held.pending_bytes += length;
            if (held.pending_bytes >= fold_bytes)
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
    const program = await start_program({
        print: () => {},
        printErr: (line) => messages.push(line),
    });
    program.FS.mkdir(folder);
    program.FS.chdir(folder);
    program.FS.writeFile(request.name, new Uint8Array(request.bix));
    const wav_path = wav_path_for(program, request);
    const wav = make_wav_device(program, wav_path);
    const status = program.callMain(arguments_for(request, wav_path));
    if (status !== 0)
        return {status, message: messages.join('\n')};
    return {status, wav: await readable(wav())};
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

onmessage = async (event) => {
    try {
        postMessage(await convert(event.data));
    } catch (error) {
        postMessage({error: describe(error)});
    }
};
