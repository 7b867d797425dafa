// SPDX-License-Identifier: ISC
// Listening to the page: a private PulseAudio daemon whose only sink is a null sink in the
// WAV file's own format, the browser playing into it, and parec recording its monitor, so that
// a test hears the samples a machine at the tape socket would get.
import {execFileSync, spawn} from 'node:child_process';
import {mkdtempSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {setTimeout as sleep} from 'node:timers/promises';

import {launchBrowser} from './browser.mjs';

export const sampleRate = 44100;
export const midLevel = 128;
const sinkName = 'zaz2ade';
const sampleSpec = ['--format=u8', `--rate=${sampleRate}`, '--channels=1'];
const startTimeout = 10000;  // milliseconds
const answerTimeout = 2000;
const longestRecording = 60000;
const cookieBytes = 256;

function onPath(name) {
    try {
        execFileSync('sh', ['-c', `command -v ${name}`], {stdio: 'ignore'});
        return true;
    } catch {
        return false;
    }
}

// Why the page cannot be listened to here, or null when it can: a reason for skipping.
export function cannotListen() {
    const missing = ['pulseaudio', 'pactl', 'parec'].filter((name) => !onPath(name));
    return missing.length === 0 ? null :
                                  `${missing.join(', ')} missing: apt-get install pulseaudio ` +
            'pulseaudio-utils to listen to the page';
}

// The daemon runs under a shell that waits for its standard input to close, which the
// test's process does on stop() and the system does when that process dies in any way; then
// it stops the daemon and takes its folder away. A signal to the shell does the same.
const watchedDaemon = `folder=$1
shift
"$@" &
daemon=$!
trap 'kill $daemon 2>/dev/null; wait $daemon; rm -rf "$folder"' EXIT
trap 'exit 1' HUP INT TERM
read -r _`;

const daemonArgs = (folder) =>
    ['-n', '-F', join(folder, 'default.pa'), '--daemonize=no', '--exit-idle-time=-1',
     '--disallow-exit', '--disallow-module-loading', '--use-pid-file=no', '--system=no',
     '--realtime=no', '--high-priority=no', '--log-target=stderr'];

// A daemon of its own, in a folder of its own, with no modules but its socket and the sink:
// it needs no system-wide instance, no D-Bus and no sound card, and runs as root or not.
export async function startSoundServer() {
    const folder = mkdtempSync(join(tmpdir(), 'zaz2ade-pulse-'));
    const socket = join(folder, 'native');
    writeFileSync(
        join(folder, 'default.pa'),
        `load-module module-native-protocol-unix socket=${socket} auth-anonymous=1\n` +
            `load-module module-null-sink sink_name=${sinkName} format=u8 rate=${
                sampleRate} channels=1\n` +
            `set-default-sink ${sinkName}\n`);
    writeFileSync(join(folder, 'client.conf'), 'autospawn = no\n');
    // Any cookie is let in; one that exists keeps each client from saying it has none.
    writeFileSync(join(folder, 'cookie'), Buffer.alloc(cookieBytes));
    const env = {
        PULSE_SERVER: `unix:${socket}`,
        PULSE_RUNTIME_PATH: folder,
        PULSE_STATE_PATH: folder,
        PULSE_CLIENTCONFIG: join(folder, 'client.conf'),
        PULSE_COOKIE: join(folder, 'cookie'),
        PULSE_SINK: sinkName,
    };
    const daemonEnv = {
        ...process.env,
        ...env,
        HOME: folder,
        XDG_RUNTIME_DIR: folder,
        XDG_CONFIG_HOME: folder,
        DBUS_SESSION_BUS_ADDRESS: 'disabled:',
    };
    const daemon = spawn(
        'sh', ['-c', watchedDaemon, 'sh', folder, 'pulseaudio', ...daemonArgs(folder)],
        {env: daemonEnv, cwd: folder, stdio: ['pipe', 'ignore', 'pipe']});
    let log = '';
    daemon.stderr.setEncoding('utf8').on('data', (text) => {
        log += text;
    });
    const exited = new Promise((resolve) => daemon.once('close', resolve));
    const stopAtExit = () => daemon.kill();
    process.once('exit', stopAtExit);
    const server = {
        env,
        sink: sinkName,
        monitor: `${sinkName}.monitor`,
        stop: async () => {
            process.off('exit', stopAtExit);
            daemon.stdin.end();
            await exited;
        },
    };
    const deadline = Date.now() + startTimeout;
    let ended = false;
    exited.then(() => {
        ended = true;
    });
    while (!ended) {
        try {
            const info = execFileSync('pactl', ['info'], {
                env: {...process.env, ...env, LC_ALL: 'C'},
                encoding: 'utf8',
                stdio: ['ignore', 'pipe', 'ignore'],
                timeout: answerTimeout,
            });
            if (info.includes(`\nDefault Sink: ${sinkName}\n`))
                return server;
        } catch {
            // not answering yet
        }
        if (Date.now() > deadline)
            break;
        await sleep(50);
    }
    await server.stop();
    throw new Error(`PulseAudio did not start within ${startTimeout / 1000} s:\n${log}`);
}

// A browser whose sound goes to the server's sink, unmuted.
export function launchListeningBrowser(server) {
    return launchBrowser({sound: server, autoplay: true});
}

// Records the sink's monitor, in the sink's format, into memory, until stop() resolves to
// the samples, or the longest recording is reached. The latency asked for keeps the monitor's
// samples close to the moment they were played, so that a recording started just before
// an action holds its start.
export function record(server) {
    const parec = spawn(
        'parec', [`--device=${server.monitor}`, ...sampleSpec, '--raw', '--latency-msec=10'],
        {env: {...process.env, ...server.env}, stdio: ['ignore', 'pipe', 'pipe']});
    const chunks = [];
    let log = '';
    parec.stdout.on('data', (chunk) => chunks.push(chunk));
    parec.stderr.setEncoding('utf8').on('data', (text) => {
        log += text;
    });
    const limit = setTimeout(() => parec.kill(), longestRecording);
    const closed = new Promise((resolve) => parec.once('close', resolve));
    const stopOnExit = () => parec.kill();
    process.once('exit', stopOnExit);
    return {
        // The samples so far, while it records.
        samples: () => Buffer.concat(chunks),
        stop: async () => {
            clearTimeout(limit);
            parec.kill();
            const status = await closed;
            process.off('exit', stopOnExit);
            const samples = Buffer.concat(chunks);
            if (samples.length === 0)
                throw new Error(`parec recorded nothing (${status}): ${log}`);
            return samples;
        },
    };
}

// Resolves once the recorder has samples, so that what follows is recorded from its start.
export async function recordingStarted(recorder) {
    const deadline = Date.now() + startTimeout;
    while (recorder.samples().length === 0 && Date.now() < deadline)
        await sleep(10);
}

// Records for a while after an action, which starts once the recording has samples.
export async function recordAround(server, action, milliseconds) {
    const recorder = record(server);
    try {
        await recordingStarted(recorder);
        await action();
        await sleep(milliseconds);
    } catch (error) {
        await recorder.stop().catch(() => {});
        throw error;
    }
    return recorder.stop();
}

// Whether a written sample is heard as it should be. The browser turns the samples into
// floating point and the daemon turns them back, each with its own scale, so a sample far
// from the mid level may come out one step nearer to it (below 64 in every engine, above 192
// too in WebKitGTK); nothing else changes.
export function heardAs(written, heard) {
    return heard === written || (written < midLevel && heard === written + 1) ||
        (written > midLevel && heard === written - 1);
}

// Whether a heard sample is the written one faded in, at the index of a fade of the given
// length: on the same side of the mid level, no further from it than the sample is heard
// whole, and no nearer than a straight fade would put it, rounding aside. A sound that
// starts late is heard as the mid level where it should be fading in, and is not faded in.
export function fadedIn(written, heard, index, length) {
    const full = written < midLevel ? written + 1 : written;
    const least = Math.floor((Math.abs(full - midLevel) * index) / length) - 1;
    return Math.min(midLevel, full) <= heard && heard <= Math.max(midLevel, full) &&
        Math.abs(heard - midLevel) >= least;
}

// Where in the recording, at or after from, the samples are heard one for one; -1 where
// they are not.
export function findSamples(recording, samples, from = 0) {
    const last = recording.length - samples.length;
    for (let offset = Math.max(0, from); offset <= last; ++offset) {
        let i = 0;
        while (i < samples.length && heardAs(samples[i], recording[offset + i]))
            ++i;
        if (i === samples.length)
            return offset;
    }
    return -1;
}

// Waits, within the timeout, for a recorder to hear the samples; resolves to their offset.
export async function waitForSamples(recorder, samples, timeout = 5000) {
    const deadline = Date.now() + timeout;
    let from = 0;
    for (;;) {
        const recording = recorder.samples();
        const offset = findSamples(recording, samples, from);
        if (offset >= 0)
            return offset;
        from = Math.max(0, recording.length - samples.length + 1);
        if (Date.now() > deadline)
            throw new Error(`the samples were not heard within ${timeout / 1000} s`);
        await sleep(10);
    }
}

// The recording as runs of one value each: [value, first sample, samples], for a message
// that shows what was heard.
export function runs(recording, from = 0, to = recording.length) {
    const found = [];
    const end = Math.min(to, recording.length);
    for (let i = Math.max(0, from); i < end;) {
        let j = i + 1;
        while (j < end && recording[j] === recording[i])
            ++j;
        found.push([recording[i], i, j - i]);
        i = j;
    }
    return found;
}

// How many samples of the mid level end just before offset, and begin at it.
export function midLevelBefore(recording, offset) {
    let i = offset;
    while (i > 0 && recording[i - 1] === midLevel)
        --i;
    return offset - i;
}

export function midLevelFrom(recording, offset) {
    let i = offset;
    while (i < recording.length && recording[i] === midLevel)
        ++i;
    return i - offset;
}
