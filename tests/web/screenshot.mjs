// SPDX-License-Identifier: ISC
// The README's picture of the page: the demo converted, at a phone's width, the tape wound
// on into its fourth block.
//   node tests/web/screenshot.mjs SITE BIX OUT.png
import {closeBrowser, convert, launchBrowser, openPage} from './browser.mjs';
import {serve} from './static_server.mjs';

const [site, bix, out] = process.argv.slice(2);
const server = await serve(site);
const browser = await launchBrowser();
try {
    const page = await openPage(browser, server.url, {width: 412, height: 600});
    await convert(page, bix, 96, false);
    await page.waitForFunction(
        () => document.getElementById('length').textContent !== '' &&
            document.querySelector('#block-rows tr[data-index]') !== null);
    // The player holds the tape behind a quarter of a second's lead-in.
    await page.evaluate(() => new Promise((resolve) => {
                            const player = document.getElementById('player');
                            player.addEventListener('seeked', resolve, {once: true});
                            player.currentTime = 0.25 + 1.5;
                        }));
    await page.screenshot(out);
    console.log(`Wrote ${out}`);
} finally {
    await closeBrowser(browser);
    server.server.close();
}
