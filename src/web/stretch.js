// SPDX-License-Identifier: ISC
// A stretch of the tape as a WAV file of its own, for the player: the WAV file's own header
// with its two sizes set for the stretch, a lead-in of the mid level, a slice of the WAV
// file's samples, then a lead-out of the mid level. The slice is the browser's File or Blob,
// never a copy, so a stretch of a tape of any size costs a few kilobytes.
const wavHeaderBytes = 44;
// The RIFF chunk's size counts what follows its id and its size field.
const riffSizeOffset = 4;
const riffPreambleBytes = 8;
const dataSizeOffset = 40;
const largestSize = 2 ** 32 - 1;
// The most samples a header can count: its RIFF size counts the header's own bytes too.
const largestData = largestSize - (wavHeaderBytes - riffPreambleBytes);
const midLevel = 128;
export const sampleRate = 44100;

// At least this much silence before a start, so that a browser's fade-in and a device that
// wakes slowly fall on it, never on a block's first samples; as much after a stop, so that a
// browser that ends or flushes its output early cuts silence, never a block's end.
export const leadInSamples = sampleRate / 4;
const leadOutSamples = leadInSamples;
const silence = new Uint8Array(leadInSamples).fill(midLevel);

// The most of the tape that a stretch can hold behind its lead-in.
export const longestSlice = largestData - leadInSamples;

// The WAV file's header, which the stretches copy.
export async function wavHeaderOf(wav) {
    return new Uint8Array(await wav.slice(0, wavHeaderBytes).arrayBuffer());
}

// The samples [from, to) of the WAV file between a lead-in and a lead-out, as a Blob to play;
// the lead-out is cut short where the header could not count it whole.
export function stretchBlob(wav, header, from, to) {
    const leadOut = Math.max(0, Math.min(leadOutSamples, longestSlice - (to - from)));
    const dataBytes = leadInSamples + (to - from) + leadOut;
    const stretchHeader = header.slice();
    const sizes = new DataView(stretchHeader.buffer);
    sizes.setUint32(riffSizeOffset, wavHeaderBytes - riffPreambleBytes + dataBytes, true);
    sizes.setUint32(dataSizeOffset, dataBytes, true);
    return new Blob(
        [
            stretchHeader,
            silence,
            wav.slice(wavHeaderBytes + from, wavHeaderBytes + to),
            silence.subarray(0, leadOut),
        ],
        {type: 'audio/wav'});
}

// The samples a WAV file of this program's holds after its header.
export function samplesIn(wav) {
    return Math.max(0, wav.size - wavHeaderBytes);
}
