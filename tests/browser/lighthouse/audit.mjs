// Lighthouse's accessibility audit of each page given, in one headless Chromium.
//
// Usage: node audit.mjs <chromium> <origin> <logged-in user> <path>...
// A path written "+/account" is audited with the browser logged in as the user (the pages'
// own script keeps the log-in in the origin's storage, which the audit then leaves alone).
// Prints one JSON object: {"<path>": {"score": 0..1, "failing": [{"id", "title"}]}}.
import lighthouse from "lighthouse";
import * as chromeLauncher from "chrome-launcher";
import puppeteer from "puppeteer-core";

const [chromePath, origin, user, ...paths] = process.argv.slice(2);
const chrome = await chromeLauncher.launch({
  chromePath,
  chromeFlags: ["--headless=new", "--no-sandbox", "--disable-gpu"],
});
const browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${chrome.port}` });
const results = {};
try {
  for (const written of paths) {
    const loggedIn = written.startsWith("+");
    const path = loggedIn ? written.slice(1) : written;
    const page = await browser.newPage();
    await page.goto(origin + "/account");
    await page.evaluate((name, keep) => {
      window.localStorage.clear();
      document.cookie = "loggedin=; Max-Age=0; Path=/";
      if (keep) window.Quillon.saveLogin(name);
    }, user, loggedIn);
    const run = await lighthouse(
      origin + path,
      { onlyCategories: ["accessibility"], output: "json", logLevel: "error",
        disableStorageReset: true, disableFullPageScreenshot: true },
      undefined,
      page,
    );
    const report = run.lhr;
    results[written] = {
      score: report.categories.accessibility.score,
      failing: Object.values(report.audits)
        .filter((audit) => audit.score !== null && audit.score < 1)
        .map((audit) => ({ id: audit.id, title: audit.title })),
      finalUrl: report.finalDisplayedUrl,
      error: report.runtimeError ? report.runtimeError.message : null,
    };
    await page.close();
  }
} finally {
  await browser.disconnect();
  await chrome.kill();
}
process.stdout.write(JSON.stringify(results));
