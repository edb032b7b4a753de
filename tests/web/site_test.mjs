// The built documentation site on its own, in headless Chromium (Debian's, driven by
// playwright-core): served from its folder and nothing else, its watch page loads the player
// copied beside it and plays every recording of its casts/ (the trained drivers' and the
// environments' episodes) to the end, on a terminal of the recording's size, with no request
// left unanswered and no script error; every link of the pages to the watch page plays.
//
// usage: node tests/web/site_test.mjs SITE, SITE the folder Sphinx wrote (build/docs/html), with
// the npm packages of web/ installed (npm ci --prefix web).

import { test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, normalize, extname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const site = resolve(process.argv[2] || "build/docs/html");
const browser = process.env.ROADSIM_CHROMIUM || "/usr/bin/chromium";
const source = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const { chromium } = createRequire(join(source, "web", "package.json"))("playwright-core");

const types = {
  ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".cast": "text/plain",
  ".svg": "image/svg+xml", ".png": "image/png",
};

function serve() {
  const server = createServer((request, response) => {
    let path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname));
    if (path.endsWith("/")) path += "index.html";
    const file = join(site, path);
    if (path.includes("..") || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": types[extname(file)] || "application/octet-stream" });
    response.end(readFileSync(file));
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done(server)));
}

const ended = () => document.getElementById("status").textContent === "ended";

test("the built site's watch page plays its recordings from the site's folder alone", async () => {
  assert.ok(existsSync(join(site, "watch.html")), `no watch.html in ${site}: build the site first`);
  const casts = readdirSync(join(site, "casts")).filter((name) => name.endsWith(".cast"));
  assert.ok(casts.length > 0, "no recordings in the site's casts/");
  const scratch = mkdtempSync(join(tmpdir(), "roadsim-site-"));
  const server = await serve();
  const origin = `http://127.0.0.1:${server.address().port}`;
  let context;
  try {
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
    page.on("response", (response) => {
      if (response.status() >= 400) errors.push(`${response.status()} ${response.url()}`);
    });
    page.on("requestfailed", (request) => errors.push(`failed ${request.url()}`));

    for (const name of casts) {
      const { height } = JSON.parse(readFileSync(join(site, "casts", name), "utf8").split("\n", 1)[0]);
      await page.goto(`${origin}/watch.html?cast=casts/${name}&speed=20`);
      await page.waitForFunction(ended, null, { timeout: 120000 });
      const lines = await page.$$eval(".ap-term-text .ap-line", (rows) => rows.map((r) => r.textContent));
      assert.equal(lines.length, height, name);
      assert.match(lines.join(""), /[-|]/, `${name}: no road in the last frame`);
      // A trained driver's episode ends with its car standing on the road, drawn once.
      if (name.endsWith("-ppo.cast")) {
        assert.equal(lines.join("").split("@").length - 1, 1, `${name}:\n${lines.join("\n")}`);
      }
      const background = await page.$eval("div.ap-player", (e) => getComputedStyle(e).backgroundColor);
      assert.equal(background, "rgb(0, 0, 0)");
    }

    // Every link to the watch page in the site's pages leads to a page that plays.
    const links = [];
    const walk = (dir) => {
      for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const path = join(dir, entry.name);
        if (entry.isDirectory() && !entry.name.startsWith("_")) walk(path);
        else if (entry.name.endsWith(".html")) {
          for (const match of readFileSync(path, "utf8").matchAll(/href="([^"]*watch\.html\?cast=[^"]*)"/g)) {
            links.push(new URL(match[1].replaceAll("&amp;", "&"), `${origin}/${path.slice(site.length + 1)}`).href);
          }
        }
      }
    };
    walk(site);
    for (const link of links) {
      await page.goto(`${link}&speed=20`);
      await page.waitForFunction(ended, null, { timeout: 120000 });
    }
    assert.deepEqual(errors, []);
  } finally {
    if (context) await context.close();
    server.close();
    rmSync(scratch, { recursive: true, force: true });
  }
});
