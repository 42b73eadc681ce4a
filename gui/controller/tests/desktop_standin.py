# A desktop for the controller's tests, on a private bus that stands in for
# both the session and the system bus (Debian's python3 with python3-dbus):
#   - a panel: org.kde.StatusNotifierWatcher, which reads the registered
#     status item's icon and menu as a panel does (com.canonical.dbusmenu);
#   - org.freedesktop.Notifications, which records what it is asked and
#     emits ActionInvoked for a click;
#   - the desktop portal's appearance setting (org.freedesktop.portal.Settings);
#   - org.freedesktop.locale1 with its "Locale" property.
# The test drives it through org.test.Desktop at /Control; every answer is
# JSON text. It prints "ready" once its names are owned.
# Like a real panel and notification daemon it never waits for the
# application it talks to: every call it makes to the application (reading
# the status item's icon and menu, clicking the menu) is asynchronous, its
# answer handled when it comes, so the application may call it meanwhile.
# HoldNotifications(true) makes the notifications service keep its answers
# (to Notify and to an introspection) until HoldNotifications(false), as a
# busy daemon does.
import base64, hashlib, json, sys, time
import dbus, dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
names = [dbus.service.BusName(n, bus) for n in (
    'org.kde.StatusNotifierWatcher', 'org.freedesktop.Notifications',
    'org.freedesktop.portal.Desktop', 'org.freedesktop.locale1', 'org.test.Desktop')]

PROPS = 'org.freedesktop.DBus.Properties'
WATCHER = 'org.kde.StatusNotifierWatcher'
ITEM = 'org.kde.StatusNotifierItem'
MENU = 'com.canonical.dbusmenu'

state = {'items': [], 'notifications': [], 'dark': False, 'locale': ['LANG=en_US.UTF-8'], 'icons': [],
         'hold': False, 'held': [], 'next': 0}


def item_proxy():
    service, path = state['items'][-1]
    return bus.get_object(service, path, introspect=False)


def pixmaps(value, pixels=False):
    """Each picture's size and digest, and with `pixels` its pixels (base64)."""
    return [dict({'w': int(w), 'h': int(h), 'sha': hashlib.sha256(bytes(data)).hexdigest()},
                 **({'argb': base64.b64encode(bytes(data)).decode()} if pixels else {})) for w, h, data in value]


def read_icon(done, failed, pixels=False):
    """Reads the status item's icon; done(pixmaps) or failed(error) later."""
    if not state['items']:
        done([])
        return
    item_proxy().Get(ITEM, 'IconPixmap', dbus_interface=PROPS,
                     reply_handler=lambda value: done(pixmaps(value, pixels)), error_handler=failed)


def on_new_icon(*args, **kwargs):
    told = time.monotonic()
    read_icon(lambda icon: state['icons'].append({'t': told, 'icon': icon}),
              lambda error: state['icons'].append({'t': told, 'error': str(error)}))


def with_menu(done, failed):
    """Finds the status item's menu object; done(menu proxy) later."""
    owner = state['items'][-1][0]
    item_proxy().Get(ITEM, 'Menu', dbus_interface=PROPS,
                     reply_handler=lambda path: done(bus.get_object(owner, path, introspect=False)),
                     error_handler=failed)


def held_or_now(answer):
    if state['hold']:
        state['held'].append(answer)
    else:
        answer()


