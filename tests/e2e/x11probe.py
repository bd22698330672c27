"""What the X server itself says: the screen saver's state (XScreenSaverQueryInfo), the
DPMS power level, the pointer's current image (XFixesGetCursorImage) and single pixels of
the screen (XGetImage, fast enough to sample a few hundred times a second), via ctypes."""

import ctypes
import ctypes.util

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_xss = ctypes.CDLL(ctypes.util.find_library("Xss") or "libXss.so.1")
_xfixes = ctypes.CDLL(ctypes.util.find_library("Xfixes") or "libXfixes.so.3")
_xext = ctypes.CDLL(ctypes.util.find_library("Xext") or "libXext.so.6")

_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XFree.argtypes = [ctypes.c_void_p]

SCREEN_SAVER_OFF, SCREEN_SAVER_ON, SCREEN_SAVER_DISABLED = 0, 1, 3


class _XScreenSaverInfo(ctypes.Structure):
    _fields_ = [("window", ctypes.c_ulong), ("state", ctypes.c_int), ("kind", ctypes.c_int),
                ("til_or_since", ctypes.c_ulong), ("idle", ctypes.c_ulong), ("eventMask", ctypes.c_ulong)]


class _XFixesCursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort), ("cursor_serial", ctypes.c_ulong),
                ("pixels", ctypes.POINTER(ctypes.c_ulong)), ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


_xss.XScreenSaverAllocInfo.restype = ctypes.POINTER(_XScreenSaverInfo)
_xss.XScreenSaverQueryInfo.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XScreenSaverInfo)]
_xfixes.XFixesQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
_xfixes.XFixesQueryVersion.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
_xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_XFixesCursorImage)
_xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
_xext.DPMSQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
_xext.DPMSCapable.argtypes = [ctypes.c_void_p]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                           ctypes.c_ulong, ctypes.c_int]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_ZPIXMAP = 2
_ALL_PLANES = 0xFFFFFFFF


class _XImageHead(ctypes.Structure):
    # The leading fields of XImage, up to the pixel data of a 24-bit visual.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.POINTER(ctypes.c_ubyte))]
_xext.DPMSInfo.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ushort), ctypes.POINTER(ctypes.c_ubyte)]


class Display:
    def __init__(self):
        self.dpy = _x11.XOpenDisplay(None)
        if not self.dpy:
            raise RuntimeError("cannot open the X display")
        a, b = ctypes.c_int(), ctypes.c_int()
        if not _xfixes.XFixesQueryExtension(self.dpy, ctypes.byref(a), ctypes.byref(b)):
            raise RuntimeError("no XFIXES extension")
        major, minor = ctypes.c_int(6), ctypes.c_int(0)
        _xfixes.XFixesQueryVersion(self.dpy, ctypes.byref(major), ctypes.byref(minor))

    def close(self):
        _x11.XCloseDisplay(self.dpy)

    def screen_saver_state(self):
        info = _xss.XScreenSaverAllocInfo()
        _xss.XScreenSaverQueryInfo(self.dpy, _x11.XDefaultRootWindow(self.dpy), info)
        state = info.contents.state
        _x11.XFree(info)
        return state

    def dpms_level(self):
        """The DPMS power level (0 on, 1 standby, 2 suspend, 3 off) and whether DPMS is
        enabled; None when the server has no DPMS."""
        a, b = ctypes.c_int(), ctypes.c_int()
        if not _xext.DPMSQueryExtension(self.dpy, ctypes.byref(a), ctypes.byref(b)) or not _xext.DPMSCapable(self.dpy):
            return None
        level, enabled = ctypes.c_ushort(), ctypes.c_ubyte()
        _xext.DPMSInfo(self.dpy, ctypes.byref(level), ctypes.byref(enabled))
        return level.value, bool(enabled.value)

    def pixel(self, x, y):
        """The screen's pixel at x, y as (r, g, b), for a 24-bit TrueColor screen."""
        image = _x11.XGetImage(self.dpy, _x11.XDefaultRootWindow(self.dpy), x, y, 1, 1, _ALL_PLANES, _ZPIXMAP)
        if not image:
            raise RuntimeError("XGetImage failed")
        head = ctypes.cast(image, ctypes.POINTER(_XImageHead)).contents
        b, g, r = head.data[0], head.data[1], head.data[2]
        _x11.XFree(ctypes.cast(head.data, ctypes.c_void_p))
        _x11.XFree(image)
        return r, g, b

    def pointer_pixels_visible(self):
        """How many pixels of the pointer's current image are not wholly transparent."""
        image = _xfixes.XFixesGetCursorImage(self.dpy)
        if not image:
            raise RuntimeError("XFixesGetCursorImage failed")
        c = image.contents
        count = sum(1 for i in range(c.width * c.height) if (c.pixels[i] >> 24) & 0xFF)
        _x11.XFree(image)
        return count
