// SPDX-License-Identifier: ISC
// node:test's test, with a time limit of its own for each test (WEB_TEST_TIMEOUT, in
// milliseconds), so that a page that never gets somewhere fails that test alone instead of
// hanging the run. The runner's own --test-timeout would limit each whole file as well.
import {test as nodeTest} from 'node:test';

export {after, before, beforeEach, describe} from 'node:test';

const limit = Number(process.env.WEB_TEST_TIMEOUT ?? 180000);

export function test(name, options, fn) {
    if (typeof options === 'function')
        return nodeTest(name, {timeout: limit}, options);
    return nodeTest(name, {timeout: limit, ...options}, fn);
}
