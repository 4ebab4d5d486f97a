#!/usr/bin/python3
# The whole program driven as a user drives it, through WebKit's WebDriver, inside the desktop of
# desktop_env.sh, against the peers host. One scenario a run:
#   road         first start to a running translation, the tray, the usage page, the quit and a
#                second start that restores everything
#   refused-key  a key the service refuses
#   cable-lost   the cable's sink unloaded while translating, then loaded again
#   peer-dies    the live peer drops its connections mid-turn
#   read-only    the data folder cannot be written
#   both-sides   a call program speaking while the user speaks: both directions at once
#   session-end  SIGTERM after a translated turn, as a logout sends it, then a start again that
#                ends with its display
#   late-server  the sound server starts after the program
#   server-restart  the sound server restarts under a translation: the cable comes back by itself
#   tray-and-icons  the tray item as a host reads and clicks it, an application's own icon
#   soak         (by hand, not on CI) ten minutes of translating, for the memory figure
# Usage: road.py <scenario> <test form> <peers host> <texts folder> <artifact folder> [minutes]
# Prints the figures it measures as "figure <name>: <value>"; exit 0 when the scenario held.
import json, os, shutil, signal, struct, subprocess, sys, time, traceback, wave, zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import *  # noqa: E402,F403

DATA = os.environ["XDG_DATA_HOME"]
program = peers_program = artifacts = en = fr = None
minutes = 10.0


def configure(test_form, peers_host, texts_folder, artifact_folder):
    """What the scenarios run against; the resource benchmark sets it too when it imports them."""
    global program, peers_program, artifacts, en, fr
    program, peers_program, artifacts = test_form, peers_host, artifact_folder
    en = Texts(texts_folder, "en")
    fr = Texts(texts_folder, "fr")
SPEECH = ["Good morning, how are you?", "The weather is lovely today.", "See you tomorrow."]


def figure(name, value):
    log("figure %s: %s" % (name, value))


class CpuMeter:
    """The CPU the program and its web processes take from now on, as shares of one core."""

    def __init__(self, s):
        self.s = s
        self.start = {p: cpu_seconds(p) for p in [s.pid] + s.web_processes()}
        self.t0 = time.monotonic()

    def figures(self, what):
        spent = time.monotonic() - self.t0
        own = cpu_seconds(self.s.pid) - self.start[self.s.pid]
        web = sum(cpu_seconds(p) - c for p, c in self.start.items()
                  if p != self.s.pid and alive(p))
        figure("CPU while translating %s (program)" % what,
               "%.1f %% of one core" % (100 * own / spent))
        figure("CPU while translating %s (web processes)" % what,
               "%.1f %% of one core" % (100 * web / spent))


class Run:
    """The peers host, one WebKitWebDriver and the program sessions of one scenario."""

    def __init__(self):
        self.peers = Peers(peers_program, HOME, os.path.join(artifacts, "peers.log"))
        os.environ.update(self.peers.environment())
        self.drivers = []
        self.current = None

    def start(self, name, wrap=()):
        driver = Driver(os.path.join(artifacts, name + ".log"), wrap)
        self.drivers.append(driver)
        try:
            s = Session(driver, program, artifacts)
        except (WebDriverError, OSError, Failed) as e:
            if self.current is not None:
                raise
            # Never reached the program at all: this machine's WebDriver cannot drive it.
            log("skipped: WebKitWebDriver opened no session on the program: %s" % e)
            self.close()
            sys.exit(77)
        s.name = name
        self.current = s
        return s

    def first_start(self, name):
        """The first start on an empty data folder shows the guide."""
        s = self.start(name)
        s.wait_text(en("onboarding.welcome.title"), 30)
        return s

    def quit(self, s, label="Quit"):
        """Quit from the tray: nothing is asked, the program ends."""
        tray_registered()
        seen = thread_names(s.pid)
        tray_click(label)

        def ended():
            names = thread_names(s.pid)
            if names:
                seen[:] = names
            return not alive(s.pid)
        wait("the program to end after Quit", ended, 20)
        figure("%s: threads seen last before the end" % s.name, " ".join(sorted(set(seen))))
        stopped_cleanly(s)
        self.drivers.remove(s.d)
        s.d.stop()

    def close(self):
        for d in self.drivers:
            d.stop()
        self.drivers = []
        self.peers.stop()
        # The program's own files (settings, usage, logs) go with the artifacts.
        if os.path.isdir(os.path.join(DATA, "Quorel")):
            shutil.copytree(os.path.join(DATA, "Quorel"), os.path.join(artifacts, "data"),
                            dirs_exist_ok=True)


