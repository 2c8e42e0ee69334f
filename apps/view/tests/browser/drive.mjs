// Opens one quillmarsh-view page in headless chromium and runs a list of steps on it, for the
// view's tests, its benchmark and the guide's screenshots.
//
//   node drive.mjs PAGE.html STEPS.json
//
// STEPS.json is a list of steps: {"eval": "JS expression"} (its value, awaited, is the step's
// result), {"click": [x, y]} (a mouse click at page coordinates), {"click": "#css"},
// {"move": [x, y]} (the mouse pointer moved there), {"fill": ["#css", "text"]},
// {"viewport": [w, h]}, {"screenshot": "FILE.png"}.
// Standard output is one JSON object: the results in step order, every request the page
// made besides loading itself (each one refused), every console error and uncaught
// exception, and the milliseconds from the start of loading to the page being ready.
import { chromium } from "playwright-core";
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import { resolve } from "node:path";

const [pagePath, stepsPath] = process.argv.slice(2);
if (!pagePath || !stepsPath) {
  process.stderr.write("usage: node drive.mjs PAGE.html STEPS.json\n");
  process.exit(2);
}
const steps = JSON.parse(readFileSync(stepsPath, "utf8"));
const pageUrl = pathToFileURL(resolve(pagePath)).href;
const browser = await chromium.launch({
  executablePath: process.env.QUILLMARSH_CHROMIUM || "/usr/bin/chromium",
  headless: true,
  // Root in a container has no user namespace for chromium's sandbox.
  args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
});
const report = { results: [], requests: [], console_errors: [], ready_ms: null };
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 },
                                             serviceWorkers: "block" });
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (url === pageUrl) return route.continue();
    report.requests.push(url);
    return route.abort();
  });
  const page = await context.newPage();
  page.on("request", (request) => {
    const url = request.url();
    if (url !== pageUrl && !report.requests.includes(url)) report.requests.push(url);
  });
  page.on("websocket", (ws) => report.requests.push(ws.url()));
  page.on("console", (message) => {
    if (message.type() === "error") report.console_errors.push(message.text());
  });
  page.on("pageerror", (error) => report.console_errors.push(String(error)));
  const started = Date.now();
  await page.goto(pageUrl, { waitUntil: "load" });
  await page.waitForFunction(() => window.quillmarshView &&
                             (window.quillmarshView.ready || window.quillmarshView.error),
                             null, { timeout: 120000, polling: 20 });
  report.ready_ms = Date.now() - started;
  const error = await page.evaluate(() => window.quillmarshView.error);
  if (error) report.console_errors.push(`page: ${error}`);
  for (const step of steps) {
    if ("eval" in step) {
      report.results.push(await page.evaluate(`(async () => (${step.eval}))()`));
    } else if ("click" in step) {
      if (typeof step.click === "string") await page.click(step.click);
      else await page.mouse.click(step.click[0], step.click[1]);
      report.results.push(null);
    } else if ("move" in step) {
      await page.mouse.move(step.move[0], step.move[1]);
      report.results.push(null);
    } else if ("fill" in step) {
      await page.fill(step.fill[0], step.fill[1]);
      report.results.push(null);
    } else if ("viewport" in step) {
      await page.setViewportSize({ width: step.viewport[0], height: step.viewport[1] });
      report.results.push(null);
    } else if ("screenshot" in step) {
      await page.screenshot({ path: step.screenshot });
      report.results.push(null);
    } else {
      throw new Error(`unknown step ${JSON.stringify(step)}`);
    }
  }
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(report) + "\n");
