// SPDX-License-Identifier: ISC
// A zip file read where it lies, through slices of the File: its entries come from the central
// directory alone, so that listing a zip of any size reads a few kilobytes of it and unpacks
// nothing; one entry is read when it is wanted. Deflate is the browser's own. An entry that
// cannot or must not be read says why, as a problem the page puts in words: {kind, name, ...}.

const eocdSignature = 0x06054b50;
const eocdBytes = 22;
const maxCommentBytes = 0xffff;
const zip64LocatorSignature = 0x07064b50;
const zip64LocatorBytes = 20;
const zip64EocdSignature = 0x06064b50;
const zip64EocdBytes = 56;
const centralSignature = 0x02014b50;
const centralBytes = 46;
const localSignature = 0x04034b50;
const localBytes = 30;
const zip64ExtraId = 0x0001;
const extraHeaderBytes = 4;
const uint64Bytes = 8;
const saturated16 = 0xffff;
const saturated32 = 0xffffffff;
const flagEncrypted = 0x0001;
const flagStrongEncryption = 0x0040;
const methodStored = 0;
const methodDeflated = 8;

// The most an entry may unpack to, and the most it may grow by: no tape comes near either,
// and a zip bomb passes both.
const maxEntryBytes = 64 * 1024 * 1024;
const maxGrowth = 100;
// The compressed data goes to the inflater this much at a time, so that what one piece can
// unpack to (deflate grows data at most about 1,032 times) is all that ever outruns the limit.
const pieceBytes = 4096;
// A central directory larger than this is no tape collection's.
const maxDirectoryBytes = 64 * 1024 * 1024;

class ZipProblem extends Error {
    constructor(problem) {
        super(problem.kind);
        this.problem = problem;
    }
}

// A file that the browser can no longer read is not a damaged zip. Firefox refuses to read a
// file deleted since it was chosen with an AbortError.
const refusedReads = ['NotReadableError', 'NotFoundError', 'AbortError'];

function problemFrom(error, otherwise) {
    if (error instanceof ZipProblem)
        return error.problem;
    if (refusedReads.includes(error?.name))
        return {kind: 'unreadable'};
    return otherwise;
}

const fail = (problem) => {
    throw new ZipProblem(problem);
};

async function bytesAt(file, start, end) {
    if (start < 0 || end > file.size || start > end)
        fail({kind: 'notZip'});
    return new DataView(await file.slice(start, end).arrayBuffer());
}

function uint64(view, at) {
    const value = view.getBigUint64(at, true);
    if (value > BigInt(Number.MAX_SAFE_INTEGER))
        fail({kind: 'notZip'});
    return Number(value);
}

// The end of central directory record is the last of its signature in the file's tail.
async function endRecord(file) {
    const tailStart = Math.max(0, file.size - eocdBytes - maxCommentBytes);
    const tail = await bytesAt(file, tailStart, file.size);
    for (let at = tail.byteLength - eocdBytes; at >= 0; --at) {
        if (tail.getUint32(at, true) === eocdSignature)
            return {
                at: tailStart + at,
                disk: tail.getUint16(at + 4, true),
                count: tail.getUint16(at + 10, true),
                size: tail.getUint32(at + 12, true),
                offset: tail.getUint32(at + 16, true),
            };
    }
    return fail({kind: 'notZip'});
}

// A field at its largest holds its own value where no zip64 locator comes before the end
// record: a zip of exactly 65,535 entries needs none.
async function zip64EndRecord(file, end) {
    if (end.at < zip64LocatorBytes)
        return end;
    const locator = await bytesAt(file, end.at - zip64LocatorBytes, end.at);
    if (locator.getUint32(0, true) !== zip64LocatorSignature)
        return end;
    const at = uint64(locator, 8);
    const record = await bytesAt(file, at, at + zip64EocdBytes);
    if (record.getUint32(0, true) !== zip64EocdSignature)
        fail({kind: 'notZip'});
    return {
        at,
        disk: record.getUint32(16, true),
        count: uint64(record, 32),
        size: uint64(record, 40),
        offset: uint64(record, 48),
    };
}

