// SPDX-License-Identifier: ISC
// The page's one way to the worker that runs the programs: it starts the worker, sends each
// run under the page's id for it, and settles each run with the answer for that id alone. A
// run that the page no longer wants ends with its worker, and a fresh worker takes the next
// run at once, but for a page that a new build has taken over, whose worker then runs it to
// its end. A worker whose files are of another build than the page's (a site half copied, or
// a new build that took over between the two) is ended before it converts anything, and the
// run waiting for it is answered {type: otherBuild}.
import {ownBuild, workerNamed, workersOfNewBuild} from './offline.js';
import {answerTypes, requestTypes} from './protocol.js';
import {measureFrom, measureSpans} from './spans.js';

let worker = null;
let run = null;  // {id, settle, start}
// Where no run waits for the worker, the page's build says what to do of it (offline.js).
function checkBuild(started, build) {
    if (build !== ownBuild) {
        started.terminate();
        if (worker === started)
            worker = null;
        if (run !== null) {
            settle(run.id, {type: answerTypes.otherBuild});
            return;
        }
    }
    workerNamed(build);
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

// Resolves to the answer for the run of this id (protocol.js), or to null once cancelled.
export function convertFile(id, {bix, name, wavName, level, invert}) {
    cancelConversion();
    prepareConverter();
    return new Promise((resolve) => {
        run = {id, settle: resolve, start: performance.now()};
        worker.postMessage(
            {id, type: requestTypes.convert, bix, name, wavName, level, invert}, [bix]);
    });
}

// A page in use keeps its own build to the end (offline.js): once a new build has taken over,
// the worker is not ended but runs the cancelled run to its end, answering no one, and then
// takes the next.
export function cancelConversion() {
    if (run === null)
        return;
    settle(run.id, null);
    if (workersOfNewBuild())
        return;
    worker.terminate();
    worker = null;
    startWorker();
}
