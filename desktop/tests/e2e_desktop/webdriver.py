#!/usr/bin/python3
# Plain W3C WebDriver over HTTP against WebKitWebDriver, which starts the program itself.
# Usage: webdriver.py <driver port> <program> <artifact png> [<command> <JSON arguments>]... --
# opens a session on the program's main window, prints the page's text, calls each command through
# the page's bridge as the pages do (printing "invoke <command> <JSON answer or error>"), saves a
# screenshot, and leaves the session (and the program) running; prints "session <id>" last.
import base64, json, os, sys, time, urllib.request

port, program, shot = sys.argv[1], sys.argv[2], sys.argv[3]
base = "http://127.0.0.1:%s" % port


def call(method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=20) as r:
        return json.loads(r.read())["value"]


caps = {"capabilities": {"alwaysMatch": {
    "webkitgtk:browserOptions": {"binary": program, "args": ["--automation"]}}}}
session = call("POST", "/session", caps)["sessionId"]
s = "/session/" + session
# The page's module has run once the root holds something.
for _ in range(100):
    text = call("POST", s + "/execute/sync",
                {"script": "return document.body ? document.body.innerText : ''", "args": []})
    if text.strip():
        break
    time.sleep(0.1)
print("url " + call("GET", s + "/url"))
print("text " + " | ".join(line for line in text.splitlines() if line.strip()))
INVOKE = """const done = arguments[arguments.length - 1];
window.__quorel.invoke(arguments[0], JSON.parse(arguments[1])).then(
    v => done(JSON.stringify(v === undefined ? null : v)), e => done('error: ' + String(e)));"""
commands = sys.argv[4:]
for name, args in zip(commands[::2], commands[1::2]):
    print("invoke %s %s" % (name, call("POST", s + "/execute/async",
                                       {"script": INVOKE, "args": [name, args]})))
# The page may change on what the commands did: read it again once it changed (the commands' events
# come after their answers), or after 5 s when nothing changes it.
before = text
for _ in range(50):
    text = call("POST", s + "/execute/sync",
                {"script": "return document.body ? document.body.innerText : ''", "args": []})
    if text != before:
        break
    time.sleep(0.1)
print("text-after " + " | ".join(line for line in text.splitlines() if line.strip()))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import screenshot  # noqa: E402
with open(shot, "wb") as f:
    f.write(base64.b64decode(screenshot(
        lambda script: call("POST", s + "/execute/sync", {"script": script, "args": []}),
        lambda: call("GET", s + "/screenshot"))))
print("session " + session)
