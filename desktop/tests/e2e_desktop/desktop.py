#!/usr/bin/python3
# What the desktop runs share: plain W3C WebDriver over HTTP against WebKitWebDriver (which starts
# the test form of the program itself), the peers host, the sound server's cable and streams, the
# tray host, and waits on conditions with a bounded time. Nothing here sleeps to order events:
# every wait polls a condition until it holds or its limit runs out.
import base64, json, math, os, signal, socket, struct, subprocess, time, urllib.error, urllib.request, wave

HOME = os.environ.get("E2E_HOME", "")
GOOD_KEY = "AIzaE2eDesktopKey-0123456789abcdef0000"
REFUSED_KEY = "AIzaE2eRefusedKey-0123456789abcdef0000"
CABLE_SINK = ("sink_name=quorel_cable rate=48000 norewinds=1 "
              "sink_properties='device.description=\"Quorel cable\"'")
CABLE_SOURCE = ("source_name=quorel_cable_mic master=quorel_cable.monitor "
                "source_properties='device.description=\"Quorel cable microphone\"'")
REPLY_HZ = (400.0, 700.0, 1000.0)  # the peers host's answer to turn 0, 1, 2, 3...


class Failed(Exception):
    pass


def wait(what, check, limit=20.0, every=0.05):
    """The first true value of check(), polled until `limit` seconds have passed."""
    end = time.monotonic() + limit
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise Failed("waited %.0f s for %s" % (limit, what))
        time.sleep(every)


def log(line):
    print(line, flush=True)


class Texts:
    """The pages' own texts as the program on Linux shows them: the Linux words where they have
    the key, else the table's, so the driver finds what a user reads."""

    def __init__(self, folder, language):
        with open(os.path.join(folder, language + ".json"), encoding="utf-8") as f:
            self.data = json.load(f)
        with open(os.path.join(folder, language + ".linux.json"), encoding="utf-8") as f:
            self.linux = json.load(f)

    def __call__(self, key):
        for doc in (self.linux, self.data):
            value = doc
            for part in key.split("."):
                value = value.get(part) if isinstance(value, dict) else None
            if isinstance(value, str):
                return value
        raise KeyError(key)


# ---- WebDriver ----------------------------------------------------------------------------------

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    pass


