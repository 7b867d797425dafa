// SPDX-License-Identifier: ISC
// The page's one classic script: a browser runs no module of a page opened from disk, so this
// one says what to do instead, and disables the form, which could do nothing.
'use strict';

if (location.protocol === 'file:') {
    document.getElementById('settings').disabled = true;
    const notice = document.getElementById('served-only');
    notice.textContent = 'This page must be served by a web server: a browser does not run its ' +
        'converter from a page opened from disk. Serve the folder that holds it, with ' +
        'python3 -m http.server 8000 --bind 127.0.0.1 in that folder for one, and open ' +
        'http://127.0.0.1:8000/, or copy the folder to any static web host.';
    notice.hidden = false;
}
