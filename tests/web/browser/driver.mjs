// Drives Debian's Chromium (or, given "firefox", its firefox-esr through WebDriver BiDi) for the
// page's tests: one command a line on standard input, as JSON,
// one answer a line on standard output, "ok VALUE" or "error MESSAGE", with backslashes and
// line breaks escaped. The browser closes when standard input does.
import {accessSync, constants, readFileSync} from "node:fs";
import {createRequire} from "node:module";
import {createServer} from "node:http";
import {delimiter, join} from "node:path";
import {createInterface} from "node:readline";

import {chromium, firefox} from "playwright-core";

// The page is served with the policy a deployment puts on it, so the tests see what the policy
// refuses: the one in the file both Apache configurations take their headers from.
function deployedPolicy() {
    const headers = readFileSync(new URL("../../../web/apache/security-headers.conf", import.meta.url), "utf8");
    const policy = /^Header always set Content-Security-Policy "([^"]*)"$/m.exec(headers);
    if (policy === null)
        throw new Error("web/apache/security-headers.conf sets no Content-Security-Policy");
    return policy[1];
}
const POLICY = deployedPolicy();

function onPath(name) {
    for (const directory of (process.env.PATH || "").split(delimiter)) {
        const candidate = join(directory, name);
        try {
            accessSync(candidate, constants.X_OK);
            return candidate;
        } catch {
            // Not here, or not runnable: the next directory.
        }
    }
    throw new Error(`no ${name} on PATH`);
}

// Debian's Chromium, or with GLIMMERPANE_BROWSER=firefox Debian's firefox-esr, which playwright
// drives through WebDriver BiDi. Chromium's sandbox refuses to start as root. Firefox takes
// less motion as a preference of the whole browser, not of a context: a window that asks for
// it gets a browser started so.
const inFirefox = process.env.GLIMMERPANE_BROWSER === "firefox" || process.argv[2] === "firefox";
function launch(reducedMotion) {
    if (inFirefox) {
        return firefox.launch({
            channel: "moz-firefox",
            executablePath: onPath("firefox-esr"),
            firefoxUserPrefs: {"ui.prefersReducedMotion": reducedMotion === "reduce" ? 1 : 0},
        });
    }
    return chromium.launch({
        executablePath: onPath("chromium"),
        args: process.getuid() === 0 ? ["--no-sandbox"] : [],
    });
}
let browserMotion = "no-preference";
let browser = await launch(browserMotion);
let context = null;
let page = null;
// What the page's console reported as refused or failed, and its uncaught errors.
let problems = [];
// Every address the page asked for that answered 404.
let notFound = [];

// Opens the page; unless it is to be shown as served, under the deployment's policy.
async function open({url, width, height, scale, reducedMotion, asServed}) {
    if (context !== null)
        await context.close();
    context = null;
    if (inFirefox && (reducedMotion || "no-preference") !== browserMotion) {
        await browser.close();
        browserMotion = reducedMotion || "no-preference";
        browser = await launch(browserMotion);
    }
    problems = [];
    notFound = [];
    context = await browser.newContext(
        {viewport: {width, height}, deviceScaleFactor: scale, reducedMotion});
    if (!asServed) {
        await context.route(() => true, async route => {
            if (route.request().resourceType() !== "document")
                return route.continue();
            const response = await route.fetch();
            await route.fulfill(
                {response, headers: {...response.headers(), "content-security-policy": POLICY}});
        });
    }
    page = await context.newPage();
    page.on("console", message => {
        if (message.type() === "error" && /Content[ -]Security[ -]Policy/i.test(message.text()))
            problems.push(message.text());
    });
    page.on("pageerror", error => problems.push(`uncaught: ${error.message}`));
    page.on("response", response => {
        if (response.status() === 404)
            notFound.push(new URL(response.url()).pathname);
    });
    await page.goto(url);
}

// Polls the expression until it is truthy and answers its value. Each poll is an evaluation
// of its own: playwright's waitForFunction evaluates a string with eval, which the policy
// refuses.
// Serves the HTML at every path of a loopback port of its own, another origin than the page's
// server; answers the port.
const servers = [];
async function serve({html}) {
    const server = createServer((request, response) => {
        response.writeHead(200, {"content-type": "text/html; charset=utf-8"});
        response.end(html);
    });
    await new Promise(done => server.listen(0, "127.0.0.1", done));
    servers.push(server);
    return server.address().port;
}

async function waitFor({expression, timeoutMs}) {
    const end = Date.now() + timeoutMs;
    for (;;) {
        const value = await page.evaluate(expression);
        if (value)
            return value;
        if (Date.now() >= end)
            throw new Error(`not true within ${timeoutMs} ms`);
        await new Promise(done => setTimeout(done, 100));
    }
}

// axe-core's rules over the page as it is now: each violation a line, its rule, its impact and
// the elements it names. The script goes in through the debugger, which the policy does not
// govern.
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
async function accessibility() {
    if (!await page.evaluate("typeof axe === 'object'"))
        await page.evaluate(axeSource);
    const violations = await page.evaluate("axe.run(document).then(result => result.violations)");
    return violations.map(v => `${v.id} (${v.impact}): ${v.nodes.map(n => n.target.join(" ")).join(", ")}`)
        .join("\n");
}

// Playwright puts a style element of its own into the page to take the picture, which the
// policy refuses in Firefox: that refusal is the driver's, not the page's.
async function screenshot({path}) {
    const before = problems.length;
    await page.screenshot({path});
    problems = problems.slice(0, before)
        .concat(problems.slice(before).filter(problem => !/blocked an inline style/.test(problem)));
}

const commands = {
    open,
    serve,
    evaluate: ({expression}) => page.evaluate(expression),
    waitFor,
    press: ({key}) => page.keyboard.press(key),
    click: ({selector}) => page.click(selector),
    select: ({selector, value}) => page.selectOption(selector, value),
    resize: ({width, height}) => page.setViewportSize({width, height}),
    screenshot,
    problems: () => problems.join("\n"),
    notFound: () => notFound.join("\n"),
    accessibility,
};

function escaped(text) {
    return String(text).replace(/\\/g, "\\\\").replace(/\n/g, "\\n").replace(/\r/g, "\\r");
}

const lines = createInterface({input: process.stdin});
for await (const line of lines) {
    try {
        const command = JSON.parse(line);
        const value = await commands[command.op](command);
        process.stdout.write(`ok ${escaped(value === undefined ? "" : value)}\n`);
    } catch (error) {
        process.stdout.write(`error ${escaped(error.message)}\n`);
    }
}
for (const server of servers)
    server.close();
await browser.close();