def stopped_cleanly(s, quit_line="quit requested from the tray"):
    """The program's own log of its last start ends with the quit (the tray's unless told), the
    engine's end and the shutdown's last line, in this order. A start that could not write its log
    is let be."""
    path = os.path.join(DATA, "Quorel", "logs", "quorel.log")
    try:
        lines = open(path, encoding="utf-8", errors="replace").read().splitlines()
    except OSError:
        return
    starts = [i for i, l in enumerate(lines) if "quorel_desktop::app: Quorel " in l
              and l.endswith(" starting")]
    if not starts or not os.access(os.path.dirname(path), os.W_OK) or s.d.wrapped:
        return
    after = lines[starts[-1]:]
    at = 0
    for needed in (quit_line, "engine events closed, bridge stopped",
                   "quorel_desktop::app: Quorel stopped"):
        found = next((i for i in range(at, len(after)) if needed in after[i]), None)
        if found is None:
            raise Failed("%s: the log of its last start has no %r after the quit:\n%s"
                         % (s.name, needed, "\n".join(after[-10:])))
        at = found + 1


def pick_language(s, side, name):
    s.click("the %s language field" % side, css='button[aria-controls="lang-%s-list"]' % side)
    s.type_into('.menu input[role="combobox"]', name)
    s.click("the option %s" % name,
            xpath="//*[@id='lang-%s-list']//*[@role='option'][.//*[normalize-space()=%s]]"
            % (side, xpath_text(name)))


def shows_placeholder(s, side):
    e = s.find(css="#lang-%s-value" % side)
    return e is None or "placeholder" in (s.call("GET", "/element/%s/attribute/class" % e) or "")


def onboard(s, key=GOOD_KEY, shots=lambda name: None, until=None):
    """The first-run guide to its end (or to the step `until`): the languages, the key on the paid
    slot, the voice trial skipped, the cable installed from the page."""
    s.wait_text(en("onboarding.welcome.title"), 30)
    shots("01-welcome")
    s.button(en("onboarding.welcome.start"))
    s.wait_text(en("onboarding.languages.title"))
    if shows_placeholder(s, "mine"):
        pick_language(s, "mine", "English")
    pick_language(s, "theirs", "French")
    shots("02-languages")
    s.button(en("onboarding.actions.next"))
    s.wait_text(en("onboarding.connection.title"))
    s.click("the paid slot", xpath="//*[@role='radio'][normalize-space()=%s]"
            % xpath_text(en("apiKey.slots.paid")))
    s.type_into("#api-key-field", key)
    shots("03-key")
    s.button(en("apiKey.verify"))
    if until == "key":
        return
    s.wait_text(en("apiKey.accepted"))
    s.button(en("common.done"))
    s.click("the consent", css='.onb-accord input[type="checkbox"]')
    shots("04-connected")
    s.button(en("onboarding.actions.next"))
    s.wait_text(en("onboarding.tryVoice.title"))
    shots("05-voice-trial")
    s.button(en("onboarding.actions.skip"))
    s.wait_text(en("onboarding.calls.title"))
    if en("onboarding.calls.ready") not in s.text():
        s.click("the cable's install button", css=".cable-actions button.btn")
        s.wait_text(en("onboarding.calls.ready"))
    # The Linux words: the call program is told the microphone the sound server lists.
    s.wait_text(en("onboarding.calls.readyHint"))
    windows_words = [w for w in ("Windows", "VB-CABLE", "CABLE Output", "VB-Audio") if w in s.text()]
    if "Quorel cable microphone" not in s.text() or windows_words:
        raise Failed("the calls step speaks of %s: %r" % (windows_words or "no cable microphone",
                                                          s.text()))
    shots("06-calls")
    s.button(en("onboarding.actions.finish"))
    wait("the mode screen", lambda: s.find(css=".modes"))


def radio(s, what, label):
    s.click(what, xpath="//*[@role='radio' or @role='tab'][normalize-space()=%s]" % xpath_text(label))


