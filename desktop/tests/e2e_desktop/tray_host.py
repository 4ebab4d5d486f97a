#!/usr/bin/python3
# A tray host on the session bus: owns org.kde.StatusNotifierWatcher, records the items that
# register, and on request clicks an entry of the latest item's menu over com.canonical.dbusmenu,
# describes the item (its properties and its menu) or activates it as a left click does.
# Usage: tray_host.py <control fifo> <answer file>; each control line is "click <label>",
# "describe" or "activate".
import json, sys, threading
from gi.repository import Gio, GLib

WATCHER = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>"""

items = []
fifo, answers = sys.argv[1], sys.argv[2]
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
info = Gio.DBusNodeInfo.new_for_xml(WATCHER).interfaces[0]


def say(line):
    with open(answers, "a") as f:
        f.write(line + "\n")


def call(method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        sender = invocation.get_sender()
        path = service if service.startswith("/") else "/StatusNotifierItem"
        name = sender if service.startswith("/") else service
        items.append((name, path))
        say("registered %s %s" % (name, path))
    invocation.return_value(None)


def prop(conn, sender, path, iface, name):
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", ["%s%s" % i for i in items]),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0)}[name]


bus.register_object("/StatusNotifierWatcher", info,
                    lambda c, s, p, i, m, params, inv: call(m, params, inv), prop, None)
Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", 0, None, None)


def item_properties():
    name, path = items[-1]  # the latest start's item
    return bus.call_sync(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                         GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)),
                         None, 0, 5000, None).unpack()[0]


def menu_layout():
    name, menu = items[-1][0], item_properties()["Menu"]
    return name, menu, bus.call_sync(name, menu, "com.canonical.dbusmenu", "GetLayout",
                                     GLib.Variant("(iias)", (0, -1, [])),
                                     None, 0, 5000, None).unpack()[1]


def describe():
    p = item_properties()
    say("item " + json.dumps({k: p.get(k) for k in ("IconName", "IconThemePath", "Title")}))
    say("menu " + json.dumps([c[1] for c in menu_layout()[2][2]]))


def activate():
    name, path = items[-1]
    try:
        bus.call_sync(name, path, "org.kde.StatusNotifierItem", "Activate",
                      GLib.Variant("(ii)", (0, 0)), None, 0, 5000, None)
        say("activated")
    except GLib.Error as e:
        say("activate failed: " + e.message)


def click(label):
    name, menu, layout = menu_layout()
    for child in layout[2]:
        if child[1].get("label") == label:
            bus.call_sync(name, menu, "com.canonical.dbusmenu", "Event",
                          GLib.Variant("(isvu)", (child[0], "clicked", GLib.Variant("i", 0), 0)),
                          None, 0, 5000, None)
            say("clicked " + label)
            return
    say("no entry " + label + " in " + repr([c[1].get("label") for c in layout[2]]))


def control():
    with open(fifo) as f:
        for line in f:
            cmd, _, arg = line.strip().partition(" ")
            if cmd == "click":
                GLib.idle_add(lambda a=arg: (click(a), False)[1])
            elif cmd in ("describe", "activate"):
                GLib.idle_add(lambda c=cmd: (globals()[c](), False)[1])


threading.Thread(target=control, daemon=True).start()
say("ready")
GLib.MainLoop().run()
