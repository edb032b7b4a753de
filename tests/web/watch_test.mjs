// docs/watch.html in headless Chromium (Debian's, driven by playwright-core): the page loads a
// recording made by roadsim-eval --cast, plays it to the end, and its last frame shows the car
// in the cell where the run left it, on a black terminal; the trained drivers' recordings in
// docs/casts play to their ends.
//
// usage: node tests/web/watch_test.mjs, with ROADSIM_EVAL naming the built tool and
// ROADSIM_SOURCE_DIR the source tree (whose web/ holds the installed npm packages). Without those
// packages it exits with 77 (skipped) unless ROADSIM_REQUIRE_WEB is set, as in CI.

import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync, writeFileSync, mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, normalize, extname } from "node:path";

const source = process.env.ROADSIM_SOURCE_DIR;
const tool = process.env.ROADSIM_EVAL;
const browser = process.env.ROADSIM_CHROMIUM || "/usr/bin/chromium";

const modules = join(source, "web", "node_modules");
if (!existsSync(join(modules, "playwright-core"))) {
  const message = `no npm packages in ${join(source, "web")}: run npm ci --prefix web (scripts/test.sh does)`;
  if (process.env.ROADSIM_REQUIRE_WEB) throw new Error(message);
  console.log(`skipped: ${message}`);
  process.exit(77);
}
const { chromium } = createRequire(join(source, "web", "package.json"))("playwright-core");

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".cast": "text/plain" };

// Serves the source tree's docs/ and web/, and the recordings under /cast/, on a free port.
function serve(castDir) {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname));
    let file = null;
    if (path.startsWith("/cast/")) file = join(castDir, path.slice("/cast/".length));
    else if (path.startsWith("/docs/") || path.startsWith("/web/")) file = join(source, path);
    if (file === null || path.includes("..") || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": types[extname(file)] || "application/octet-stream" });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// The cell a world point is drawn in: halves away from zero, one column and one row in.
const cell = (v) => Math.floor(v + 1 + 0.5);

test("the page plays a recording to its end and shows the car where the run left it", async () => {
  const scratch = mkdtempSync(join(tmpdir(), "roadsim-web-"));
  let server;
  let context;
  try {
    // A creep: a short run that ends with the car standing still somewhere along its lane.
    execFileSync(tool, ["--generate", "creep", "--seed", "3", join(scratch, "runs")]);
    const scenario = join(scratch, "runs", "creep-3");
    writeFileSync(join(scenario, "mode.txt"), "0 20");
    const outcome = JSON.parse(
      execFileSync(tool, ["--format", "jsonl", "--cast", join(scratch, "creep.cast"), scenario]).toString(),
    );
    const column = cell(outcome.location.x);
    const row = cell(outcome.location.y);
    // Where it started, so that a first frame could not pass for the last.
    const tokens = readFileSync(join(scenario, "input.txt"), "utf8").trim().split(/\s+/).map(Number);
    const lanes = tokens[1];
    const signs = tokens[2 + 4 * lanes];
    const car = 3 + 4 * lanes + 4 * signs;
    assert.notDeepEqual([cell(tokens[car]), cell(tokens[car + 1])], [column, row]);

    server = await serve(scratch);
    const port = server.address().port;
    mkdirSync(join(scratch, "profile"));
    context = await chromium.launchPersistentContext(join(scratch, "profile"), {
      executablePath: browser,
      headless: true,
      args: [
        "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
      ],
    });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    await page.goto(`http://127.0.0.1:${port}/docs/watch.html?cast=/cast/creep.cast&speed=10`);
    await page.waitForFunction(() => document.getElementById("status").textContent === "ended", null, {
      timeout: 120000,
    });
    const lines = await page.$$eval(".ap-term-text .ap-line", (rows) => rows.map((r) => r.textContent));
    assert.deepEqual(errors, []);
    assert.equal(lines.length, 24);
    const at = [];
    lines.forEach((text, r) => {
      for (let c = 0; c < text.length; c++) if (text[c] === "@") at.push([c, r]);
    });
    assert.deepEqual(at, [[column, row]], lines.join("\n"));
    // The terminal stands on the black that roadsim draws every cell on.
    const background = await page.$eval("div.ap-player", (e) => getComputedStyle(e).backgroundColor);
    assert.equal(background, "rgb(0, 0, 0)");

    // The trained drivers' episodes that the documentation links to play to their ends too.
    const casts = join(source, "docs", "casts");
    for (const name of existsSync(casts) ? readdirSync(casts) : []) {
      await page.goto(`http://127.0.0.1:${port}/docs/watch.html?cast=casts/${name}&speed=20`);
      await page.waitForFunction(() => document.getElementById("status").textContent === "ended",
        null, { timeout: 120000 });
      const last = await page.$$eval(".ap-term-text .ap-line", (rows) => rows.map((r) => r.textContent));
      assert.equal(last.join("").split("@").length - 1, 1, `${name}:\n${last.join("\n")}`);
    }
    assert.deepEqual(errors, []);
  } finally {
    if (context) await context.close();
    if (server) server.close();
    rmSync(scratch, { recursive: true, force: true });
  }
});
