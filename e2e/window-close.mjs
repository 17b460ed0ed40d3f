// Closing a window as the desktop's close button does: the WM_DELETE_WINDOW message of the
// window's protocols, sent to the application's top-level windows on its display (Xvfb has no
// window manager to send it).
import { execFileSync } from 'node:child_process';

const SEND = `
import ctypes, sys
x = ctypes.cdll.LoadLibrary('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('l', ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [('xclient', ClientMessage), ('pad', ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
x.XFlush.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
if not d:
    sys.exit('no display')
for w in sys.argv[1:]:
    e = Event()
    e.xclient.type = 33
    e.xclient.window = int(w)
    e.xclient.message_type = x.XInternAtom(d, b'WM_PROTOCOLS', 0)
    e.xclient.format = 32
    e.xclient.l[0] = x.XInternAtom(d, b'WM_DELETE_WINDOW', 0)
    x.XSendEvent(d, int(w), 0, 0, ctypes.byref(e))
x.XFlush(d)
`;

/** Sends the close of the desktop to the visible windows of process `pid` on `display`. */
export function closeWindowOf(display, pid) {
  const env = { ...process.env, DISPLAY: display };
  const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { env })
    .toString()
    .split('\n')
    .filter((l) => /^\d+$/.test(l));
  if (ids.length === 0) throw new Error(`no visible window of process ${pid}`);
  execFileSync('python3', ['-c', SEND, ...ids], { env, timeout: 10000 });
}