def start_translation(s, scope="mine"):
    """From the mode screen, on the user's own side unless told (the other side needs a call
    program)."""
    radio(s, "the scope " + scope, en("scope." + scope))
    wait("the scope " + scope, lambda: s.snapshot()["settings"].get("callScope") == scope)
    s.click("the start button", css=".start-button")
    wait("translation on", lambda: s.snapshot()["translationEnabled"])


def bubble_status(s):
    """The bubble's status words (its state's title)."""
    return s.js("const e = document.querySelector('.bulle .etat-b'); return e ? e.title : null")


def outbound(s):
    return s.snapshot().get("outbound") or {}


def wait_stream_live(s, limit=20):
    try:
        # Dormant until speech comes: the session opens on the first turn.
        wait("the user's side translating",
             lambda: (outbound(s).get("state") or {}).get("name") in ("dormant", "live"), limit)
    except Failed as e:
        raise Failed("%s; the snapshot: %s" % (e, json.dumps(outbound(s))))


def translate_speech(run, s, name, texts=SPEECH, ordered=True):
    """Speech played into the microphone while the cable is recorded: the tones on the cable in
    order (only their count when the other side's turns are numbered among them) and the peer's
    turns, with the two latency figures."""
    before = run.peers.turns()
    timeline, length, onsets = speech_timeline(HOME, texts)
    rec = Recorder("quorel_cable.monitor", os.path.join(HOME, name + "-cable.raw"))
    player, played_at = play(timeline)
    expected = [REPLY_HZ[(len(before["turns"]) + k) % 3] for k in range(len(texts))]
    tones = wait("the %d answers on the cable" % len(texts),
                 lambda: (lambda t: t if len(t) >= len(texts) else None)(rec.tones()),
                 length + 15, every=0.25)
    player.wait(30)
    rec.stop()
    got = [hz for hz, _ in tones]
    if ordered and got[:len(texts)] != expected:
        raise Failed("the cable heard %s, not %s" % (got, expected))
    def answered():
        new = run.peers.turns()["turns"][len(before["turns"]):]
        return len(new) >= len(texts) and all(t["usage"] for t in new) and new
    new = wait("the peer's usage of every turn", answered)
    for k, t in enumerate(new if ordered else []):
        if k < len(onsets):
            figure("%s turn %d: speech onset -> peer" % (name, k),
                   "%.0f ms" % (1000 * (t["speech"] - played_at - onsets[k])))
        if k < len(tones) and t["first-block"]:
            figure("%s turn %d: peer block -> cable" % (name, k),
                   "%.0f ms" % (1000 * (tones[k][1] - t["first-block"])))
    return new


def usage_page(s):
    s.click("the settings button", css=".tb .gear")
    s.click("the usage entry", xpath="//button[.//strong[normalize-space()=%s]]"
            % xpath_text(en("settings.nav.usage")))
    s.wait_content(en("usage.paid.cost"))
    return s.text()


# ---- scenarios ----------------------------------------------------------------------------------

