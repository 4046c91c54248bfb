// The server-address page (ui/index.html) in headless Chromium, with a stub
// of the shell's page API in place of the native side.
//
//   node settings-page.mjs --page PATH --api-global NAME --out DIR
//
// Serves the page from 127.0.0.1 on a free port; writes light and dark
// screenshots into DIR.
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { parseArgs } from "node:util";
import { chromium } from "playwright-core";

const { values: args } = parseArgs({
  options: { page: { type: "string" }, "api-global": { type: "string" }, out: { type: "string" } },
});
const html = readFileSync(args.page);
const apiGlobal = args["api-global"];
mkdirSync(args.out, { recursive: true });

const SETTINGS_FILE = "/home/someone/.config/app.plinthora.desktop/settings.json";
const RED = "rgb(249, 66, 58)";

let server, origin, browser, scratch;

before(async () => {
  server = createServer((req, res) => {
    if (req.url.split("?")[0] === "/index.html") {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end(html);
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  scratch = mkdtempSync(join(tmpdir(), "plinthora-browser-"));
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    env: {
      ...process.env,
      HOME: scratch,
      XDG_CONFIG_HOME: join(scratch, "config"),
      XDG_CACHE_HOME: join(scratch, "cache"),
      DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent",
    },
  });
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => server?.close(resolve));
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// Opens the page; with `native`, a stub page API answers its calls:
// settings_get with native.view (or a rejection when it is absent);
// settings_set with a rejection for an ftp address (as the native side
// would) and with null otherwise. Every call is recorded in window.__calls.
async function open(native, colorScheme = "light") {
  // The settings window's size.
  const context = await browser.newContext({ colorScheme, viewport: { width: 560, height: 340 } });
  const page = await context.newPage();
  if (native) {
    await page.addInitScript(
      ({ name, native }) => {
        window.__calls = [];
        window[name] = {
          invoke(command, payload) {
            window.__calls.push([command, payload ?? null]);
            if (command === "settings_get") {
              return native.view ? Promise.resolve(native.view) : Promise.reject("settings_get failed");
            }
            if (command === "settings_set") {
              if (payload.webUrl.startsWith("ftp:")) return Promise.reject("use an http:// or https:// address");
              return Promise.resolve(null);
            }
            return Promise.reject(`Command ${command} not allowed by ACL`);
          },
          listen() {},
        };
      },
      { name: apiGlobal, native },
    );
  }
  await page.goto(`${origin}/index.html`);
  await page.waitForLoadState("load");
  // Let the answer of settings_get reach the page.
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  return { page, context };
}

const text = (page, selector) => page.locator(selector).textContent();
const calls = (page) => page.evaluate(() => window.__calls);

test("without the page API the page says where to open it", async () => {
  const { page, context } = await open(null);
  assert.equal(await text(page, "#error"), "Open this page inside the Plinthora desktop app.");
  assert.equal(await text(page, "#info"), "");
  assert.equal(await page.inputValue("#url"), "");
  await context.close();
});

test("a member that is no function counts as no page API", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.addInitScript((name) => (window[name] = { invoke: "not a function" }), apiGlobal);
  await page.goto(`${origin}/index.html`);
  assert.equal(await text(page, "#error"), "Open this page inside the Plinthora desktop app.");
  await context.close();
});

test("the address in force fills the field and the info line", async () => {
  const { page, context } = await open({
    view: { webUrl: "https://app.example/platform/", source: "settings", settingsFile: SETTINGS_FILE },
  });
  assert.deepEqual(await calls(page), [["settings_get", null]]);
  assert.equal(await page.inputValue("#url"), "https://app.example/platform/");
  assert.equal(
    await text(page, "#info"),
    `Now: https://app.example/platform/ (from settings). Saved in ${SETTINGS_FILE}.`,
  );
  assert.deepEqual(await page.locator("#info code").allTextContents(), ["https://app.example/platform/", SETTINGS_FILE]);
  assert.equal(await text(page, "#error"), "");
  assert.equal(await page.title(), "Plinthora · Server");
  await context.close();
});

test("without a configuration directory the file shows as an empty code element", async () => {
  const { page, context } = await open({ view: { webUrl: "https://env.example/", source: "env", settingsFile: "" } });
  assert.equal(await text(page, "#info"), "Now: https://env.example/ (from env). Saved in .");
  assert.deepEqual(await page.locator("#info code").allTextContents(), ["https://env.example/", ""]);
  await context.close();
});

test("with no address the info line says so", async () => {
  const { page, context } = await open({ view: { webUrl: null, source: "none", settingsFile: SETTINGS_FILE } });
  assert.equal(await page.inputValue("#url"), "");
  assert.equal(await text(page, "#info"), "No server configured yet.");
  await context.close();
});

test("a failed settings_get shows nothing", async () => {
  const { page, context } = await open({});
  assert.equal(await page.inputValue("#url"), "");
  assert.equal(await text(page, "#info"), "");
  assert.equal(await text(page, "#error"), "");
  await context.close();
});

test("an ftp address passes the page and shows the native side's error", async () => {
  const { page, context } = await open({ view: { webUrl: null, source: "none", settingsFile: SETTINGS_FILE } });
  await page.fill("#url", "ftp://files.example/");
  await page.click("button[type=submit]");
  await page.waitForFunction(() => document.getElementById("error").textContent !== "");
  assert.equal(await text(page, "#error"), "use an http:// or https:// address");
  assert.deepEqual((await calls(page)).at(-1), ["settings_set", { webUrl: "ftp://files.example/" }]);
  assert.equal(await page.inputValue("#url"), "ftp://files.example/");
  await context.close();
});

test("the page's own validation stops empty and relative addresses", async () => {
  const { page, context } = await open({ view: { webUrl: null, source: "none", settingsFile: "" } });
  for (const value of ["", "app.example"]) {
    await page.fill("#url", value);
    await page.press("#url", "Enter");
  }
  assert.deepEqual(await calls(page), [["settings_get", null]]);
  assert.equal(page.url(), `${origin}/index.html`);
  await context.close();
});

test("a success leaves the page as it is; the text goes unchanged", async () => {
  const view = { webUrl: "https://old.example/", source: "env", settingsFile: SETTINGS_FILE };
  const { page, context } = await open({ view });
  const before = await page.content();
  await page.fill("#url", "  https://New.example  ");
  await page.press("#url", "Enter");
  await page.waitForFunction(() => window.__calls.length === 2);
  assert.deepEqual((await calls(page))[1], ["settings_set", { webUrl: "  https://New.example  " }]);
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
  assert.equal(page.url(), `${origin}/index.html`);
  assert.equal(await text(page, "#error"), "");
  assert.equal(await page.content(), before);
  await context.close();
});

test("a new submission clears the earlier error before it calls", async () => {
  const { page, context } = await open({ view: { webUrl: null, source: "none", settingsFile: "" } });
  await page.fill("#url", "ftp://files.example/");
  await page.click("button[type=submit]");
  await page.waitForFunction(() => document.getElementById("error").textContent !== "");
  await page.evaluate((name) => {
    const invoke = window[name].invoke;
    window[name].invoke = (command, payload) =>
      command === "settings_set" ? (window.__calls.push([command, payload]), new Promise(() => {})) : invoke(command, payload);
  }, apiGlobal);
  await page.fill("#url", "https://app.example/");
  await page.click("button[type=submit]");
  await page.waitForFunction(() => window.__calls.length === 3);
  assert.equal(await text(page, "#error"), "");
  await context.close();
});

for (const scheme of ["light", "dark"]) {
  test(`renders in the ${scheme} colour scheme with the red kept`, async () => {
    const { page, context } = await open(
      { view: { webUrl: "https://app.example/platform/", source: "settings", settingsFile: SETTINGS_FILE } },
      scheme,
    );
    await page.fill("#url", "ftp://files.example/");
    await page.click("button[type=submit]");
    await page.waitForFunction(() => document.getElementById("error").textContent !== "");
    const styles = await page.evaluate(() => {
      const style = (selector) => getComputedStyle(document.querySelector(selector));
      return {
        text: style("body").color,
        error: style("#error").color,
        mark: style(".mark").backgroundColor,
        markWidth: style(".mark").width,
      };
    });
    assert.equal(styles.error, RED);
    assert.equal(styles.mark, RED);
    assert.equal(styles.markWidth, "16px");
    // The browser's own colours of the scheme; the page has no dark theme of its own.
    assert.equal(styles.text, scheme === "dark" ? "rgb(255, 255, 255)" : "rgb(0, 0, 0)");
    await page.screenshot({ path: join(args.out, `settings-page-${scheme}.png`), fullPage: true });
    await context.close();
  });
}
