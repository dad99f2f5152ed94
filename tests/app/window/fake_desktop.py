#!/usr/bin/env python3
"""The two desktop services the tray test needs, on the session bus: a StatusNotifierWatcher with a host (so Qt
finds a system tray) and org.freedesktop.Notifications listing actions. It prints what happens, one line each
("ready", "item SERVICE", "notify ID BODY|ACTIONS"), and takes commands on standard input:
"click ID" (the notification's default action), "activate" (a left click on the tray icon), "menu LABEL"
(that entry of the tray icon's menu)."""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
WATCHER = "org.kde.StatusNotifierWatcher"
NOTIFICATIONS = "org.freedesktop.Notifications"
# Qt reads the watcher's properties through introspection, which dbus-python does not fill in for them.
WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
 <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
 <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
 <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
 <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
 <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>"""


def say(line):
    print(line, flush=True)


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        self.items.append(service if not service.startswith("/") else sender)
        say("item " + self.items[-1])

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"IsStatusNotifierHostRegistered": dbus.Boolean(True), "ProtocolVersion": dbus.Int32(0),
                "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s")}

    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s")
    def Introspect(self):
        return WATCHER_XML


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.count = 0

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body", "actions"]

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.count += 1
        say("notify %d %s|%s" % (self.count, body, ",".join(actions)))
        return self.count

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, id, action):
        pass


def menu_entry(layout, label):
    item_id, properties, children = layout
    if properties.get("label") == label:
        return item_id
    for child in children:
        found = menu_entry(child, label)
        if found is not None:
            return found
    return None


def main():
    bus = dbus.SessionBus()
    names = [dbus.service.BusName(WATCHER, bus), dbus.service.BusName(NOTIFICATIONS, bus)]
    watcher = Watcher(bus)
    notifications = Notifications(bus)

    def command(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        verb, _, rest = line.strip().partition(" ")
        try:
            if verb == "click":
                notifications.ActionInvoked(dbus.UInt32(int(rest)), "default")
            elif verb == "activate":
                item = bus.get_object(watcher.items[-1], "/StatusNotifierItem")
                item.Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface="org.kde.StatusNotifierItem")
            elif verb == "menu":
                item = bus.get_object(watcher.items[-1], "/StatusNotifierItem")
                path = item.Get("org.kde.StatusNotifierItem", "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
                menu = bus.get_object(watcher.items[-1], path)
                _, layout = menu.GetLayout(0, -1, [], dbus_interface="com.canonical.dbusmenu")
                entry = menu_entry(layout, rest)
                menu.Event(dbus.Int32(entry), "clicked", dbus.String("", variant_level=1), dbus.UInt32(0),
                           dbus_interface="com.canonical.dbusmenu")
            say("done " + verb)
        except Exception as e:  # the test reads the reason
            say("failed %s: %s" % (verb, e))
        return True

    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    say("ready")
    loop.run()
    del names


if __name__ == "__main__":
    main()
