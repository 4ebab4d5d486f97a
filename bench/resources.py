#!/usr/bin/python3
# What the whole program costs while it runs: CPU per process and per thread and the memory (RSS
# and PSS) of the program and its WebKit processes, in the states of a call, with the cost of the
# same four streams moved by parec/pacat (the floor) beside. Runs inside the whole-program tests'
# desktop (desktop_env.sh) against the peers host, which answers every turn; started by
# bench/resources.sh, which says how to run it.
# Usage: resources.py <test form> <peers host> <texts folder> <out folder> <seconds a state>
#        <soak minutes>
# With QUOREL_BENCH_PERF=<folder>, perf records each state's processes there (its own cost shows
# in the figures then).
import os, shutil, signal, subprocess, sys, time, wave

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "desktop", "tests", "e2e_desktop"))
import road  # noqa: E402
from desktop import *  # noqa: E402,F403

program, peers_program, texts_folder, out = sys.argv[1:5]
WINDOW = float(sys.argv[5])
SOAK_MINUTES = float(sys.argv[6])
TICK = os.sysconf("SC_CLK_TCK")
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024
# The program's own streams: 50 ms captures, 40 ms playbacks asked for more every 10 ms.
CAPTURE = ["--format=float32le", "--rate=48000", "--channels=2", "--latency-msec=50"]
PLAYBACK = ["--format=float32le", "--rate=48000", "--channels=2", "--latency-msec=40",
            "--process-time-msec=10"]


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def ticks(stat):
    fields = stat.rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def family(pid):
    """The process and all its descendants."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        if alive(p):
            found.append(p)
            todo += children(p)
    return found


def switches(status):
    """Times the thread went off the CPU, by its own wait or taken off."""
    return sum(int(line.split()[1]) for line in status.splitlines()
               if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))


def threads(pid):
    """CPU ticks and context switches of each thread, by thread id: (name, ticks, switches)."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid) if os.path.isdir("/proc/%d" % pid) else []:
        task = "/proc/%d/task/%s/" % (pid, tid)
        stat = read(task + "stat")
        if stat:
            out[tid] = (read(task + "comm").strip(), ticks(stat), switches(read(task + "status")))
    return out


def memory(pid):
    """RSS and PSS in KiB."""
    rss = pss = 0
    for line in read("/proc/%d/smaps_rollup" % pid).splitlines():
        name, _, rest = line.partition(":")
        if name == "Rss":
            rss = int(rest.split()[0])
        elif name == "Pss":
            pss = int(rest.split()[0])
    return rss, pss


def kind(pid):
    name = process_name(pid)
    return {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}.get(name, name)


def measure(pids, seconds, profile=None):
    """CPU of each process and thread over `seconds` (shares of one core) and memory at the end;
    with `profile`, perf records call graphs of the processes into that file meanwhile."""
    perf = profile and subprocess.Popen(
        ["perf", "record", "-q", "-F", "499", "-g", "-o", profile, "-p", ",".join(map(str, pids)),
         "--", "sleep", str(seconds)], stdout=subprocess.DEVNULL)
    before = {p: threads(p) for p in pids}
    t0 = time.monotonic()
    time.sleep(seconds)  # the measuring window itself
    spent = time.monotonic() - t0
    rows = []
    for p in pids:
        after = threads(p)
        per_thread, wakes = {}, {}
        for tid, (name, t, w) in after.items():
            _, t0, w0 = before[p].get(tid, (name, 0, 0))
            per_thread[name] = per_thread.get(name, 0) + t - t0
            wakes[name] = wakes.get(name, 0) + w - w0
        cpu = sum(per_thread.values())
        rss, pss = memory(p)
        rows.append({"pid": p, "kind": kind(p), "cpu": 100.0 * cpu / TICK / spent,
                     "threads": {n: 100.0 * t / TICK / spent for n, t in per_thread.items()},
                     "wakes": {n: w / spent for n, w in wakes.items()},
                     "rss": rss, "pss": pss})
    if perf:
        perf.wait()
    return rows


def streams_of(pid):
    """How many streams the process has on the sound server."""
    n = 0
    for what in ("sink-inputs", "source-outputs"):
        n += pactl("list", what).count('application.process.id = "%d"' % pid)
    return n


