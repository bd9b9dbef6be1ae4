#!/usr/bin/python3
"""A stand-in for the desktop portal's FileChooser on a private session bus.

usage: fake_portal.py DIR

Owns org.freedesktop.portal.Desktop, records every call it receives as one
line of DIR/calls.log and answers as DIR/answer.json says (read afresh for
every call). Writes DIR/ready once it owns the name.

Record lines (fields separated by tabs):
  Get <interface> <property>
  OpenFile|SaveFile <parent!r> <title!r> <options> <handle_token> <caller>
where <options> lists every option as name:signature=value, sorted by name,
with the handle token shown as <token>.

answer.json fields (all optional):
  response       the Response code (default 1)
  uris           the "uris" of a response 0; "{title}" is replaced by the title
  error          answer the method call with this D-Bus error name instead
  version_error  answer the "version" property read with an error
  delay_ms       wait this long between the method reply and the Response
  spoof          first send a Response with file:///spoofed from another connection
  early          send the Response before the method reply
  other_handle   answer on a handle path of the portal's own choosing, after a
                 decoy Response (file:///decoy) on the expected path
  vanish         reply, then leave the bus without a Response (a new connection
                 of the fake takes the name over at once)
"""
import json
import os
import sys

import dbus
import dbus.bus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = "org.freedesktop.portal.Desktop"
OBJECT = "/org/freedesktop/portal/desktop"
FILE_CHOOSER = "org.freedesktop.portal.FileChooser"
REQUEST = "org.freedesktop.portal.Request"
PROPERTIES = "org.freedesktop.DBus.Properties"

directory = sys.argv[1]


def signature(value):
    if isinstance(value, dbus.Boolean):
        return "b"
    if isinstance(value, dbus.Byte):
        return "y"
    if isinstance(value, dbus.UInt32):
        return "u"
    if isinstance(value, dbus.Int32):
        return "i"
    if isinstance(value, dbus.ObjectPath):
        return "o"
    if isinstance(value, dbus.String):
        return "s"
    if isinstance(value, dbus.Dictionary):
        return "a{%s}" % value.signature
    if isinstance(value, dbus.Array):
        return "a" + value.signature
    if isinstance(value, dbus.Struct):
        return "(" + "".join(signature(v) for v in value) + ")"
    return "?" + type(value).__name__


def plain(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.UInt32, dbus.Int32)):
        return int(value)
    if isinstance(value, dbus.String):
        return str(value)
    if isinstance(value, dbus.Array) and value.signature == "y":
        return bytes(int(b) for b in value)
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Struct):
        return tuple(plain(v) for v in value)
    return value


def record(line):
    with open(os.path.join(directory, "calls.log"), "a", encoding="utf-8") as f:
        f.write(line + "\n")


def answer():
    try:
        with open(os.path.join(directory, "answer.json"), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def request_path(sender, token):
    return "/org/freedesktop/portal/desktop/request/%s/%s" % (
        sender.lstrip(":").replace(".", "_"), token)


def response_message(path, destination, code, uris):
    message = dbus.lowlevel.SignalMessage(path, REQUEST, "Response")
    message.set_destination(destination)
    results = dbus.Dictionary({}, signature="sv")
    if uris is not None:
        results["uris"] = dbus.Array(uris, signature="s")
    message.append(dbus.UInt32(code), results, signature="ua{sv}")
    return message


def connect():
    """A private connection that owns (or queues for) the portal's name, serving a new Portal."""
    bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    bus.request_name(SERVICE, 0)
    return Portal(bus)


class Portal(dbus.service.Object):
    current = None
    loop = None

    def __init__(self, bus):
        super().__init__(bus, OBJECT)
        self.bus = bus
        self.spoofer = None
        self.retired = False
        Portal.current = self
        bus.call_on_disconnection(self.disconnected)

    def disconnected(self, _):
        if not self.retired:
            Portal.loop.quit()

    def vanish(self):
        # The successor queues for the name first, so that the bus hands it
        # over the moment this connection is gone.
        self.retired = True
        connect()
        self.remove_from_connection()
        self.bus.close()
        return False

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        record("Get\t%s\t%s" % (interface, name))
        if answer().get("version_error"):
            raise dbus.exceptions.DBusException("no version here", name="org.freedesktop.DBus.Error.Failed")
        if interface == FILE_CHOOSER and name == "version":
            return dbus.UInt32(3, variant_level=1)
        raise dbus.exceptions.DBusException("unknown property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(FILE_CHOOSER, in_signature="ssa{sv}", out_signature="o",
                         sender_keyword="sender", async_callbacks=("reply", "fail"))
    def OpenFile(self, parent, title, options, sender=None, reply=None, fail=None):
        self.serve("OpenFile", parent, title, options, sender, reply, fail)

    @dbus.service.method(FILE_CHOOSER, in_signature="ssa{sv}", out_signature="o",
                         sender_keyword="sender", async_callbacks=("reply", "fail"))
    def SaveFile(self, parent, title, options, sender=None, reply=None, fail=None):
        self.serve("SaveFile", parent, title, options, sender, reply, fail)

    def serve(self, method, parent, title, options, sender, reply, fail):
        token = str(options.get("handle_token", ""))
        shown = []
        for name in sorted(options):
            value = options[name]
            text = "<token>" if name == "handle_token" else repr(plain(value))
            shown.append("%s:%s=%s" % (name, signature(value), text))
        record("%s\t%r\t%r\t{%s}\t%s\t%s" % (method, str(parent), str(title), ", ".join(shown), token, sender))

        a = answer()
        if "error" in a:
            fail(dbus.exceptions.DBusException("refused by the test", name=a["error"]))
            return
        expected = request_path(sender, token)
        handle = expected
        if a.get("other_handle"):
            handle = "/org/freedesktop/portal/desktop/request/elsewhere/r%d" % os.getpid()
        code = int(a.get("response", 1))
        uris = [u.replace("{title}", str(title)) for u in a.get("uris", [])] if code == 0 else None

        def respond():
            if a.get("spoof"):
                if self.spoofer is None:
                    self.spoofer = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
                self.spoofer.send_message(response_message(handle, sender, 0, ["file:///spoofed"]))
                self.spoofer.flush()
                GLib.timeout_add(100, lambda: (self.bus.send_message(response_message(handle, sender, code, uris)), False)[1])
                return False
            if a.get("other_handle"):
                self.bus.send_message(response_message(expected, sender, 0, ["file:///decoy"]))
            self.bus.send_message(response_message(handle, sender, code, uris))
            return False

        if a.get("vanish"):
            reply(dbus.ObjectPath(handle))
            self.bus.flush()
            GLib.idle_add(self.vanish)
            return
        if a.get("early"):
            respond()
            reply(dbus.ObjectPath(handle))
            return
        reply(dbus.ObjectPath(handle))
        delay = int(a.get("delay_ms", 0))
        if delay > 0:
            GLib.timeout_add(delay, respond)
        else:
            GLib.idle_add(respond)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    Portal.loop = GLib.MainLoop()
    portal = connect()
    with open(os.path.join(directory, "ready"), "w") as f:
        f.write(portal.bus.get_unique_name() + "\n")
    Portal.loop.run()


if __name__ == "__main__":
    main()