def road(run):
    s = run.first_start("first-start")
    figure("start to the main window's first paint", "%.2f s" % wait(
        "the first paint", s.first_paint_s, 30))
    figure("resident memory after start (program)", "%d KiB" % rss_kib(s.pid))
    figure("resident memory after start (web processes)",
           "%d KiB" % sum(rss_kib(p) for p in s.web_processes()))
    onboard(s, shots=s.shots)
    if s.snapshot()["settings"].get("onboardingDone") is not True:
        raise Failed("the guide's end was not saved")
    # The mode screen in call mode, both themes, English then French.
    radio(s, "the call mode", en("modes.call"))
    wait("the call mode", lambda: s.find(xpath="//*[@role='tab'][@aria-selected='true']"
                                         "[normalize-space()=%s]" % xpath_text(en("modes.call"))))
    if s.snapshot()["mode"] != "call":
        raise Failed("the mode screen is not in call mode")
    s.shots("07-mode-en")
    s.invoke("set_ui_language", {"language": "fr"})
    s.wait_text(fr("modes.call"))
    s.shots("07-mode-fr")
    s.invoke("set_ui_language", {"language": "en"})
    s.wait_text(en("modes.call"))

    start_translation(s)
    wait_stream_live(s)
    s.shots("08-translating")
    s.show_bubble()
    on = wait("the bubble's state", lambda: bubble_status(s))
    log("the bubble while translating: %s" % on)
    if on != en("call.live"):
        raise Failed("the bubble shows %r while translating" % on)
    s.shots("08-translating")
    cpu = CpuMeter(s)
    turns = translate_speech(run, s, "road")
    cpu.figures("the user's side")

    # The tray's toggle stops it; the bubble follows.
    tray_click("Stop translating")
    wait("translation off", lambda: not s.snapshot()["translationEnabled"])
    wait("the bubble to show the stop", lambda: bubble_status(s) == en("call.ready"))
    s.shots("09-stopped")
    s.show_main()

    # The usage page: the peer's tokens counted, and their cost.
    prompt = sum(t["prompt"] for t in turns)
    response = sum(t["response"] for t in turns)
    usage = wait("the usage of the turns", lambda: (lambda u: u if u.get("inputTokens", 0) >= prompt
                 and u.get("outputTokens", 0) >= response else None)(
                     (s.snapshot().get("usage") or {}).get("today") or {}))
    if (usage["inputTokens"], usage["outputTokens"]) != (prompt, response) \
            or not usage.get("costUsdMicros"):
        raise Failed("today's usage %s is not the peer's %d and %d tokens with their cost"
                     % (json.dumps(usage), prompt, response))
    figure("tokens counted today", "%s in, %s out (peer: %d, %d)" % (
        usage.get("inputTokens"), usage.get("outputTokens"), prompt, response))
    page = usage_page(s)
    if "$" not in page:
        raise Failed("the usage page shows no cost: %r" % page)
    s.shots("10-usage")
    s.js("document.querySelector('.tb .back, .tb .close')?.click()")

    settings = s.snapshot()["settings"]
    place = s.rect()
    run.quit(s)

    # A second start: no guide, the same settings, the key from the keyring, the window in place.
    found = subprocess.run(["secret-tool", "search", "--all", "xdg:schema", "org.quorel.Credential"],
                           capture_output=True, text=True).stdout
    if "org.quorel.Credential" not in found and "target" not in found:
        raise Failed("the key is not in the keyring")
    s = run.start("second-start")
    wait("the mode screen", lambda: s.find(css=".modes"), 30)
    if en("onboarding.welcome.title") in s.text():
        raise Failed("the guide showed again")
    snap = s.snapshot()
    if not snap.get("apiKeyPresent"):
        raise Failed("the key did not come back from the keyring")
    again = snap["settings"]
    changed = {k: (settings.get(k), again.get(k)) for k in set(settings) | set(again)
               if settings.get(k) != again.get(k)}
    if changed:
        raise Failed("settings not restored: %s" % changed)
    now = s.rect()
    if (now["x"], now["y"]) != (place["x"], place["y"]):
        raise Failed("the main window moved from %s to %s" % (place, now))
    s.shots("11-second-start")
    start_translation(s)
    wait_stream_live(s)
    s.invoke("set_translation_enabled", {"enabled": False})
    wait("translation off", lambda: not s.snapshot()["translationEnabled"])
    run.quit(s)


def refused_key(run):
    s = run.start("refused-key")
    onboard(s, key=REFUSED_KEY, until="key")
    s.wait_text(en("apiKey.rejected") if "rejected" in en.data["apiKey"] else
                en("errors.api_key_rejected"))
    s.shot("refused-key")
    if s.snapshot().get("apiKeyPresent"):
        raise Failed("a refused key was stored")
    # Nothing else broke: the right key then passes, and the guide goes on.
    s.type_into("#api-key-field", GOOD_KEY + "\ue007")  # Enter submits the form
    s.wait_text(en("apiKey.accepted"))
    wait("the key stored", lambda: s.snapshot().get("apiKeyPresent"))
    run.quit(s)


def translating(run, name):
    s = run.first_start(name)
    onboard(s)
    start_translation(s)
    wait_stream_live(s)
    return s


