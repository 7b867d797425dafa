// SPDX-License-Identifier: ISC
// A stretch of the tape as a WAV file of its own, for the player: the WAV file's own header
// with its two sizes set for the stretch, a lead-in of the mid level, then a slice of the WAV
// file's samples. The slice is the browser's File or Blob, never a copy, so a stretch of a
// tape of any size costs a few kilobytes.
const wavHeaderBytes = 44;
// The RIFF chunk's size counts what follows its id and its size field.
const riffSizeOffset = 4;
const riffPreambleBytes = 8;
const dataSizeOffset = 40;
const midLevel = 128;
export const sampleRate = 44100;

// At least this much silence before a start, so that a browser's fade-in and a device that
// wakes slowly fall on it, never on a block's first samples.
export const leadInSamples = sampleRate / 4;
const leadIn = new Uint8Array(leadInSamples).fill(midLevel);

// The WAV file's header, which the stretches copy.
export async function wavHeaderOf(wav) {
    return new Uint8Array(await wav.slice(0, wavHeaderBytes).arrayBuffer());
}

// The samples [from, to) of the WAV file behind a lead-in, as a Blob to play.
export function stretchBlob(wav, header, from, to) {
    const dataBytes = leadInSamples + (to - from);
    const stretchHeader = header.slice();
    const sizes = new DataView(stretchHeader.buffer);
    sizes.setUint32(riffSizeOffset, wavHeaderBytes - riffPreambleBytes + dataBytes, true);
    sizes.setUint32(dataSizeOffset, dataBytes, true);
    return new Blob(
        [stretchHeader, leadIn, wav.slice(wavHeaderBytes + from, wavHeaderBytes + to)],
        {type: 'audio/wav'});
}

// The samples a WAV file of this program's holds after its header.
export function samplesIn(wav) {
    return Math.max(0, wav.size - wavHeaderBytes);
}
