// SPDX-License-Identifier: ISC
// Where the worker keeps the WAV file. Preferably a file of the origin's private storage,
// written in place through a synchronous access handle: the program then meets a file it can
// seek in and writes its header last, in one pass, as on the command line, and the page
// plays and downloads the File that the browser keeps on its disk, with no copy. Where the
// browser has no such storage or refuses it, the WAV file is gathered in blobs, written as
// into a pipe.

// The program's errno values, which are WASI's.
const errnoInvalid = 28;
const errnoNoSpace = 51;
const seekCurrent = 1;
const seekEnd = 2;

const storagePrefix = 'zaz2ade-';
const storedName = /^zaz2ade-([0-9a-f-]+)-\d+\.wav$/;
// Not crypto.randomUUID(), which a page served over plain http to a phone on the same network
// does not have: that page is no secure context.
const idBytes = crypto.getRandomValues(new Uint8Array(16));
const workerId = [...idBytes].map((byte) => byte.toString(16).padStart(2, '0')).join('');

// Held for as long as this worker lives, under a name that its files' names carry: a page
// that starts later removes only the files whose lock is free, those of pages that have
// closed.
const lockHeld = navigator.locks ? new Promise((resolve) => {
    navigator.locks
        .request(
            storagePrefix + workerId,
            () => {
                resolve(true);
                return new Promise(() => {});
            })
        .catch(() => resolve(false));
}) :
                                   Promise.resolve(false);

async function removeLeftovers(folder) {
    const held = new Set((await navigator.locks.query()).held.map((lock) => lock.name));
    const gone = [];
    for await (const name of folder.keys()) {
        const match = storedName.exec(name);
        if (match && !held.has(storagePrefix + match[1]))
            gone.push(name);
    }
    await Promise.all(gone.map((name) => folder.removeEntry(name).catch(() => {})));
}

// The origin's private folder, or null where the browser cannot write into it in place.
const privateFolder = (async () => {
    if (!navigator.storage?.getDirectory || !self.FileSystemSyncAccessHandle)
        return null;
    try {
        const folder = await navigator.storage.getDirectory();
        if (await lockHeld)
            await removeLeftovers(folder);
        return folder;
    } catch {
        return null;
    }
})();

// The time spent in the storage's writes, summed: one span from the first, of that length.
function writeClock() {
    let first = null;
    let total = 0;
    return {
        timed(write) {
            const start = performance.now();
            first ??= start;
            try {
                return write();
            } finally {
                total += performance.now() - start;
            }
        },
        measure() {
            if (first !== null)
                performance.measure('writes into storage', {start: first, duration: total});
        },
    };
}

let runCount = 0;
let previousName = null;

// A device over the access handle, which writes at the position the program's stream stands
// at and seeks from the file's own size for SEEK_END. The program's writes, of its stream's
// 256 KiB, are gathered into writes of 4 MiB where they follow each other: Firefox's access
// handle takes more than twice as long over a file in writes of 256 KiB as in writes of 1 MiB,
// and a sixth less again in writes of 4 MiB.
const gatherBytes = 4 * 1024 * 1024;

function registerFileDevice(program, path, access, storage) {
    const gathered = new Uint8Array(gatherBytes);
    let filled = 0;
    let at = 0;
    const put = (bytes, position) => {
        let written = 0;
        try {
            written = storage.clock.timed(() => access.write(bytes, {at: position}));
        } catch (error) {
            storage.refused = error;
        }
        if (written !== bytes.length) {
            storage.refused ??= new Error('the browser wrote less than it was given');
            throw new program.FS.ErrnoError(errnoNoSpace);
        }
    };
    // What a write has refused is not asked again, as when the program's streams are closed
    // at its exit.
    storage.flush = () => {
        const pending = filled;
        filled = 0;
        if (pending > 0 && storage.refused === null)
            put(gathered.subarray(0, pending), at);
    };
    const device = program.FS.makedev(64, 1);
    program.FS.registerDevice(device, {
        write(stream, buffer, offset, length, position) {
            if (filled > 0 && (position !== at + filled || filled + length > gatherBytes))
                storage.flush();
            if (length >= gatherBytes) {
                put(buffer.subarray(offset, offset + length), position);
                return length;
            }
            if (filled === 0)
                at = position;
            gathered.set(buffer.subarray(offset, offset + length), filled);
            filled += length;
            return length;
        },
        close: () => storage.flush(),
        llseek(stream, offset, whence) {
            storage.flush();
            const base = whence === seekCurrent ? stream.position :
                whence === seekEnd              ? access.getSize() :
                                                  0;
            if (base + offset < 0)
                throw new program.FS.ErrnoError(errnoInvalid);
            return base + offset;
        },
    });
    program.FS.mkdev(path, device);
}