class Bench:
    def __init__(self):
        self.states = []  # (name, rows, note)

    def state(self, name, pids, note=""):
        log("measuring: %s" % name)
        folder = os.environ.get("QUOREL_BENCH_PERF")
        profile = folder and os.path.join(folder, "".join(
            c if c.isalnum() else "-" for c in name) + ".data")
        rows = measure(pids, WINDOW, profile)
        self.states.append((name, rows, note))
        return rows

    def table(self, floor):
        lines = ["| state | program | web | network | all RSS MB | all PSS MB | web PSS MB | note |",
                 "|---|---|---|---|---|---|---|---|"]
        for name, rows, note in self.states:
            def cpu(k):
                got = [r["cpu"] for r in rows if r["kind"] == k]
                return "%.1f %%" % sum(got) if got else "-"
            own = [r for r in rows if r["kind"] not in ("web", "network")]
            lines.append("| %s | %s | %s | %s | %.0f | %.0f | %.0f | %s |" % (
                name, "%.1f %%" % sum(r["cpu"] for r in own), cpu("web"), cpu("network"),
                sum(r["rss"] for r in rows) / 1024, sum(r["pss"] for r in rows) / 1024,
                sum(r["pss"] for r in rows if r["kind"] == "web") / 1024, note))
        lines.append("| floor: 2 parec + 2 pacat | %.1f %% | | | %.0f | %.0f | | %.0f wake-ups/s |"
                     % (sum(r["cpu"] for r in floor), sum(r["rss"] for r in floor) / 1024,
                        sum(r["pss"] for r in floor) / 1024,
                        sum(sum(r["wakes"].values()) for r in floor)))
        lines.append("")
        lines.append("Threads above 0.3 % of a core (and their wake-ups a second), by state:")
        for name, rows, _ in self.states:
            lines.append("- %s:" % name)
            for r in rows:
                busy = sorted(((c, n) for n, c in r["threads"].items() if c >= 0.3), reverse=True)
                if busy:
                    lines.append("  - %s: %s" % (r["kind"], ", ".join(
                        "%s %.1f (%.0f)" % (n, c, r["wakes"][n]) for c, n in busy)))
        return "\n".join(lines)


def looped(path, seconds, to):
    """The WAV at `path` repeated until it lasts `seconds`."""
    with wave.open(path) as w:
        params, frames = w.getparams(), w.readframes(w.getnframes())
    times = int(seconds * params.framerate / params.nframes) + 1
    with wave.open(to, "wb") as w:
        w.setparams(params)
        w.writeframes(frames * times)
    return to


def floor(length):
    """Two captures and two playbacks at the program's latencies, nothing else."""
    procs = [subprocess.Popen(["parec", "-d", d] + CAPTURE, stdout=subprocess.DEVNULL)
             for d in ("microphone", "speakers.monitor")]
    zero = open("/dev/zero", "rb")
    procs += [subprocess.Popen(["pacat", "-d", d] + PLAYBACK, stdin=zero)
              for d in ("quorel_cable", "speakers")]
    wait("the floor's streams", lambda: all(streams_of(p.pid) for p in procs), 10)
    rows = measure([p.pid for p in procs], length)
    for p in procs:
        p.terminate()
        p.wait(5)
    zero.close()
    return rows


