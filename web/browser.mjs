// What the page's tests and its speed measurement share: a browser of the system's, headless, and
// the page opened from its file, with every request it makes and every long task on its main
// thread recorded from before its first script; and the tests' cases, each on a page of its own.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { after, test } from 'node:test';
import puppeteer from 'puppeteer-core';

// The page that this build tree holds, beside the folder to which the build copies this file.
export const pageFile = process.env.WORDLIST_PAGE ?? fileURLToPath(new URL('../wordlist-demo.html', import.meta.url));
export const pageUrl = pathToFileURL(pageFile).href;

// The browser: WORDLIST_BROWSER names its program, Debian's chromium (by default) or
// firefox-esr, which puppeteer drives through the DevTools protocol or through WebDriver BiDi.
// Chromium's own calls home, which a closed network refuses, are left out, and it runs as root
// only without its sandbox; the profile that puppeteer makes for Firefox turns off Firefox's.
const browserPath = process.env.WORDLIST_BROWSER ?? '/usr/bin/chromium';
const browserName = basename(browserPath).startsWith('firefox') ? 'firefox' : 'chrome';
const browserArgs = {
  chrome: [
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
  ],
  firefox: [],
};

async function start(extraPrefsFirefox) {
  const userDataDir = await mkdtemp(join(tmpdir(), 'wordlist-page-'));
  const browser = await puppeteer.launch({
    browser: browserName,
    executablePath: browserPath,
    headless: true,
    userDataDir,
    args: browserArgs[browserName],
    extraPrefsFirefox,
  });
  return { browser, userDataDir };
}

export const launch = () => start();

export async function close(launched) {
  for (const { browser, userDataDir } of [launched, await launched.reduced].filter(Boolean)) {
    await browser.close();
    await rm(userDataDir, { recursive: true, force: true });
  }
}

// The browser that opens a page for a user who asks for reduced motion. Chromium emulates the
// preference page by page; WebDriver BiDi cannot, so Firefox's comes from a second Firefox,
// started when first needed, whose preferences ask for it.
async function browserFor(launched, motion) {
  if (motion || browserName === 'chrome') {
    return launched.browser;
  }
  launched.reduced ??= start({ 'ui.prefersReducedMotion': 1 });
  return (await launched.reduced).browser;
}

// The page, opened and showing its first prompt, or in the state given. page.requests lists
// every URL that it asked for, its own file included. A script given runs before the page's own.
// With motion false, the page is opened as for a user who asks for reduced motion.
export async function openPage(launched, { width = 1000, height = 800, script, motion = true, state = 'reading' } = {}) {
  const page = await (await browserFor(launched, motion)).newPage();
  await page.setViewport({ width, height });
  if (!motion && browserName === 'chrome') {
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
  }
  page.requests = [];
  page.on('request', (request) => page.requests.push(request.url()));
  if (script !== undefined) {
    await page.evaluateOnNewDocument(script);
  }
  // window.longTasks: the length of each task over 50 ms, in ms. Firefox has no long-task
  // observer: there, a timer due every few milliseconds that comes over 50 ms late was held up
  // by a task (or tasks, back to back) of about that length.
  await page.evaluateOnNewDocument(() => {
    window.longTasks = [];
    if (PerformanceObserver.supportedEntryTypes.includes('longtask')) {
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          window.longTasks.push(entry.duration);
        }
      }).observe({ type: 'longtask', buffered: true });
      return;
    }
    let last = performance.now();
    const beat = () => {
      const now = performance.now();
      if (now - last > 50) {
        window.longTasks.push(now - last);
      }
      last = now;
      setTimeout(beat, 0);
    };
    setTimeout(beat, 0);
  });
  await page.goto(pageUrl);
  await waitForReading(page, state);
  return page;
}

// Until the program waits for input with nothing left to read, or has ended, the drawing has
// settled, and a frame has come since: the trace view draws what came at the next frame, and a
// paste's last slices may all run before one, so that the state is already there when asked.
export async function waitForReading(page, state = 'reading') {
  await page.waitForFunction(
    (wanted) =>
      document.getElementById('demo').dataset.state === wanted &&
      document.getElementById('list').dataset.settled === 'true',
    { polling: 'raf' },
    state,
  );
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
}

export async function sendLine(page, text) {
  await page.type('#entry', text);
  await page.keyboard.press('Enter');
  await waitForReading(page);
}

export async function paste(page, text) {
  await page.$eval(
    '#entry',
    (entry, pasted) => {
      const data = new DataTransfer();
      data.setData('text/plain', pasted);
      // Chromium takes the event's data from clipboardData; Firefox, from dataType and data.
      const init = { clipboardData: data, dataType: 'text/plain', data: pasted, bubbles: true, cancelable: true };
      entry.dispatchEvent(new ClipboardEvent('paste', init));
    },
    text,
  );
}

export const logText = (page) => page.$eval('#log', (log) => log.textContent);

// The cases of one test file, in one browser: each opens a page of its own (openPage's options,
// over the file's defaults) and closes it after. Each case takes seconds; the limit is there for
// a page that hangs. WORDLIST_PART=k/n keeps the kth case of every n, so that ctest runs a file
// in parts, each well inside its own limit; a part that keeps none fails. WORDLIST_FAIL_FAST
// skips the cases after a failure, for a mutant's run.
export function cases(defaults = {}) {
  const [part, parts] = (process.env.WORDLIST_PART ?? '1/1').split('/').map(Number);
  let declared = 0;
  let kept = 0;
  let launched; // the browser, started as the first case kept is declared, before any runs
  let failed = false;
  after(async () => {
    if (launched !== undefined) {
      await close(await launched);
    }
    assert.ok(kept > 0, `part ${part} of ${parts} keeps a case of the ${declared}`);
  });
  return (name, run, options = {}) => {
    declared += 1;
    if ((declared - 1) % parts !== part - 1) {
      return;
    }
    kept += 1;
    launched ??= launch();
    test(name, { timeout: 20000 }, async (t) => {
      if (failed && process.env.WORDLIST_FAIL_FAST) {
        t.skip('an earlier case failed');
        return;
      }
      // Failed until it has passed: a case whose page hangs past its limit never comes back.
      failed = true;
      const page = await openPage(await launched, { ...defaults, ...options });
      try {
        await run(page);
        failed = false;
      } finally {
        await page.close();
      }
    });
  };
}
