// SPDX-License-Identifier: ISC
// The blocks of a BIX file where the conversion puts them, as the program's own listing,
// zaz2ade-blocks, gives them: the page reads its lines, never the BIX file.
'use strict';

const startLister = loadProgram('zaz2ade-blocks.js', 'createZaz2adeBlocks');

// Its records, one a line: "block" for each block present, "absent" for the declared blocks
// the file does not hold, "wav" for the WAV file's length and size.
function parseListing(lines) {
    const listing = {blocks: [], absent: null, wav: null};
    for (const line of lines) {
        const field = line.split('\t');
        if (field[0] === 'block') {
            listing.blocks.push({
                number: Number(field[1]),
                firstSample: Number(field[2]),
                samples: Number(field[4]),
                bitPeriod: Number(field[6]),
                samplesPerBit: Number(field[7]),
                dataBytes: Number(field[8]),
                cutShort: field[9] === 'cut short',
            });
        } else if (field[0] === 'absent') {
            listing.absent = {blocks: Number(field[1]), gapSamples: Number(field[2])};
        } else if (field[0] === 'wav') {
            listing.wav = {samples: Number(field[1]), bytes: Number(field[3])};
        }
    }
    return listing;
}

// The listing's exit status, and its records when it ended with 0.
async function listBlocks(name, bytes) {
    const lines = [];
    const lister = await startWithFile(
        startLister, {print: (line) => lines.push(line), printErr: () => {}}, name, bytes);
    const status = lister.callMain([asArgument(name)]);
    return {status, listing: status === 0 ? parseListing(lines) : null};
}