def main():
    os.makedirs(out, exist_ok=True)
    road.configure(program, peers_program, texts_folder, out)
    load_cable()
    log("measuring: the floor")
    low = floor(WINDOW)

    # Speech on both sides all along: the user's turns every 4 s, the call program's between them.
    length = 8 * WINDOW + 60 * SOAK_MINUTES + 120
    mine, _, _ = speech_timeline(HOME, road.SPEECH)
    mine = looped(mine, length, os.path.join(HOME, "mine-long.wav"))
    theirs, _, _ = speech_timeline(HOME, road.SPEECH[::-1], lead_s=2.0, hum=150)
    theirs = looped(theirs, length, os.path.join(HOME, "theirs-long.wav"))
    app = os.path.join(HOME, "quorel-bench-call-app")
    shutil.copy("/usr/bin/paplay", app)

    bench = Bench()
    run = road.Run()
    try:
        s = run.first_start("bench")
        road.onboard(s)
        radio = road.radio
        radio(s, "the call mode", road.en("modes.call"))
        wait("the mode screen", lambda: s.find(css=".modes"))
        every = lambda: family(s.pid)  # noqa: E731
        bench.state("not translating, main window shown", every(),
                    "%d streams" % streams_of(s.pid))

        call = subprocess.Popen([app, "--file-format=wav", "-d", "speakers", theirs])
        speaker, _ = play(mine)
        road.start_with_call_program(s, os.path.basename(app))
        before = len(run.peers.turns()["turns"])
        wait("turns answered on both sides", lambda: len(run.peers.turns()["turns"]) >= before + 4,
             60, every=0.5)
        bench.state("translating both, main window shown", every())
        # Between turns: both sides quiet, the last translations played out, the waves at rest.
        for player in (speaker, call):
            player.send_signal(signal.SIGSTOP)
        try:
            time.sleep(8)  # the peers' last answers playing out
            bench.state("translating both, nobody speaking, main window shown", every())
        finally:
            for player in (speaker, call):
                player.send_signal(signal.SIGCONT)  # a stopped player would outlive the run
        s.show_bubble()
        bench.state("translating both, bubble shown", every())
        s.show_main()
        s.fire("plugin:window|minimize")
        wait("the main window minimised", lambda: "Iconic" in subprocess.run(
            ["xprop", "-id", str(main_window()), "WM_STATE"], capture_output=True,
            text=True).stdout, 10)
        bench.state("translating both, main window minimised", every())
        s.show_main()

        # The long run: memory of each process at its start and end. A page shown again first
        # takes back what it let go of while minimised (its backing store, caches): that is no
        # growth of the call's.
        time.sleep(max(WINDOW, 20))  # the shown window settling
        start = {p: memory(p) for p in every()}
        names = {p: kind(p) for p in start}
        log("measuring: %.1f minutes of translating" % SOAK_MINUTES)
        trail = {p: [] for p in start}  # PSS each minute: a leak climbs, a heap settling levels
        for minute in range(int(SOAK_MINUTES)):
            time.sleep(60)  # the run's length itself
            for p in start:
                trail[p].append(memory(p)[1] if alive(p) else 0)
            log("minute %d: %s" % (minute + 1, ", ".join(
                "%s %.0f MB" % (names[p], trail[p][-1] / 1024) for p in start)))
        time.sleep(60 * (SOAK_MINUTES - int(SOAK_MINUTES)))
        growth = []
        for p, (rss, pss) in start.items():
            rss2, pss2 = memory(p) if alive(p) else (0, 0)
            growth.append("| %s | %.0f -> %.0f MB | %.0f -> %.0f MB | %+.1f %% | %s |" % (
                names[p], rss / 1024, rss2 / 1024, pss / 1024, pss2 / 1024,
                100.0 * (pss2 - pss) / max(pss, 1),
                " ".join("%.0f" % (k / 1024) for k in trail[p])))
        turns = len(run.peers.turns()["turns"])

        try:
            s.fire("plugin:window|close")
        except WebDriverError:
            pass  # the window may go before the script's answer comes back
        wait("the main window closed", lambda: not main_window(), 10)
        bench.state("translating both, main window closed to the tray", every())
        tray_click("Stop translating")
        bench.state("stopped after translating", every(), "%d streams" % streams_of(s.pid))
        tray_click("Quit")
        wait("the program to end", lambda: not alive(s.pid), 20)
        speaker.terminate()
        call.terminate()
    finally:
        run.close()

    report = "\n".join([
        "CPU in %% of one core over %.0f s a state; memory at the window's end." % WINDOW,
        "", bench.table(low), "",
        "Memory over %.1f minutes of translating both directions (%d turns answered in all):"
        % (SOAK_MINUTES, turns),
        "", "| process | RSS | PSS | PSS growth | PSS each minute, MB |", "|---|---|---|---|---|"] + growth)
    with open(os.path.join(out, "resources.md"), "w") as f:
        f.write(report + "\n")
    print(report)


def main_window():
    """The X id of the program's main window while it is mapped or iconic, or None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        fields = line.split()
        if len(fields) > 1 and fields[1] == '"Quorel":':
            state = subprocess.run(["xprop", "-id", fields[0], "WM_STATE"], capture_output=True,
                                   text=True).stdout
            if "Normal" in state or "Iconic" in state:
                return int(fields[0], 16)
    return None


if __name__ == "__main__":
    main()
