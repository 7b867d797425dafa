// SPDX-License-Identifier: ISC
import {measureFrom} from './spans.js';

// The worker's programs, each compiled once as the worker starts, so that they need no
// network after, and started afresh for each run, since a run ends its process.
function unavailable(detail) {
    return Object.assign(new Error(detail), {name: 'UnavailableError'});
}

async function compiledProgram(script) {
    const start = performance.now();
    let factory;
    try {
        factory = (await import(`./${script}`)).default;
    } catch {
        // told by the check below, however the loader failed: not fetched, or no module
    }
    if (typeof factory !== 'function')
        throw unavailable(`${script} could not be loaded`);
    const wasm = script.replace(/\.js$/, '.wasm');
    let response;
    try {
        response = await fetch(wasm);
    } catch (error) {
        throw unavailable(`${wasm} could not be loaded (${error.message})`);
    }
    if (!response.ok)
        throw unavailable(`${wasm} could not be loaded (HTTP ${response.status})`);
    const module = await WebAssembly.compile(await response.arrayBuffer());
    measureFrom(`${script} fetched and compiled`, start);
    return {factory, module};
}

// Gives a function that starts a fresh run of the program, from its one compiled module.
export function loadProgram(script) {
    const compiled = compiledProgram(script);
    compiled.catch(() => {});  // reported by the run that needs it
    return async (options) => {
        const {factory, module} = await compiled;
        const start = performance.now();
        const program = await new Promise((resolve, reject) => {
            options.instantiateWasm = (imports, receive) => {
                WebAssembly.instantiate(module, imports).then(receive).catch(reject);
                return {};
            };
            factory(options).then(resolve, reject);
        });
        measureFrom(`${script} instantiated`, start);
        return program;
    };
}

// Out of the in-memory file system's own folders (tmp, dev, home, proc), so that a BIX file
// of such a name is a file like any other.
const folder = '/conversion';

// A name of two characters that starts with "-" would be read as an option.
export function asArgument(name) {
    return name.length === 2 && name[0] === '-' ? './' + name : name;
}

// The program's messages name the file as it was given, "./-V": the person chose "-V".
export function asChosen(message, name) {
    const argument = asArgument(name);
    return argument === name ? message : message.split(argument).join(name);
}

// A fresh run of a program with the BIX file in its folder under its own name, so that the
// program's messages name it as the user knows it.
export async function startWithFile(start, options, name, bytes) {
    const program = await start(options);
    program.FS.mkdir(folder);
    program.FS.chdir(folder);
    // Both programs only read it: they share its bytes, which are not copied.
    program.FS.writeFile(name, bytes, {canOwn: true});
    return program;
}
