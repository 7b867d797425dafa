// SPDX-License-Identifier: ISC
// The README's picture of the page: the demo converted, at a phone's width.
//   node tests/web/screenshot.mjs SITE BIX OUT.png
import {close_browser, convert, launch_browser, open_page} from './browser.mjs';
import {serve} from './static_server.mjs';

const [site, bix, out] = process.argv.slice(2);
const server = await serve(site);
const browser = await launch_browser();
try {
    const page = await open_page(browser, server.url, {width: 412, height: 600});
    await convert(page, bix, 96, false);
    await page.waitForFunction(() => document.getElementById('length').textContent !== '');
    await page.screenshot({path: out, fullPage: true});
    console.log(`Wrote ${out}`);
} finally {
    await close_browser(browser);
    server.server.close();
}
