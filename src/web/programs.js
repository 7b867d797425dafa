// SPDX-License-Identifier: ISC
// The worker's programs, each compiled once as the page loads, so that they need no network
// after, and started afresh for each run, since a run ends its process.
'use strict';

function unavailable(detail) {
    return Object.assign(new Error(detail), {name: 'UnavailableError'});
}

// However the loader fails (not fetched, or refused as no script), its function is missing.
function loadProgram(script, factoryName) {
    try {
        importScripts(script);
    } catch {
        // told by the check below
    }
    const factory = self[factoryName];
    const wasm = script.replace(/\.js$/, '.wasm');
    const compiled = typeof factory !== 'function' ?
        Promise.reject(unavailable(`${script} could not be loaded`)) :
        fetch(wasm)
            .catch((error) => {
                throw unavailable(`${wasm} could not be loaded (${error.message})`);
            })
            .then((response) => {
                if (!response.ok)
                    throw unavailable(`${wasm} could not be loaded (HTTP ${response.status})`);
                return response.arrayBuffer();
            })
            .then((bytes) => WebAssembly.compile(bytes));
    compiled.catch(() => {});  // reported by the run that needs it
    // Looked up at each start, so that a test can stand in for the factory.
    return (options) => compiled.then((module) => new Promise((resolve, reject) => {
                                          options.instantiateWasm = (imports, receive) => {
                                              WebAssembly.instantiate(module, imports)
                                                  .then((instance) => receive(instance))
                                                  .catch(reject);
                                              return {};
                                          };
                                          self[factoryName](options).then(resolve, reject);
                                      }));
}

// Out of the in-memory file system's own folders (tmp, dev, home, proc), so that a BIX file
// of such a name is a file like any other.
const folder = '/conversion';

// A name of two characters that starts with "-" would be read as an option.
function asArgument(name) {
    return name.length === 2 && name[0] === '-' ? './' + name : name;
}

// A fresh run of a program with the BIX file in its folder under its own name, so that the
// program's messages name it as the user knows it.
async function startWithFile(start, options, name, bytes) {
    const program = await start(options);
    program.FS.mkdir(folder);
    program.FS.chdir(folder);
    // Both programs only read it: they share its bytes, which are not copied.
    program.FS.writeFile(name, bytes, {canOwn: true});
    return program;
}
