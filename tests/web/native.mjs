// SPDX-License-Identifier: ISC
// The Linux program that the page is held to (ZAZ2ADE), run on a BIX file. It runs in a
// folder (the cases' by default), so that its messages name the file as given there: a BIX
// file from elsewhere is named by its whole path. Its
// WAV file is a pipe, as the page's may be, so that a file too long for a WAV file fails at
// once. The same run always gives the same bytes, so each is run once.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';

const program = process.env.ZAZ2ADE;
const runs = new Map();

export function runNative(bix, level = 96, invert = false, folder = process.env.CASES) {
    const key = JSON.stringify([bix, level, invert, folder]);
    if (!runs.has(key)) {
        const args = ['-s', String(level), ...(invert ? ['-i'] : []), bix, '/dev/stdout'];
        const run = spawnSync(
            'bash', ['-c', 'set -o pipefail; "$0" "$@" | cat', program, ...args],
            {cwd: folder, maxBuffer: 1 << 30});
        runs.set(key, {status: run.status, stderr: run.stderr.toString(), wav: run.stdout});
    }
    return runs.get(key);
}

export function nativeWav(bix, level, invert, folder) {
    const native = runNative(bix, level, invert, folder);
    assert.equal(native.status, 0, native.stderr);
    return native.wav;
}
