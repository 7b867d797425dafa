// SPDX-License-Identifier: ISC
// The blocks of the BIX file and where the conversion puts them, from zaz2ade-blocks, run as
// the command line would, a fresh instance for each listing: its records, parsed here, are
// the whole of what the page knows of the file's blocks, their times among them.
//   {type: listed, blocks: [{number, start, startTime, samples, seconds, bitPeriod,
//    samplesPerBit, bytes, cutShort}], absentBlocks, absentGapSamples, absentSeconds,
//    samples, time, bytes}
//   {type: unlisted, status, message} or {type: unlisted, detail}
// with a type of listingTypes (protocol.js).
import {asArgument, asChosen, loadProgram, startWithFile} from './programs.js';
import {listingTypes} from './protocol.js';
import {measureFrom} from './spans.js';

const startLister = loadProgram('zaz2ade-blocks.js');

// Its records, one a line, each led by its kind: "block" for each block present, "absent"
// for the declared blocks the file does not hold, "wav" for the WAV file's length and size.
function parseListing(lines) {
    const listing = {
        type: listingTypes.listed,
        blocks: [],
        absentBlocks: 0,
        absentGapSamples: 0,
        absentSeconds: '0.000',
        samples: 0,
        time: '',
        bytes: 0,
    };
    for (const line of lines) {
        const fields = line.split('\t');
        switch (fields[0]) {
            case 'block':
                listing.blocks.push({
                    number: Number(fields[1]),
                    start: Number(fields[2]),
                    startTime: fields[3],
                    samples: Number(fields[4]),
                    seconds: fields[5],
                    bitPeriod: Number(fields[6]),
                    samplesPerBit: Number(fields[7]),
                    bytes: Number(fields[8]),
                    cutShort: fields[9] === 'cut short',
                });
                break;
            case 'absent':
                listing.absentBlocks = Number(fields[1]);
                listing.absentGapSamples = Number(fields[2]);
                listing.absentSeconds = fields[3];
                break;
            case 'wav':
                listing.samples = Number(fields[1]);
                listing.time = fields[2];
                listing.bytes = Number(fields[3]);
                break;
        }
    }
    return listing;
}

// The BIX file goes in under the name the conversion gives it, so that a failure's message
// names it as the conversion's would.
export async function listBlocks(name, bytes) {
    try {
        const lines = [];
        const messages = [];
        const lister = await startWithFile(
            startLister, {
                print: (line) => lines.push(line),
                printErr: (line) => messages.push(line),
            },
            name, bytes);
        const start = performance.now();
        const status = lister.callMain([asArgument(name)]);
        measureFrom('listing', start);
        if (status !== 0)
            return {
                type: listingTypes.unlisted,
                status,
                message: asChosen(messages.join('\n'), name)
            };
        return parseListing(lines);
    } catch (error) {
        return {type: listingTypes.unlisted, detail: String(error?.message ?? error)};
    }
}
