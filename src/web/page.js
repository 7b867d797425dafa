// SPDX-License-Identifier: ISC
// The page's side: takes the file and the settings, hands them to a worker that runs the
// program, and shows what it made or what it said.
'use strict';

const form = document.getElementById('conversion');
const file_input = document.getElementById('bix-file');
const level_input = document.getElementById('level');
const invert_input = document.getElementById('invert');
const convert_button = document.getElementById('convert');
const busy = document.getElementById('busy');
const result = document.getElementById('result');
const player = document.getElementById('player');
const download = document.getElementById('download');
const failure = document.getElementById('failure');

let wav_url = null;

// "game.bix" gives "game.wav"; a name without an extension gains one.
function wav_name(bix_name) {
    const dot = bix_name.lastIndexOf('.');
    return (dot > 0 ? bix_name.slice(0, dot) : bix_name) + '.wav';
}

function group_digits(count) {
    return String(count).replace(/\B(?=(\d{3})+$)/g, ',');
}

// Nothing of an earlier conversion may stay on the page once another starts.
function clear_outcome() {
    result.hidden = true;
    failure.hidden = true;
    player.removeAttribute('src');
    player.load();
    document.getElementById('length').textContent = '';
    if (wav_url !== null) {
        URL.revokeObjectURL(wav_url);
        wav_url = null;
    }
}

function set_busy(on) {
    busy.hidden = !on;
    convert_button.disabled = on;
    form.setAttribute('aria-busy', String(on));
}

function show_wav(wav, name) {
    wav_url = URL.createObjectURL(wav);
    player.src = wav_url;
    download.href = wav_url;
    download.download = name;
    download.textContent = 'Download ' + name;
    document.getElementById('size').textContent = group_digits(wav.size) + ' bytes';
    result.hidden = false;
}

// The program's own message and exit status; a failure of the browser has no status.
function show_failure(message, status) {
    document.getElementById('message').textContent = message;
    document.getElementById('status').textContent = status === null ? '' : String(status);
    document.getElementById('status-line').hidden = status === null;
    failure.hidden = false;
}

player.addEventListener('loadedmetadata', () => {
    document.getElementById('length').textContent = player.duration.toFixed(2) + ' s';
});

// The worker loads the program as the page loads, and starts a fresh run of it for each
// conversion. One that failed to load or stopped is replaced for the next conversion.
let worker = null;
let pending = null;

function start_worker() {
    worker = new Worker('worker.js');
    worker.onmessage = (event) => finish(event.data);
    worker.onerror = (event) => {
        event.preventDefault();
        worker.terminate();
        worker = null;
        finish({error: 'The converter stopped: ' + (event.message || 'it could not be loaded')});
    };
}

function finish(outcome) {
    if (pending !== null) {
        pending(outcome);
        pending = null;
    }
}

function run_program(bix, name, wav_file_name) {
    if (worker === null)
        start_worker();
    return new Promise((resolve) => {
        pending = resolve;
        worker.postMessage(
            {
                bix,
                name,
                wav_name: wav_file_name,
                level: level_input.value,
                invert: invert_input.checked
            },
            [bix]);
    });
}

async function convert(file) {
    clear_outcome();
    set_busy(true);
    try {
        const name = wav_name(file.name);
        const outcome = await run_program(await file.arrayBuffer(), file.name, name);
        if (outcome.error !== undefined)
            show_failure(outcome.error, null);
        else if (outcome.status === 0)
            show_wav(outcome.wav, name);
        else
            show_failure(outcome.message, outcome.status);
    } catch (error) {
        show_failure('The file could not be read: ' + error.message, null);
    } finally {
        set_busy(false);
    }
}

form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (file_input.files.length === 1)
        convert(file_input.files[0]);
});
file_input.addEventListener('change', clear_outcome);
start_worker();

// A file dropped anywhere becomes the chosen file, as if picked with the input.
document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
});
document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null)
        document.body.classList.remove('dragging');
});
document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    if (event.dataTransfer.files.length === 0)
        return;
    const chosen = new DataTransfer();
    chosen.items.add(event.dataTransfer.files[0]);
    file_input.files = chosen.files;
    clear_outcome();
    file_input.focus();
});