def cable_lost(run):
    s = translating(run, "cable-lost")
    s.show_bubble()
    unload_cable_sink()
    errors = [en("errors." + c) for c in ("device_lost", "virtual_mic_missing", "device_not_found",
                                          "device_unavailable")]

    def shown():
        snap = s.snapshot()
        code = (snap.get("outbound") or {}).get("lastError")
        text = s.content() + " " + (bubble_status(s) or "")
        seen = [e for e in errors if e in text]
        return code and seen and {"code": code, "page": seen, "bubble": bubble_status(s),
                                   "cable": (snap.get("devices") or {}).get("virtualMic")}
    try:
        found = wait("the cable's loss on the page", shown, 20)
    except Failed as e:
        raise Failed("%s; the user's side: %s; devices: %s" % (
            e, json.dumps(outbound(s)), json.dumps(s.snapshot().get("devices"))))
    log("after the unload: %s" % json.dumps(found))
    s.shot("cable-lost")
    load_cable()
    wait_stream_live(s, 30)
    translate_speech(run, s, "cable-back", SPEECH[:1])
    wait("the bubble live again", lambda: bubble_status(s) == en("call.live"))
    run.quit(s)


def peer_dies(run):
    s = translating(run, "peer-dies")
    s.show_bubble()
    timeline, length, _ = speech_timeline(HOME, SPEECH[:1])
    before = run.peers.turns()["connections"]
    player, _ = play(timeline)
    answer = run.peers.ask("break-mid-turn")
    if not answer.startswith("broken"):
        raise Failed("the peer never answered a turn to die in")
    trace = []

    def shown():
        o = outbound(s)
        item = (bubble_status(s), (o.get("state") or {}).get("name"), o.get("lastError"),
                (o.get("connection") or {}).get("cause"))
        if not trace or trace[-1] != item:
            trace.append(item)
        return item[0] not in (en("call.live"), None) and item
    try:
        wait("the session error on the page", shown, 20, every=0.02)
    finally:
        log("after the peer died: %s" % json.dumps(trace))
    s.shot("peer-died")
    player.wait(30)
    translate_speech(run, s, "after-peer", SPEECH[1:2])
    if run.peers.turns()["connections"] <= before:
        raise Failed("the next turn opened no new session")
    run.quit(s)


def read_only(run):
    s = run.first_start("read-only-first")
    onboard(s)
    s.invoke("set_theme", {"theme": "dark"})
    wait("the dark theme", lambda: s.snapshot()["settings"].get("theme") == "dark", 5)
    run.quit(s)
    saved = {}
    for root, _, files in os.walk(DATA):
        for f in files:
            p = os.path.join(root, f)
            if not p.endswith(".log") and "/logs/" not in p:
                saved[p] = open(p, "rb").read()
    if os.geteuid() == 0:
        wrap = ["unshare", "--mount", "sh", "-c",
                'mount --bind -o ro "$0" "$0" && exec "$@"', DATA]
        if subprocess.run(wrap + ["true"]).returncode != 0:
            log("skipped: as root the data folder can only be made read-only in a mount namespace,"
                " and unshare cannot make one here")
            sys.exit(77)
    else:
        wrap = []
        subprocess.run(["chmod", "-R", "a-w", DATA], check=True)
    s = run.start("read-only", wrap)
    wait("the mode screen", lambda: s.find(css=".modes"), 30)
    # The change is kept in memory; the failed save comes as an error, which the settings show.
    s.click("the settings button", css=".tb .gear")
    s.invoke("set_theme", {"theme": "light"})
    s.wait_content(en("errors.settings_unavailable"))
    s.shot("read-only")
    run.quit(s)
    if not wrap:
        subprocess.run(["chmod", "-R", "u+w", DATA], check=True)
    for p, content in saved.items():
        if open(p, "rb").read() != content:
            raise Failed("%s changed" % p)
    s = run.start("read-only-after")
    wait("the mode screen", lambda: s.find(css=".modes"), 30)
    if s.snapshot()["settings"].get("theme") != "dark":
        raise Failed("the saved theme was lost")
    run.quit(s)