// The sizes and offset that the 32-bit fields could not hold are in the zip64 extra field,
// in this order, each only where its field is saturated. An extra field that cannot be read
// damages its entry alone, since the record's own lengths still lead to the next. A value
// past 2^53 is past any file, and rounded it decides the same.
function readZip64Extra(view, at, end, entry) {
    while (at + extraHeaderBytes <= end) {
        const id = view.getUint16(at, true);
        const length = view.getUint16(at + 2, true);
        const data = at + extraHeaderBytes;
        if (data + length > end)
            return false;
        if (id === zip64ExtraId) {
            let field = data;
            for (const key of ['size', 'storedSize', 'localOffset']) {
                if (entry[key] !== saturated32)
                    continue;
                if (field + uint64Bytes > data + length)
                    return false;
                entry[key] = Number(view.getBigUint64(field, true));
                field += uint64Bytes;
            }
            return true;
        }
        at = data + length;
    }
    return true;
}

const names = new TextDecoder('utf-8');

function centralEntries(view, count) {
    const entries = [];
    let at = 0;
    for (let index = 0; index < count; ++index) {
        if (at + centralBytes > view.byteLength || view.getUint32(at, true) !== centralSignature)
            fail({kind: 'notZip'});
        const nameLength = view.getUint16(at + 28, true);
        const extraLength = view.getUint16(at + 30, true);
        const commentLength = view.getUint16(at + 32, true);
        const nameStart = at + centralBytes;
        const extraEnd = nameStart + nameLength + extraLength;
        if (extraEnd + commentLength > view.byteLength)
            fail({kind: 'notZip'});
        const entry = {
            name:
                names.decode(new Uint8Array(view.buffer, view.byteOffset + nameStart, nameLength)),
            flags: view.getUint16(at + 8, true),
            method: view.getUint16(at + 10, true),
            crc: view.getUint32(at + 16, true),
            storedSize: view.getUint32(at + 20, true),
            size: view.getUint32(at + 24, true),
            localOffset: view.getUint32(at + 42, true),
        };
        entry.readable = readZip64Extra(view, nameStart + nameLength, extraEnd, entry);
        entries.push(entry);
        at = extraEnd + commentLength;
    }
    return entries;
}

// A name that could lead out of the folder it is unzipped into, were it ever used as a path;
// or one with a C0 control: a NUL cuts the name short for the converter, and the others show
// nothing.
function unsafeName(name) {
    if (/[\u0000-\u001F]/.test(name))
        return 'controlName';
    if (/^([\\/]|[A-Za-z]:)/.test(name))
        return 'absoluteName';
    return name.split(/[\\/]/).includes('..') ? 'climbingName' : null;
}

function problemOf(entry) {
    const {name} = entry;
    const unsafe = unsafeName(name);
    if (unsafe !== null)
        return {kind: unsafe, name};
    if (!entry.readable)
        return {kind: 'damaged', name};
    if ((entry.flags & (flagEncrypted | flagStrongEncryption)) !== 0)
        return {kind: 'encrypted', name};
    if (entry.method !== methodStored && entry.method !== methodDeflated)
        return {kind: 'method', name, method: entry.method};
    if (entry.size > maxEntryBytes)
        return {kind: 'tooLarge', name, limit: maxEntryBytes};
    if (entry.size > maxGrowth * entry.storedSize)
        return {kind: 'tooMuchGrowth', name, growth: maxGrowth};
    if (entry.method === methodStored && entry.size !== entry.storedSize)
        return {kind: 'damaged', name};
    return null;
}