class Watcher(dbus.service.Object):
    XML = '''<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>'''

    @dbus.service.method('org.freedesktop.DBus.Introspectable', out_signature='s')
    def Introspect(self):
        return self.XML

    @dbus.service.method(WATCHER, in_signature='s', sender_keyword='sender')
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith('/') else '/StatusNotifierItem'
        owner = sender if service.startswith('/') else service
        state['items'].append((owner, path))
        bus.add_signal_receiver(on_new_icon, 'NewIcon', ITEM, owner, path)
        self.StatusNotifierItemRegistered(service)

    @dbus.service.method(WATCHER, in_signature='s')
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature='s')
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.method(PROPS, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(PROPS, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return {'IsStatusNotifierHostRegistered': True, 'ProtocolVersion': dbus.Int32(0),
                'RegisteredStatusNotifierItems': dbus.Array([s for s, _ in state['items']], signature='s')}


class Notifications(dbus.service.Object):
    @dbus.service.method('org.freedesktop.DBus.Introspectable', out_signature='s',
                         async_callbacks=('reply', 'error'))
    def Introspect(self, reply, error):
        held_or_now(lambda: reply('<node><interface name="org.freedesktop.Notifications"/></node>'))

    @dbus.service.method('org.freedesktop.Notifications', in_signature='susssasa{sv}i', out_signature='u',
                         async_callbacks=('reply', 'error'))
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout, reply, error):
        # As a server does: a notification shown with the id it replaces
        # takes its place (and its id); any other gets a new id.
        replaced = [n for n in state['notifications'] if n['id'] == int(replaces) and not n['closed']]
        if replaces and replaced:
            number = int(replaces)
            replaced[0]['closed'] = True
        else:
            state['next'] += 1
            number = state['next']
        record = {'id': number, 'summary': str(summary), 'body': str(body), 'icon': str(icon),
                  'timeout': int(timeout), 'actions': [str(a) for a in actions], 'replaces': int(replaces),
                  'closed': False, 'answered': False}
        state['notifications'].append(record)

        def answer():
            record['answered'] = True
            reply(dbus.UInt32(number))
        held_or_now(answer)

    @dbus.service.method('org.freedesktop.Notifications', in_signature='u')
    def CloseNotification(self, number):
        for n in state['notifications']:
            if n['id'] == number and not n['closed']:
                n['closed'] = True
                n['closedByCall'] = True

    @dbus.service.method('org.freedesktop.Notifications', out_signature='as')
    def GetCapabilities(self):
        return ['actions', 'body']

    @dbus.service.signal('org.freedesktop.Notifications', signature='us')
    def ActionInvoked(self, number, key):
        pass


class Portal(dbus.service.Object):
    @dbus.service.method('org.freedesktop.portal.Settings', in_signature='ss', out_signature='v')
    def Read(self, group, key):
        if (group, key) != ('org.freedesktop.appearance', 'color-scheme'):
            raise dbus.exceptions.DBusException('no such setting', name='org.freedesktop.portal.Error.NotFound')
        return dbus.UInt32(1 if state['dark'] else 2, variant_level=1)

    @dbus.service.signal('org.freedesktop.portal.Settings', signature='ssv')
    def SettingChanged(self, group, key, value):
        pass


class Locale(dbus.service.Object):
    @dbus.service.method(PROPS, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        return dbus.Array(state['locale'], signature='s')

    @dbus.service.signal(PROPS, signature='sa{sv}as')
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


watcher = Watcher(bus, '/StatusNotifierWatcher')
notifications = Notifications(bus, '/org/freedesktop/Notifications')
portal = Portal(bus, '/org/freedesktop/portal/desktop')
locale = Locale(bus, '/org/freedesktop/locale1')


def menu_entries(layout):
    number, props, children = layout
    entries = []
    for child in children:
        cid, cprops, grandchildren = child
        entry = {'id': int(cid)}
        for key in ('label', 'enabled', 'visible', 'type', 'toggle-type', 'toggle-state', 'children-display'):
            if key in cprops:
                value = cprops[key]
                entry[key] = bool(value) if isinstance(value, dbus.Boolean) else (
                    int(value) if isinstance(value, (dbus.Int32, dbus.UInt32)) else str(value))
        if grandchildren:
            entry['children'] = menu_entries(child)
        entries.append(entry)
    return entries


class Control(dbus.service.Object):
    @dbus.service.method('org.test.Desktop', in_signature='b')
    def SetDark(self, dark):
        state['dark'] = bool(dark)
        portal.SettingChanged('org.freedesktop.appearance', 'color-scheme',
                              dbus.UInt32(1 if state['dark'] else 2, variant_level=1))

    @dbus.service.method('org.test.Desktop', in_signature='asb')
    def SetLocale(self, entries, invalidate):
        state['locale'] = [str(e) for e in entries]
        if invalidate:
            locale.PropertiesChanged('org.freedesktop.locale1', dbus.Dictionary({}, signature='sv'), ['Locale'])
        else:
            locale.PropertiesChanged('org.freedesktop.locale1',
                                     dbus.Dictionary({'Locale': dbus.Array(state['locale'], signature='s')},
                                                     signature='sv'), dbus.Array([], signature='s'))

    @dbus.service.method('org.test.Desktop', in_signature='u')
    def ClickNotification(self, number):
        notifications.ActionInvoked(number, 'default')

    @dbus.service.method('org.test.Desktop', out_signature='s')
    def Notifications(self):
        return json.dumps(state['notifications'])

    @dbus.service.method('org.test.Desktop', out_signature='s')
    def Items(self):
        return json.dumps([s for s, _ in state['items']])

    @dbus.service.method('org.test.Desktop', in_signature='b')
    def HoldNotifications(self, hold):
        state['hold'] = bool(hold)
        while not state['hold'] and state['held']:
            state['held'].pop(0)()

    @dbus.service.method('org.test.Desktop', out_signature='s', async_callbacks=('reply', 'error'))
    def Icon(self, reply, error):
        read_icon(lambda icon: reply(json.dumps(icon)), error, pixels=True)

    @dbus.service.method('org.test.Desktop', out_signature='s')
    def IconHistory(self):
        return json.dumps(state['icons'])

    @dbus.service.method('org.test.Desktop', out_signature='s', async_callbacks=('reply', 'error'))
    def OpenMenu(self, reply, error):
        def opened(menu):
            def laid_out(revision, layout):
                reply(json.dumps(menu_entries(layout)))
            menu.AboutToShow(0, dbus_interface=MENU,
                             reply_handler=lambda *ignored: menu.GetLayout(
                                 0, -1, dbus.Array([], signature='s'), dbus_interface=MENU,
                                 reply_handler=laid_out, error_handler=error),
                             error_handler=error)
        with_menu(opened, error)

    @dbus.service.method('org.test.Desktop', out_signature='s', async_callbacks=('reply', 'error'))
    def MenuLayout(self, reply, error):
        """The menu as a host that never sends AboutToShow reads it."""
        with_menu(lambda menu: menu.GetLayout(0, -1, dbus.Array([], signature='s'), dbus_interface=MENU,
                                              reply_handler=lambda revision, layout: reply(
                                                  json.dumps(menu_entries(layout))),
                                              error_handler=error), error)

    @dbus.service.method('org.test.Desktop', in_signature='s', async_callbacks=('reply', 'error'))
    def ClickItem(self, how, reply, error):
        """A click on the status item, as a panel sends it: 'Activate' for the
        primary button, 'ContextMenu' for the secondary one."""
        if not state['items']:
            error(dbus.exceptions.DBusException('no status item'))
            return
        item_proxy().get_dbus_method(str(how), ITEM)(dbus.Int32(10), dbus.Int32(10),
                                                     reply_handler=lambda *ignored: reply(), error_handler=error)

    @dbus.service.method('org.test.Desktop', out_signature='s', async_callbacks=('reply', 'error'))
    def ToolTip(self, reply, error):
        """The status item's tooltip: its icon name, title and text."""
        if not state['items']:
            error(dbus.exceptions.DBusException('no status item'))
            return
        item_proxy().Get(ITEM, 'ToolTip', dbus_interface=PROPS,
                         reply_handler=lambda tip: reply(json.dumps(
                             {'icon': str(tip[0]), 'pictures': len(tip[1]), 'title': str(tip[2]),
                              'text': str(tip[3])})),
                         error_handler=error)

    @dbus.service.method('org.test.Desktop', in_signature='ai', out_signature='s',
                         async_callbacks=('reply', 'error'))
    def MenuEvents(self, numbers, reply, error):
        """Clicks on the entries in one EventGroup, as a panel sends them; the
        ids the menu does not know, or the error of the call."""
        events = dbus.Array([dbus.Struct((dbus.Int32(n), 'clicked', dbus.String('', variant_level=1),
                                          dbus.UInt32(0))) for n in numbers], signature='(isvu)')
        with_menu(lambda menu: menu.EventGroup(
            events, dbus_interface=MENU,
            reply_handler=lambda unknown: reply(json.dumps({'idErrors': [int(n) for n in unknown]})),
            error_handler=lambda e: reply(json.dumps({'error': e.get_dbus_name()}))), error)

    @dbus.service.method('org.test.Desktop', in_signature='i', out_signature='s',
                         async_callbacks=('reply', 'error'))
    def MenuEvent(self, number, reply, error):
        """A click on one entry with Event; the error of the call, if any."""
        with_menu(lambda menu: menu.Event(
            number, 'clicked', dbus.String('', variant_level=1), dbus.UInt32(0), dbus_interface=MENU,
            reply_handler=lambda *ignored: reply(json.dumps({})),
            error_handler=lambda e: reply(json.dumps({'error': e.get_dbus_name()}))), error)

    @dbus.service.method('org.test.Desktop', in_signature='ai', out_signature='s',
                         async_callbacks=('reply', 'error'))
    def MenuProperties(self, numbers, reply, error):
        """The entries' properties as GetGroupProperties gives them, by id."""
        with_menu(lambda menu: menu.GetGroupProperties(
            dbus.Array(numbers, signature='i'), dbus.Array([], signature='s'), dbus_interface=MENU,
            reply_handler=lambda found: reply(json.dumps({str(int(n)): sorted(str(k) for k in props)
                                                          for n, props in found})),
            error_handler=lambda e: reply(json.dumps({'error': e.get_dbus_name()}))), error)

    @dbus.service.method('org.test.Desktop', in_signature='i', async_callbacks=('reply', 'error'))
    def ClickMenu(self, number, reply, error):
        with_menu(lambda menu: menu.Event(number, 'clicked', dbus.String('', variant_level=1), dbus.UInt32(0),
                                          dbus_interface=MENU, reply_handler=lambda *ignored: reply(),
                                          error_handler=error), error)


control = Control(bus, '/Control')
print('ready', flush=True)
GLib.MainLoop().run()