// What cannot seek: the program writes its header first, as into a pipe. Gathered into parts
// of a few MiB, each made a Blob once full, so that the worker holds one part's bytes at a time
// and the browser may keep the rest outside the page's heap, on its disk where it can.
const partBytes = 4 * 1024 * 1024;

function registerBlobDevice(program, path, parts, clock) {
    const part = new Uint8Array(partBytes);
    let filled = 0;
    parts.flush = () => {
        if (filled > 0)
            parts.blobs.push(new Blob([part.subarray(0, filled)]));
        filled = 0;
    };
    const device = program.FS.makedev(64, 0);
    program.FS.registerDevice(device, {
        write(stream, buffer, offset, length) {
            clock.timed(() => {
                for (let done = 0; done < length;) {
                    const taken = Math.min(length - done, partBytes - filled);
                    part.set(buffer.subarray(offset + done, offset + done + taken), filled);
                    filled += taken;
                    done += taken;
                    if (filled === partBytes)
                        parts.flush();
                }
            });
            return length;
        },
    });
    program.FS.mkdev(path, device);
}

// A blob too large for the browser's storage is made all the same, and fails only when it
// is read: the player and the download would be left with nothing.
async function readable(blob) {
    try {
        await blob.slice(blob.size - 1).arrayBuffer();
    } catch {
        throw new Error(`the browser could not keep a WAV file of ${blob.size} bytes`);
    }
    return blob;
}

// Opens where the WAV file of one run goes, at path in the program's file system: the private
// storage for a WAV file of a known size, which the program can make, and blobs otherwise,
// where the program counts first and refuses at once what it cannot make. The result's
// finish(succeeded) gives the WAV file as a Blob (a File, from the private storage), or null
// after a failed run, when nothing of it is kept; refused holds the error of the browser's
// storage when that refused to keep it.
export async function openWavStorage(program, path, wavBytes) {
    const folder = wavBytes === null ? null : await privateFolder;
    if (folder !== null) {
        const name = `${storagePrefix}${workerId}-${++runCount}.wav`;
        try {
            const handle = await folder.getFileHandle(name, {create: true});
            const access = await handle.createSyncAccessHandle();
            // Removed once the next is open: removing first would hold up the open. The page
            // has let go of it by then, since it takes the last tape away before it asks for
            // the next run (page.js).
            if (previousName !== null)
                folder.removeEntry(previousName).catch(() => {});
            previousName = name;
            const storage = {refused: null, clock: writeClock()};
            registerFileDevice(program, path, access, storage);
            storage.finish = async (succeeded) => {
                if (succeeded && storage.refused === null) {
                    try {
                        storage.flush();
                    } catch {
                        // refused holds why
                    }
                }
                storage.clock.measure();
                access.close();
                if (succeeded && storage.refused === null)
                    return handle.getFile();
                await folder.removeEntry(name).catch(() => {});
                previousName = null;
                return null;
            };
            return storage;
        } catch {
            // Refused (a private mode, the quota): the blobs below serve instead.
        }
    }
    const storage = {refused: null, clock: writeClock()};
    const parts = {blobs: [], flush: null};
    registerBlobDevice(program, path, parts, storage.clock);
    storage.finish = async (succeeded) => {
        storage.clock.measure();
        if (!succeeded)
            return null;
        parts.flush();
        try {
            return await readable(new Blob(parts.blobs, {type: 'audio/wav'}));
        } catch (error) {
            storage.refused = error;
            return null;
        }
    };
    return storage;
}