class Driver:
    """One WebKitWebDriver process on a free loopback port."""

    def __init__(self, log_path, wrap=()):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        self.port = s.getsockname()[1]
        s.close()
        self.wrapped = bool(wrap)  # the program runs inside another command's world
        self.log = open(log_path, "ab")
        self.process = subprocess.Popen(list(wrap) + ["WebKitWebDriver", "--port=%d" % self.port],
                                        stdout=self.log, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        self.base = "http://127.0.0.1:%d" % self.port
        wait("WebKitWebDriver to answer", self._answers, 20)

    def _answers(self):
        try:
            urllib.request.urlopen(self.base + "/status", timeout=2).read()
            return True
        except OSError:
            return False

    def call(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read())["value"]
        except urllib.error.HTTPError as e:
            raise WebDriverError("%s %s: %s" % (method, path, e.read().decode(errors="replace")))

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.log.close()


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid:
                    out.append(int(entry))
            except OSError:
                pass
    return out


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_names(pid):
    names = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                    names.append(f.read().strip())
            except OSError:
                pass
    except OSError:
        pass
    return sorted(names)


class Session:
    """A WebDriver session on the program's main window; the program lives as long as it does."""

    def __init__(self, driver, program, artifacts):
        self.d = driver
        self.artifacts = artifacts
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": program, "args": ["--automation"]}}}}
        self.started_at = time.time()
        self.started_mono = time.monotonic()
        self.id = self.d.call("POST", "/session", caps, timeout=60)["sessionId"]
        self.path = "/session/" + self.id
        self.main = self.d.call("GET", self.path + "/window")
        self.where = "main"
        self.pid = wait("the program under the driver",
                        lambda: next((p for p in children(self.d.process.pid)
                                      if process_name(p).startswith("quorel")), None), 10)

    def call(self, method, path, body=None, timeout=30):
        return self.d.call(method, self.path + path, body, timeout)

    def js(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def invoke(self, name, args=None):
        """A command through the page's bridge, as the pages call it: its JSON answer, or
        raises with the error value."""
        script = """const done = arguments[arguments.length - 1];
            window.__quorel.invoke(arguments[0], arguments[1]).then(
              v => done({ok: v === undefined ? null : v}), e => done({error: String(e)}));"""
        r = self.call("POST", "/execute/async", {"script": script, "args": [name, args or {}]})
        if "error" in r:
            raise Failed("%s refused: %s" % (name, r["error"]))
        return r["ok"]

    def fire(self, name, args=None):
        """A command whose answer never comes back to this window: it closes the window."""
        try:
            self.js("window.__quorel.invoke(arguments[0], arguments[1]).catch(() => {}); "
                    "return null;", name, args or {})
        except WebDriverError:
            pass  # the window went before the script's own end could be read back

    def snapshot(self):
        return self.invoke("get_snapshot")

    def text(self):
        return self.js("return document.body ? document.body.innerText : ''") or ""

    def content(self):
        """Every text of the page, those only assistive technology reads too."""
        return self.js("return document.body ? document.body.textContent : ''") or ""

    def wait_content(self, what, limit=20.0):
        return wait('"%s" in the page' % what, lambda: what in self.content(), limit)

    def wait_text(self, what, limit=20.0):
        return wait('"%s" on the page' % what, lambda: what in self.text() and self.text(), limit)

    def find(self, css=None, xpath=None):
        using, value = ("css selector", css) if css else ("xpath", xpath)
        try:
            return self.call("POST", "/element", {"using": using, "value": value})[ELEMENT]
        except WebDriverError:
            return None

    def act(self, what, css, xpath, path, body, limit):
        """Does `path` on the element once it is there, enabled and ready for input (a menu
        that is still opening is not)."""
        def done():
            e = self.find(css, xpath)
            if not e or not self.call("GET", "/element/%s/enabled" % e):
                return False
            try:
                self.call("POST", "/element/%s/%s" % (e, path), body)
                return True
            except WebDriverError as error:
                if "not interactable" in str(error) or "stale element" in str(error):
                    return False
                raise
        wait(what + " to take input", done, limit)

    def click(self, what, css=None, xpath=None, limit=20.0):
        self.act(what, css, xpath, "click", {}, limit)

    def button(self, label, limit=20.0):
        self.click('the button "%s"' % label,
                   xpath="//button[normalize-space()=%s]" % xpath_text(label), limit=limit)

    def type_into(self, css, text, limit=20.0):
        self.act(css, css, None, "value", {"text": text}, limit)

    def frames(self, n=2):
        self.call("POST", "/execute/async", {"script": """const d = arguments[0]; let n = %d;
            const f = () => (--n <= 0 ? d() : requestAnimationFrame(f)); requestAnimationFrame(f);""" % n,
            "args": []})

    def handles(self):
        return self.call("GET", "/window/handles")

    def switch(self, handle):
        self.call("POST", "/window", {"handle": handle})

    def window_of(self, bubble):
        """The handle of the main window or of the bubble (one of them shows at a time), switched
        to; None while it is not there."""
        for h in self.handles():
            try:
                self.switch(h)
                if ("view=bubble" in self.call("GET", "/url")) == bubble:
                    return h
            except WebDriverError:
                pass  # a window that went meanwhile
        return None

    def show_bubble(self):
        """The page's own command: the bubble opens and the main window goes."""
        self.fire("show_bubble_window")
        wait("the bubble window", lambda: self.window_of(True))
        wait("the bubble's page", lambda: self.text().strip())
        self.where = "bubble"

    def show_main(self):
        self.fire("show_main_window")
        self.main = wait("the main window", lambda: self.window_of(False))
        wait("the main page", lambda: self.text().strip())
        self.where = "main"

    def shot(self, name, light=None):
        """The window shown, after two frames (its theme applied first when one is named)."""
        if light is not None:
            wait("the %s theme on the page" % ("light" if light else "dark"), lambda: self.js(
                "return document.documentElement.classList.contains('light')") == light, 5)
        # Finite animations (a step's entrance, a note fading in) run to their end first.
        wait("the animations to end", lambda: self.js(
            "return document.getAnimations().every(a => a.playState !== 'running' || "
            "a.effect.getComputedTiming().iterations === Infinity)"), 5)
        self.frames()
        with open(os.path.join(self.artifacts, "%s-%s.png" % (name, self.where)), "wb") as f:
            f.write(base64.b64decode(screenshot(self.js, lambda: self.call("GET", "/screenshot"))))

    def shots(self, name):
        """The step in both themes, the theme set back as it was."""
        if self.where == "bubble":
            # The bubble may not change settings: its page gets the theme's class as the page's
            # own theme code puts it, and has it back after.
            was = self.js("return document.documentElement.classList.contains('light')")
            for shown in ("light", "dark"):
                self.js("document.documentElement.classList.toggle('light', arguments[0])",
                        shown == "light")
                self.shot("%s-%s" % (name, shown), shown == "light")
            self.js("document.documentElement.classList.toggle('light', arguments[0])", was)
            return
        theme = self.snapshot()["settings"].get("theme", "system")
        for shown in ("light", "dark"):
            self.invoke("set_theme", {"theme": shown})
            self.shot("%s-%s" % (name, shown), shown == "light")
        self.invoke("set_theme", {"theme": theme})
        # The command answers once the engine has it; the snapshot follows.
        wait("the theme %s back" % theme,
             lambda: self.snapshot()["settings"].get("theme") == theme, 5)

    def first_paint_s(self):
        """From the session request (the program's launch) to the main page's first paint."""
        r = self.js("""const p = performance.getEntriesByType('paint');
            const e = p.find(x => x.name === 'first-contentful-paint') || p[0];
            return e ? performance.timeOrigin + e.startTime : null;""")
        return None if r is None else r / 1000.0 - self.started_at

    def rect(self):
        return self.call("GET", "/window/rect")

    def web_processes(self):
        return [p for p in children(self.pid) if process_name(p).startswith("WebKitWebProces")]


# Drawn without GL, WebKit's screenshot waits for the page's next paint, which a still page never
# makes: a pixel of the page changes from one transparent colour to another every frame while the
# screenshot is taken, which repaints without changing how anything looks.
KEEP_PAINTING = """const e = document.createElement('div');
for (const [k, v] of [['position', 'fixed'], ['left', '0'], ['top', '0'], ['width', '1px'],
                      ['height', '1px'], ['pointer-events', 'none']]) e.style.setProperty(k, v);
document.documentElement.appendChild(e);
let n = 0;
const paint = () => { if (!e.isConnected) return;
  e.style.setProperty('background-color', n++ % 2 ? 'rgba(0,0,0,0)' : 'rgba(0,0,1,0)');
  requestAnimationFrame(paint); };
requestAnimationFrame(paint);
window.__stopPainting = () => e.remove();
return null;"""


def screenshot(js, take):
    """The screenshot `take` gives (base64 PNG), taken while the page keeps painting."""
    js(KEEP_PAINTING)
    try:
        return take()
    finally:
        js("window.__stopPainting && window.__stopPainting(); return null;")


def xpath_text(s):
    if "'" not in s:
        return "'%s'" % s
    return "concat('" + s.replace("'", "', \"'\", '") + "')"


# ---- the tray -----------------------------------------------------------------------------------

def tray_ask(command, answers_start, limit=20.0):
    """Sends a control line to the tray host (fd 4); the answer lines that then begin with one of
    `answers_start`, once each of them came."""
    answers = os.path.join(HOME, "tray.answers")
    with open(answers) as f:
        seen = len(f.readlines())
    os.write(4, (command + "\n").encode())

    def answered():
        with open(answers) as f:
            lines = [l.strip() for l in f.readlines()[seen:]]
        found = [next((l for l in lines if l.startswith(a)), None) for a in answers_start]
        return found if all(found) else None
    return wait("the tray host to answer %s" % command, answered, limit)


def tray_click(label, limit=20.0):
    """Clicks an entry of the latest tray item's menu through the tray host."""
    line = tray_ask("click %s" % label, [("clicked", "no entry")], limit)[0]
    if not line.startswith("clicked"):
        raise Failed("tray: " + line)


def tray_registered(limit=20.0):
    answers = os.path.join(HOME, "tray.answers")
    wait("the tray item to register", lambda: "registered" in open(answers).read(), limit)


# ---- the peers host -----------------------------------------------------------------------------

class Peers:
    def __init__(self, program, folder, log_path):
        self.process = subprocess.Popen([program, folder, GOOD_KEY], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=open(log_path, "ab"),
                                        text=True, bufsize=1)
        self.urls = {}
        for line in self.process.stdout:
            word, _, rest = line.strip().partition(" ")
            if word == "ready":
                break
            self.urls[word] = rest
        if "live" not in self.urls:
            raise Failed("the peers host did not start")

    def environment(self):
        return {"QUOREL_TEST_LIVE_URL": self.urls["live"],
                "QUOREL_TEST_VOICES_URL": self.urls["voices"],
                "QUOREL_TEST_INTERACTIONS_URL": self.urls["interactions"],
                "QUOREL_TEST_ROOT": self.urls["root"]}

    def ask(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def turns(self):
        head = self.ask("turns").split()
        n, connections, open_ = int(head[1]), int(head[3]), int(head[5])
        turns = []
        for _ in range(n):
            f = self.process.stdout.readline().split()
            row = dict(zip(f[0::2], f[1::2]))
            turns.append({k: (None if v == "-" else float(v)) for k, v in row.items()})
        return {"turns": turns, "connections": connections, "open": open_}

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.write("quit\n")
            self.process.stdin.flush()
            self.process.stdin.close()
            self.process.wait(10)


# ---- sound --------------------------------------------------------------------------------------

def pactl(*args):
    return subprocess.run(["pactl"] + list(args), check=True, capture_output=True,
                          text=True).stdout


def load_cable():
    pactl("load-module", "module-null-sink", CABLE_SINK)
    pactl("load-module", "module-remap-source", CABLE_SOURCE)


def unload_cable_sink():
    """Unloads the cable: the source made of its monitor first, then the sink."""
    modules = [l.split("\t") for l in pactl("list", "short", "modules").splitlines()]
    for key in ("source_name=quorel_cable_mic", "sink_name=quorel_cable "):
        for fields in modules:
            if len(fields) > 2 and key in fields[2] + " ":
                subprocess.run(["pactl", "unload-module", fields[0]], capture_output=True)
    wait("the cable to go", lambda: "quorel_cable" not in sinks(), 10)


def sinks():
    return [l.split("\t")[1] for l in pactl("list", "short", "sinks").splitlines()]


def stream_formats(binary):
    """The sample specifications ("s16le 1ch 22050Hz") of the playback streams of the program
    `binary`, as the sound server lists them."""
    inputs = json.loads(pactl("--format=json", "list", "sink-inputs") or "[]")
    return [i.get("sample_specification") for i in inputs
            if (i.get("properties") or {}).get("application.process.binary") == binary]


RATE = 22050  # espeak-ng's own rate


def speech_timeline(folder, texts, gap_s=4.0, lead_s=0.3, tail_s=2.0, hum=0):
    """The texts spoken by espeak-ng, each starting `gap_s` after the last, as one WAV file:
    its path, its length in seconds, and each turn's speech onset in seconds. A `hum` (peak, of
    32768) puts a 150 Hz tone under it all, too faint to count as speech."""
    samples = [0] * int(lead_s * RATE)
    onsets = []
    for i, text in enumerate(texts):
        path = os.path.join(folder, "turn-%d.wav" % i)
        subprocess.run(["espeak-ng", "-v", "en-us", "-s", "165", "-w", path, text], check=True)
        with wave.open(path) as w:
            assert w.getframerate() == RATE and w.getsampwidth() == 2
            frames = w.readframes(w.getnframes())
        spoken = list(struct.unpack("<%dh" % (len(frames) // 2), frames))
        peak = max(1, max(abs(s) for s in spoken))
        spoken = [int(s * 16000 / peak) for s in spoken]
        at = int((lead_s + i * gap_s) * RATE)
        samples += [0] * (at - len(samples))
        for f in range(0, len(spoken) - 220, 220):
            if math.sqrt(sum(s * s for s in spoken[f:f + 220]) / 220) / 32768 >= 0.02:
                onsets.append((at + f) / RATE)
                break
        samples += spoken
    samples += [0] * int(tail_s * RATE)
    if hum:
        samples = [max(-32768, min(32767, x + int(hum * math.sin(2 * math.pi * 150 * i / RATE))))
                   for i, x in enumerate(samples)]
    out = os.path.join(folder, "timeline.wav")
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack("<%dh" % len(samples), *samples))
    return out, len(samples) / RATE, onsets


class Recorder:
    """A sink's monitor recorded at 8 kHz, read for the peer's tones as it grows."""
    WINDOW = 400  # 50 ms

    def __init__(self, source, path):
        self.path = path
        self.out = open(path, "wb")
        self.started = time.monotonic()
        self.process = subprocess.Popen(["parec", "-d", source, "--rate=8000", "--channels=1",
                                         "--format=s16le", "--raw", "--latency-msec=20"],
                                        stdout=self.out)
        self.done = 0
        self.windows = []  # (dominant tone or None)

    def tones(self):
        """The runs of one tone of at least 0.3 s: (hz, start in CLOCK_MONOTONIC seconds)."""
        with open(self.path, "rb") as f:
            f.seek(self.done * 2 * self.WINDOW)
            data = f.read()
        n = len(data) // (2 * self.WINDOW)
        for k in range(n):
            w = struct.unpack_from("<%dh" % self.WINDOW, data, k * 2 * self.WINDOW)
            self.windows.append(dominant(w))
        self.done += n
        runs, start, current = [], 0, None
        for i, hz in enumerate(self.windows + [None]):
            if hz != current:
                if current is not None and i - start >= 6:
                    runs.append((current, self.started + start * self.WINDOW / 8000))
                start, current = i, hz
        return runs

    def loudness(self):
        with open(self.path, "rb") as f:
            data = f.read()
        n = len(data) // 2
        if n == 0:
            return 0.0
        s = struct.unpack("<%dh" % n, data[:2 * n])
        return math.sqrt(sum(x * x for x in s) / n) / 32768

    def stop(self):
        self.process.terminate()
        self.process.wait(5)
        self.out.close()


def dominant(window):
    """The reply tone that holds the window, or None."""
    powers = []
    n = len(window)
    for hz in REPLY_HZ:
        c = 2 * math.cos(2 * math.pi * hz / 8000)
        s1 = s2 = 0.0
        for x in window:
            s1, s2 = x / 32768 + c * s1 - s2, s1
        powers.append((s1 * s1 + s2 * s2 - c * s1 * s2) * 4 / (n * n))
    best = max(range(len(powers)), key=lambda i: powers[i])
    # A pure tone's power here is twice the window's mean square; speech comes nowhere near.
    mean_square = sum((x / 32768) ** 2 for x in window) / n
    pure = powers[best] > 0.8 * 2 * mean_square
    return REPLY_HZ[best] if powers[best] > 1e-4 and pure else None


def play(path, device="mic"):
    started = time.monotonic()
    return subprocess.Popen(["paplay", "-d", device, "--latency-msec=20", path]), started