def start_with_call_program(s, app):
    """Both directions started from the mode screen, the call program `app` (playing already)
    picked as the one that holds the call."""
    found = wait("the call program among the apps", lambda: next(
        (a for a in (s.snapshot().get("devices") or {}).get("apps") or []
         if app in json.dumps(a)), None))
    log("the call program: %s" % json.dumps(found))
    radio(s, "the scope both", en("scope.both"))
    s.click("the start button", css=".start-button")
    # The start asks which program holds the call.
    entry = ("//*[@class='apppick']//*[@role='radio']"
             "[contains(normalize-space(), %s)]" % xpath_text(app))

    def picked():
        # The list follows the programs that play: an entry can be drawn again under the click.
        if s.find(xpath=entry + "[@aria-checked='true']"):
            return True
        e = s.find(xpath=entry)
        if e:
            try:
                s.call("POST", "/element/%s/click" % e, {})
            except WebDriverError:
                pass
        return False
    wait("the call program picked", picked, 20, every=0.2)
    s.click("the picker's start", css=".apppick-actions .btn:not(.sec):not(.ghost)")
    wait("translation on", lambda: s.snapshot()["translationEnabled"])


def both_sides(run):
    """A call program (a copy of paplay) speaking on the speakers while the user speaks: both
    directions translated at once, and the CPU this takes."""
    s = run.first_start("both-sides")
    onboard(s)
    app = os.path.join(HOME, "quorel-e2e-call-app")
    shutil.copy("/usr/bin/paplay", app)
    # Its speech begins 6 s in, time enough for the user to pick it and start; a faint hum
    # before it shows it playing.
    theirs, length, _ = speech_timeline(HOME, SPEECH[::-1], lead_s=6.0, hum=150)
    theirs_file = os.path.join(HOME, "theirs.wav")
    os.replace(theirs, theirs_file)
    # A copy of paplay under another name plays raw data unless told the file's format.
    call = subprocess.Popen([app, "--file-format=wav", "-d", "speakers", theirs_file])
    formats = wait("the call program's stream", lambda: stream_formats("quorel-e2e-call-app"), 10)
    log("the call program's stream: %s" % formats)
    if formats != ["s16le 1ch %dHz" % RATE]:
        raise Failed("the call program plays %s, not its file's s16le 1ch %d Hz" % (formats, RATE))
    start_with_call_program(s, os.path.basename(app))
    cpu = CpuMeter(s)
    translate_speech(run, s, "both-sides", ordered=False)
    call.wait(30)
    cpu.figures("both directions")
    peers = run.peers.turns()
    sides = [sum(1 for t in peers["turns"] if t["connection"] == c) for c in (0, 1)]
    log("turns of each session: %s" % sides)
    if peers["connections"] < 2 or min(sides) < len(SPEECH) - 1:
        raise Failed("both sides were not translated: %s" % json.dumps(peers))
    run.quit(s)


def solid_png(side, rgb):
    """A PNG file of one opaque colour."""
    row = b"\x00" + bytes(rgb) * side
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(row * side)) + chunk(b"IEND", b""))