// Resolves to the zip's entries whose names end in the extension, in the archive's order:
// {name, folder, base, size, problem, ...}, problem null where the entry can be read. Rejects
// with a problem of kind notZip.
export async function zipEntries(file, extension) {
    try {
        let end = await endRecord(file);
        if (end.count === saturated16 || end.size === saturated32 || end.offset === saturated32)
            end = await zip64EndRecord(file, end);
        if (end.disk !== 0 || end.size > maxDirectoryBytes || end.offset + end.size > end.at)
            fail({kind: 'notZip'});
        const directory = await bytesAt(file, end.offset, end.offset + end.size);
        return centralEntries(directory, end.count)
            .filter(({name}) => !name.endsWith('/') && name.toLowerCase().endsWith(extension))
            .map((entry) => {
                const slash = entry.name.lastIndexOf('/');
                return {
                    ...entry,
                    folder: entry.name.slice(0, slash + 1),
                    base: entry.name.slice(slash + 1),
                    problem: problemOf(entry),
                };
            });
    } catch (error) {
        throw problemFrom(error, {kind: 'notZip'});
    }
}

const crcTable = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; ++n) {
        let c = n;
        for (let bit = 0; bit < 8; ++bit)
            c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        table[n] = c >>> 0;
    }
    return table;
})();

function crc32(bytes) {
    let crc = 0xffffffff;
    for (let i = 0; i < bytes.length; ++i)
        crc = crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
    return (crc ^ 0xffffffff) >>> 0;
}

async function feed(blob, writer) {
    const source = blob.stream().getReader();
    for (;;) {
        const {done, value} = await source.read();
        if (done)
            break;
        for (let at = 0; at < value.length; at += pieceBytes) {
            await writer.ready;
            writer.write(value.subarray(at, at + pieceBytes)).catch(() => {});
        }
    }
    await writer.close();
}

// Unpacked until it ends or passes the limit, when the inflater is stopped at once. What it
// gives goes straight into a buffer of the declared size; anything past that is only
// counted, to tell a bomb from a damaged entry.
async function inflated(blob, entry) {
    const limit = Math.min(maxEntryBytes, maxGrowth * entry.storedSize);
    let inflater;
    try {
        inflater = new DecompressionStream('deflate-raw');
    } catch {
        return fail({kind: 'noInflater', name: entry.name});
    }
    const reader = inflater.readable.getReader();
    feed(blob, inflater.writable.getWriter()).catch(() => {});
    const bytes = new Uint8Array(entry.size);
    let total = 0;
    for (;;) {
        let read;
        try {
            read = await reader.read();
        } catch {
            return fail({kind: 'damaged', name: entry.name});
        }
        if (read.done)
            break;
        if (total + read.value.length <= bytes.length)
            bytes.set(read.value, total);
        total += read.value.length;
        if (total > limit) {
            reader.cancel().catch(() => {});
            return total > maxEntryBytes ?
                fail({kind: 'tooLarge', name: entry.name, limit: maxEntryBytes}) :
                fail({kind: 'tooMuchGrowth', name: entry.name, growth: maxGrowth});
        }
    }
    return total === bytes.length ? bytes : fail({kind: 'damaged', name: entry.name});
}

// Resolves to the entry's bytes, checked against its size and CRC-32; rejects with the
// entry's problem.
export async function entryBytes(file, entry) {
    try {
        if (entry.problem !== null)
            fail(entry.problem);
        const local = await bytesAt(file, entry.localOffset, entry.localOffset + localBytes);
        if (local.getUint32(0, true) !== localSignature)
            fail({kind: 'damaged', name: entry.name});
        const start =
            entry.localOffset + localBytes + local.getUint16(26, true) + local.getUint16(28, true);
        if (start + entry.storedSize > file.size)
            fail({kind: 'damaged', name: entry.name});
        const stored = file.slice(start, start + entry.storedSize);
        const bytes = entry.method === methodStored ? new Uint8Array(await stored.arrayBuffer()) :
                                                      await inflated(stored, entry);
        if (bytes.length !== entry.size)
            fail({kind: 'damaged', name: entry.name});
        if (crc32(bytes) !== entry.crc)
            fail({kind: 'badCrc', name: entry.name});
        return bytes;
    } catch (error) {
        const problem = problemFrom(error, {kind: 'damaged', name: entry.name});
        throw problem.kind === 'notZip' ? {kind: 'damaged', name: entry.name} : problem;
    }
}
