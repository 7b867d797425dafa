// SPDX-License-Identifier: ISC
// A run that did not give a WAV file, in words: the program's own message and exit status as
// scripts and bug reports quote them, then a sentence for a person. A failure of the browser
// or of the page has no status.
import {answerTypes} from './protocol.js';
import {countText} from './times.js';

// What a person can do about each exit status the page can meet. The others mean that the
// page gave the program arguments it refuses.
const statusAdvice = {
    2: 'The converter could not open the file it was given: choose the file again.',
    3: 'The converter could not make the WAV file: reload the page and try again.',
    4: 'The file holds no blocks, so it is probably not a BIX file, or it is damaged.',
    11: 'The WAV file could not be written, probably for want of room in the browser: close ' +
        'other tabs and try again, or use the command-line program.',
    12: 'The file could not be read: choose it again, and if that fails too, copy it from ' +
        'where it came from once more.',
    13: 'The tape is longer than a WAV file can hold, about 27 hours at 44,100 Hz: the file is ' +
        'probably damaged.',
};
const unexpectedStatusAdvice =
    'The page asked the converter for something it cannot do: please report this, with the ' +
    'message above.';

// The program's own words for a WAV file given as the BIX file, which has an answer of its
// own.
const wavGivenEnding = ' is a WAV file, not a BIX file';
const wavGivenAdvice = 'This is a WAV file already: play it as it is.';

function adviceFor(status, message) {
    if (status === 4 && message.endsWith(wavGivenEnding))
        return wavGivenAdvice;
    return statusAdvice[status] ?? unexpectedStatusAdvice;
}

// 8364 bytes as "9 kB", in the decimal units a browser's storage settings use.
function roughSize(bytes) {
    if (bytes >= 1e9)
        return `${(bytes / 1e9).toFixed(1)} GB`;
    return bytes >= 1e6 ? `${Math.ceil(bytes / 1e6)} MB` : `${Math.ceil(bytes / 1e3)} kB`;
}

// The browser's storage would not take the WAV file whole: nothing of it is offered.
function storageFullAdvice(wavBytes) {
    const wav = wavBytes === null ?
        'the WAV file' :
        `this WAV file of ${countText(wavBytes)} bytes (${roughSize(wavBytes)})`;
    return `The browser's storage is full: it could not keep ${wav}. Make room (close other ` +
        'tabs, or clear the stored data of other sites) and try again, or use the command-line ' +
        'program, which writes the WAV file straight to disk.';
}

// The page and its worker of two builds: a site half copied, or a new build that took over
// between the two.
export const siteUpdating = {
    message: 'The site is being updated, and this page has files of two versions of it, which ' +
        'do not work together.',
    advice: 'Reload the page in a minute; if this stays, whoever keeps the site must copy all ' +
        'of its files there again.',
};

export function unreadable(name) {
    return {
        message: `${name} could not be read.`,
        advice: 'It may have been moved, changed or deleted since it was chosen: choose it again.',
    };
}

export function unreadableWhole(name, bytes) {
    return {
        message: `The browser could not read ${name} whole (${countText(bytes)} bytes, ` +
            `${roughSize(bytes)}).`,
        advice: 'A browser reads a file of up to about 2 GB at once, and some files not at all: ' +
            'convert this one with the command-line program, which reads a BIX file of any size.',
    };
}

// {message, status, advice, said}: said when the message is the program's own.
export function failureOf(answer) {
    switch (answer.type) {
        case answerTypes.exited:
            return {
                message: answer.message,
                status: answer.status,
                advice: adviceFor(answer.status, answer.message),
                said: true,
            };
        case answerTypes.storageFull:
            return {
                message: answer.message || 'The browser could not keep the WAV file.',
                status: answer.status,
                advice: storageFullAdvice(answer.wavBytes),
                said: answer.message !== '',
            };
        case answerTypes.unavailable:
            return {
                message: `The converter could not be loaded: ${answer.detail}.`,
                advice:
                    'The site is missing some of its files, or could not be reached: reload the ' +
                    'page, and if that fails too, whoever keeps the site must copy all of its ' +
                    'files there again.',
            };
        case answerTypes.otherBuild:
            return siteUpdating;
        case answerTypes.outOfMemory:
            return {
                message:
                    `The browser has not enough memory for this conversion (${answer.detail}).`,
                advice: 'Close other tabs and try again, or use the command-line program, which ' +
                    'converts files of any size.',
            };
        default:
            return {
                message: `The converter stopped: ${answer.detail}`,
                advice:
                    'Reload the page and try again; if it happens again, please report it, with ' +
                    'the message above.',
            };
    }
}

const refusedAdvice = 'A zip made this way is meant to harm the device that opens it: the page ' +
    'reads nothing of this entry. The other tapes can still be converted.';
const damagedAdvice = 'Copy the zip from where it came from once more. The other tapes can ' +
    'still be converted.';
const unzipAdvice = 'Unzip it with another program, then choose the BIX file itself. The other ' +
    'tapes can still be converted.';

const zipProblems = {
    notZip: ({name}) =>
        [`${name} could not be read as a zip file.`,
         'It is damaged, or not a zip file: copy it once more from where it came from.'],
    noTape: ({name}) =>
        [`There is no BIX file in ${name}.`, 'Choose the BIX files themselves, or another zip.'],
    climbingName: ({name}) =>
        [`${name} is refused: its name leads out of its folder, with "..".`, refusedAdvice],
    absoluteName: ({name}) => [`${name} is refused: its name is an absolute path.`, refusedAdvice],
    controlName: ({name}) =>
        [`${name} is refused: its name holds a control character, which can cut a name short ` +
             'or hide part of it.',
         refusedAdvice],
    encrypted: ({name}) =>
        [`${name} is encrypted, and the page does not open encrypted zips.`,
         'Unzip it with its password, then choose the BIX file itself.'],
    method: ({name, method}) =>
        [`${name} is packed with a method the page cannot unpack (method ${method}).`, unzipAdvice],
    tooLarge: ({name}) =>
        [`${name} is refused: it unpacks to more than 64 MiB, far more than any tape.`,
         refusedAdvice],
    tooMuchGrowth: ({name}) =>
        [`${name} is refused: it unpacks to more than 100 times its size in the zip.`,
         refusedAdvice],
    badCrc: ({name}) => [`${name} is damaged: its CRC-32 does not match.`, damagedAdvice],
    damaged: ({name}) => [`${name} is damaged: it does not unpack whole.`, damagedAdvice],
    noInflater: ({name}) =>
        [`This browser cannot unpack ${name}: it has no DecompressionStream.`,
         'Use a newer browser, or unzip it with another program, then choose the BIX file ' +
             'itself.'],
};

// A zip, or an entry in one, that gives no tape: {kind, name, ...} from zip_archive.js.
export function zipProblem(problem) {
    if (problem.kind === 'unreadable')
        return unreadable(problem.name);
    const [message, advice] = zipProblems[problem.kind](problem);
    return {message, advice};
}