def tray_and_icons(run):
    """The tray item as a host reads it (its icon, its menu's separator), a left click (the item's
    Activate) showing the main window in place of the bubble, and a playing application's own
    icon, from its desktop entry and the icon theme, in the picker."""
    app = os.path.join(HOME, "quorel-e2e-icon-app")
    shutil.copy("/usr/bin/paplay", app)
    os.makedirs(os.path.join(DATA, "applications"), exist_ok=True)
    with open(os.path.join(DATA, "applications", "quorel-e2e-icon-app.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Icon app\nExec=%s %%U\n"
                "Icon=quorel-e2e-icon-app\n" % app)
    icons = os.path.join(DATA, "icons", "hicolor", "64x64", "apps")
    os.makedirs(icons, exist_ok=True)
    with open(os.path.join(icons, "quorel-e2e-icon-app.png"), "wb") as f:
        f.write(solid_png(64, (200, 30, 160)))

    s = run.first_start("tray-and-icons")
    tray_registered()
    item, menu = tray_ask("describe", ["item ", "menu "])
    item, menu = json.loads(item[len("item "):]), json.loads(menu[len("menu "):])
    log("the tray item: %s; its menu: %s" % (item, menu))
    icon_file = os.path.join(item["IconThemePath"] or "", (item["IconName"] or "") + ".png")
    if not item["IconName"] or not os.path.isfile(icon_file):
        raise Failed("the tray item has no icon a host can find: %s" % item)
    kinds = [m.get("type", m.get("label")) for m in menu]
    if kinds[3:4] != ["separator"] or "" in kinds:
        raise Failed("the tray menu has no separator before Quit: %s" % kinds)

    onboard(s)
    s.show_bubble()
    if tray_ask("activate", [("activated", "activate failed")])[0] != "activated":
        raise Failed("the tray item refused Activate")
    s.main = wait("the main window after a left click", lambda: s.window_of(False))
    s.where = "main"
    wait("the bubble to go", lambda: s.window_of(True) is None)

    hum = os.path.join(HOME, "hum.wav")
    with wave.open(hum, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(22050)
        w.writeframes(struct.pack("<h", 300) * (22050 * 30))
    player = subprocess.Popen([app, "-d", "speakers", "--file-format=wav", hum])
    try:
        found = wait("the icon app among the apps", lambda: next(
            (a for a in (s.snapshot().get("devices") or {}).get("apps") or []
             if "quorel-e2e-icon-app" in json.dumps(a)), None))
        url = s.invoke("app_icon", {"id": found["id"]})
        if not (url or "").startswith("data:image/png;base64,"):
            raise Failed("no icon of its own for %s: %r" % (found["id"], url))
        radio(s, "the scope both", en("scope.both"))
        s.click("the start button", css=".start-button")
        wait("the app's own icon in the picker", lambda: s.find(
            xpath="//*[@class='apppick']//*[@role='radio'][contains(normalize-space(), "
                  "'quorel-e2e-icon-app') or contains(normalize-space(), 'Icon app')]"
                  "//img[contains(@class, 'own')]"))
        s.shot("tray-and-icons-picker")
    finally:
        player.kill()
        player.wait()
    run.quit(s)


def soak(run):
    """Ten minutes of translating with the peer answering continuously (by hand, not on CI)."""
    s = translating(run, "soak")
    figure("resident memory at the start of translating", "%d KiB" % rss_kib(s.pid))
    end = time.monotonic() + minutes * 60
    rounds = 0
    while time.monotonic() < end:
        translate_speech(run, s, "soak-%d" % rounds, SPEECH)
        rounds += 1
    figure("resident memory after %.0f minutes of translating (program)" % minutes,
           "%d KiB" % rss_kib(s.pid))
    figure("resident memory after %.0f minutes of translating (web processes)" % minutes,
           "%d KiB" % sum(rss_kib(p) for p in s.web_processes()))
    run.quit(s)


def today_usage(s):
    return (s.snapshot().get("usage") or {}).get("today") or {}


def session_end(run):
    """SIGTERM after a translated turn: the program ends as from the tray's Quit, and the next
    start finds the turn's tokens and no volume left to give back."""
    s = translating(run, "session-end")
    turns = translate_speech(run, s, "session-end", SPEECH[:1])
    prompt = sum(t["prompt"] for t in turns)
    response = sum(t["response"] for t in turns)
    wait("the turn's usage", lambda: today_usage(s).get("outputTokens", 0) >= response)
    os.kill(s.pid, signal.SIGTERM)
    wait("the program to end after SIGTERM", lambda: not alive(s.pid), 20)
    stopped_cleanly(s, "quit at the session's end: SIGTERM received")
    run.drivers.remove(s.d)
    s.d.stop()
    folder = os.path.join(DATA, "Quorel")
    if not os.path.exists(os.path.join(folder, "usage.json")):
        raise Failed("SIGTERM left no usage.json")
    s = run.start("session-end-again")
    wait("the mode screen", lambda: s.find(css=".modes"), 30)
    try:
        wait("the turn's tokens after the start again", lambda: (
            today_usage(s).get("inputTokens"), today_usage(s).get("outputTokens"))
            == (prompt, response), 10)
    except Failed:
        snap = s.snapshot()
        raise Failed("the next start counts %s, not the turn's %d and %d tokens (saved usage %s)"
                     % (json.dumps(snap.get("usage")), prompt, response, snap.get("savedUsage")))
    journal = os.path.join(folder, "volume-restore.json")
    left = json.load(open(journal)) if os.path.exists(journal) else []
    if left:
        raise Failed("the volume journal holds %s" % json.dumps(left))
    figure("tokens after SIGTERM and a start again", "%d in, %d out" % (prompt, response))
    # The session's end of the display: the server closes the program's connection.
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    window = next((l.split()[0] for l in tree.splitlines() if '"Quorel' in l), None)
    if window is None:
        raise Failed("no window of the program on the display")
    subprocess.run(["xkill", "-id", window], check=True, capture_output=True)
    wait("the program to end after its display closed", lambda: not alive(s.pid), 20)
    stopped_cleanly(s, "quit at the session's end: the display closed")
    run.drivers.remove(s.d)
    s.d.stop()
    output = open(os.path.join(artifacts, "session-end-again.log"), errors="replace").read()
    if "AddressSanitizer" in output or "runtime error" in output:
        raise Failed("the program's end after its display closed was not clean:\n%s"
                     % output[-3000:])


def pulse_daemon(command):
    """Stops or starts the desktop's sound server (a start comes back empty: no cable)."""
    subprocess.run([os.environ["QUOREL_E2E_PULSE_SCRIPT"], command,
                    os.environ["QUOREL_E2E_PULSE_DIR"]], check=True, capture_output=True)


def devices(s):
    return s.snapshot().get("devices") or {}


def has_render(s, sink):
    return any(d.get("id") == "pulse:sink:" + sink for d in devices(s).get("render") or [])


def late_server(run):
    """Started before the sound server: no devices and the warning, then the server, the cable
    and a translated turn."""
    pulse_daemon("stop")
    s = run.first_start("late-server")
    path = os.path.join(DATA, "Quorel", "logs", "quorel.log")
    wait("the warning about the missing sound server in the log", lambda: os.path.exists(path)
         and "audio: no sound server answered" in open(path, errors="replace").read(), 10)
    if devices(s).get("render") or devices(s).get("capture"):
        raise Failed("devices without a server: %s" % json.dumps(devices(s)))
    started = time.monotonic()
    pulse_daemon("start")
    load_cable()
    wait("the devices of the late server", lambda: has_render(s, "speakers")
         and devices(s).get("virtualMic", {}).get("status") == "ready", 20)
    figure("server start to its devices in the program", "%.1f s" % (time.monotonic() - started))
    onboard(s)
    start_translation(s)
    wait_stream_live(s)
    translate_speech(run, s, "late-server", SPEECH[:1])
    run.quit(s)


def server_restart(run):
    """The sound server restarts (as a new login restarts it) while the user's side translates:
    the cable, there before, comes back by itself and the streams open again."""
    s = translating(run, "server-restart")
    s.show_bubble()
    started = time.monotonic()
    pulse_daemon("start")  # stops the running server first
    wait("the cable back", lambda: "quorel_cable" in sinks(), 20)
    figure("server restart to the cable back", "%.1f s" % (time.monotonic() - started))
    wait("the cable in the program", lambda: devices(s).get("virtualMic", {}).get("status")
         == "ready", 20)
    wait_stream_live(s, 30)
    figure("server restart to the user's side translating again",
           "%.1f s" % (time.monotonic() - started))
    translate_speech(run, s, "server-restart", SPEECH[:1])
    wait("the bubble live again", lambda: bubble_status(s) == en("call.live"))
    s.shot("server-restart")
    run.quit(s)


SCENARIOS = {"road": road, "refused-key": refused_key, "cable-lost": cable_lost,
             "peer-dies": peer_dies, "read-only": read_only, "both-sides": both_sides,
             "soak": soak, "session-end": session_end, "late-server": late_server,
             "server-restart": server_restart, "tray-and-icons": tray_and_icons}

if __name__ == "__main__":
    scenario = sys.argv[1]
    configure(*sys.argv[2:6])
    if len(sys.argv) > 6:
        minutes = float(sys.argv[6])
    shutil.rmtree(artifacts, ignore_errors=True)  # only this run's files
    os.makedirs(artifacts)
    load_cable_first = scenario not in ("road", "refused-key", "late-server")
    if load_cable_first:
        load_cable()
    run = Run()
    try:
        SCENARIOS[scenario](run)
        log("%s: ok" % scenario)
    except (Failed, WebDriverError, subprocess.SubprocessError, OSError) as e:
        log("FAILED: %s: %s" % (scenario, e))
        traceback.print_exc()
        try:
            run.current.shot("failed")
            log("the page when it failed: %r" % run.current.text())
        except Exception:
            pass
        sys.exit(1)
    finally:
        run.close()
