// SPDX-License-Identifier: ISC
// The steps of a run on the browser's performance timeline, where a profiler shows them and
// a benchmark reads them: the page's own, and the worker's, which come with its answer, as
// the page's timeline does not hold the worker's.
export function measureFrom(name, start) {
    performance.measure(name, {start, end: performance.now()});
}

// The worker's spans since the last answer, in milliseconds since the epoch.
export function takeSpans() {
    const spans = performance.getEntriesByType('measure').map(
        ({name, startTime, duration}) =>
            ({name, start: performance.timeOrigin + startTime, duration}));
    performance.clearMeasures();
    return spans;
}

export function measureSpans(spans = []) {
    for (const {name, start, duration} of spans)
        performance.measure(name, {start: start - performance.timeOrigin, duration});
}
