// What the page's tests and its speed measurement share: the system's chromium, headless, and the
// page opened from its file, with every request it makes and every long task on its main thread
// recorded from before its first script.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

// The page that this build tree holds, beside the folder to which the build copies this file.
export const pageFile = process.env.WORDLIST_PAGE ?? fileURLToPath(new URL('../wordlist-demo.html', import.meta.url));
export const pageUrl = pathToFileURL(pageFile).href;

export async function launch() {
  const userDataDir = await mkdtemp(join(tmpdir(), 'wordlist-page-'));
  const browser = await puppeteer.launch({
    executablePath: process.env.WORDLIST_BROWSER ?? '/usr/bin/chromium',
    headless: true,
    userDataDir,
    // Chromium's own calls home, which a closed network refuses, are left out; and it runs as
    // root only without its sandbox.
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
    ],
  });
  return { browser, userDataDir };
}

export async function close({ browser, userDataDir }) {
  await browser.close();
  await rm(userDataDir, { recursive: true, force: true });
}

// The page, opened and showing its first prompt. page.requests lists every URL that it asked
// for, its own file included. A script given runs before the page's own. With motion false, the
// page is opened as for a user who asks for reduced motion.
export async function openPage({ browser }, { width = 1000, height = 800, script, motion = true } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  if (!motion) {
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
  }
  page.requests = [];
  page.on('request', (request) => page.requests.push(request.url()));
  if (script !== undefined) {
    await page.evaluateOnNewDocument(script);
  }
  await page.evaluateOnNewDocument(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        window.longTasks.push(entry.duration);
      }
    }).observe({ type: 'longtask', buffered: true });
  });
  await page.goto(pageUrl);
  await waitForReading(page);
  return page;
}

// Until the program waits for input with nothing left to read, or has ended, and the drawing
// has settled.
export async function waitForReading(page, state = 'reading') {
  await page.waitForFunction(
    (wanted) =>
      document.getElementById('demo').dataset.state === wanted &&
      document.getElementById('list').dataset.settled === 'true',
    { polling: 'raf' },
    state,
  );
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
      entry.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    },
    text,
  );
}

export const logText = (page) => page.$eval('#log', (log) => log.textContent);
