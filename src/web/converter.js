// SPDX-License-Identifier: ISC
// The page's one way to the worker that runs the programs: it starts the worker, gives each
// run its id, and settles each run with the answer for that id alone. A run that the page no
// longer wants ends with its worker, and a fresh worker takes the next run at once. A worker
// whose files are of another build than the page's (a site half copied, or a new build that
// took over between the two) is ended before it converts anything.
import {buildId} from './build.js';
import {answerTypes, requestTypes} from './protocol.js';
import {measureFrom, measureSpans} from './spans.js';

let worker = null;
let run = null;  // {id, settle, start}
let lastRunId = 0;
let onBuildChecked = () => {};

// listener({mixed, waiting}) is told of each worker's build once it has named it: mixed when
// it is another than the page's, and waiting when a run was waiting for that worker, which is
// then settled with null.
export function whenBuildChecked(listener) {
    onBuildChecked = listener;
}

function checkBuild(started, build) {
    const mixed = build !== buildId;
    const waiting = mixed && run !== null;
    if (mixed) {
        started.terminate();
        if (worker === started)
            worker = null;
        if (waiting)
            settle(run.id, null);
    }
    onBuildChecked({mixed, waiting});
}

function settle(id, answer) {
    if (run === null || id !== run.id)
        return;
    const {settle: done, start} = run;
    run = null;
    if (answer !== null) {
        measureSpans(answer.spans);
        measureFrom('to the worker and back', start);
    }
    done(answer);
}

function startWorker() {
    const started = new Worker('worker.js', {type: 'module'});
    worker = started;
    worker.onmessage = (event) => {
        if (event.data.type === answerTypes.ready)
            checkBuild(started, event.data.build);
        else
            settle(event.data.id, event.data);
    };
    worker.onerror = (event) => {
        event.preventDefault();
        worker.terminate();
        worker = null;
        // A script that could not be fetched gives an error without a message.
        const answer = event.message ?
            {type: answerTypes.stopped, detail: event.message} :
            {type: answerTypes.unavailable, detail: 'worker.js could not be loaded'};
        if (run !== null)
            settle(run.id, answer);
    };
}

// The worker loads the programs as the page loads, so that the first run need not wait.
export function prepareConverter() {
    if (worker === null)
        startWorker();
}

// Resolves to the worker's answer (protocol.js), or to null once cancelled or ended for being
// of another build.
export function convertFile({bix, name, wavName, level, invert}) {
    cancelConversion();
    prepareConverter();
    const id = ++lastRunId;
    return new Promise((resolve) => {
        run = {id, settle: resolve, start: performance.now()};
        worker.postMessage(
            {id, type: requestTypes.convert, bix, name, wavName, level, invert}, [bix]);
    });
}

export function cancelConversion() {
    if (run === null)
        return;
    worker.terminate();
    worker = null;
    settle(run.id, null);
    startWorker();
}
