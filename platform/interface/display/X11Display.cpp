// The X11 back end: one X window per shown window, pixels pushed with XShm when the server
// offers it (XPutImage otherwise), and an event pump thread that turns X input into the
// platform's messages, posted to the window's looper. It never takes a window's lock, so a
// window thread may call into it at any time.
#include "platform/interface/display/ClipboardBridge.h"
#include "platform/interface/display/Display.h"

#ifdef KELVARA_HAVE_X11

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#include <ctype.h>
#include <locale.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/app/AppDefs.h"
#include "platform/app/Looper.h"
#include "platform/app/Message.h"
#include "platform/kernel/OS.h"

namespace platform {
namespace display {

namespace {

// Modifier bits as InterfaceDefs.h gives them (kept here so this layer needs no header of
// the kit above it).
const uint32 _kShift = 0x1 | 0x100, _kCommand = 0x2 | 0x400, _kControl = 0x4 | 0x1000;
// These two are single bits, while Shift, Command and Control above each set two at once, so code
// that tests them with & matches on either bit.
const uint32 _kCapsLock = 0x8, _kNumLock = 0x20;
// In microseconds, the unit of system_time(): half a second, measured from one press to the next.
const bigtime_t _kDoubleClick = 500000;

// X errors (a focus request on a window not yet viewable, a vanished window) are reported and
// never end the process, as Xlib's default handler would.
int _IgnoreError(::Display*, XErrorEvent* event) {
  // Printed only when the variable is set. Xlib ignores the return value, so the failed request is
  // simply dropped and the caller carries on.
  if (getenv("KELVARA_X11_DEBUG") != NULL)
    fprintf(stderr, "display: X error %d (request %d)\n", event->error_code, event->request_code);
  return 0;
}

// The server went away (it was stopped, or the connection broke): every later call is
// skipped instead of ending the process, as Xlib would by default.
std::atomic<bool> _connectionLost{false};
// Runs as the exit handler Xlib calls after _IOError, in place of ending the process. The exchange
// makes the message appear once even if several threads run into the dead connection.
void _ConnectionLost(::Display*, void*) {
  if (!_connectionLost.exchange(true)) fprintf(stderr, "display: the X connection was lost\n");
}
// Xlib calls this first on a fatal I/O error and then the exit handler set in CreateX11Display.
// Returning is enough, because _ConnectionLost does the work.
int _IOError(::Display*) { return 0; }

// Holds the display lock for a scope and flushes what was sent. `live` is false once the
// connection is lost: then nothing may be sent.
class _DisplayLock {
 public:
  explicit _DisplayLock(::Display* dpy) : live(false), fDpy(dpy) {
    XLockDisplay(dpy);
    // Read only after the lock is held, because the connection may be lost while this thread waits
    // for it. Callers must test `live` before they send anything.
    live = !_connectionLost.load();
  }
  ~_DisplayLock() {
    // Checked again since a call within the scope may itself have found the connection broken. The
    // unlock below happens either way, or the other threads would wait forever.
    if (live && !_connectionLost.load()) XFlush(fDpy);
    XUnlockDisplay(fDpy);
  }
  _DisplayLock(const _DisplayLock&) = delete;
  _DisplayLock& operator=(const _DisplayLock&) = delete;
  bool live;

 private:
  ::Display* fDpy;
};

// Set by _ShmError and read by _EnsureImage around a single attach attempt. It has to be cleared
// before each attempt, as nothing else resets it.
bool _shmFailed = false;
int _ShmError(::Display*, XErrorEvent*) {
  _shmFailed = true;
  return 0;
}

// Turns an X state mask into the platform's bits, taking Mod1 as Command and Mod2 as Num Lock, the
// usual X layout. Shift with Mod1 gives 0x101 | 0x402 = 0x503.
uint32 _Modifiers(unsigned int state) {
  uint32 m = 0;
  if (state & ShiftMask) m |= _kShift;
  if (state & ControlMask) m |= _kControl;
  if (state & Mod1Mask) m |= _kCommand;
  if (state & LockMask) m |= _kCapsLock;
  if (state & Mod2Mask) m |= _kNumLock;
  return m;
}

// X numbers the middle button 2 and the right one 3, while the platform gives the right button bit
// 2 and the middle one bit 4, hence the crossed order. Left and right held together give 3.
uint32 _Buttons(unsigned int state) {
  uint32 b = 0;
  if (state & Button1Mask) b |= 1;
  if (state & Button3Mask) b |= 2;
  if (state & Button2Mask) b |= 4;
  return b;
}

// The same mapping as _Buttons, for the one button an event is about. Other buttons give 0, which
// leaves a button mask unchanged when it is merged in.
uint32 _ButtonBit(unsigned int button) {
  switch (button) {
    case 1: return 1;
    case 3: return 2;
    case 2: return 4;
    default: return 0;
  }
}

// The key byte of keys without a character.
int _SpecialByte(KeySym sym) {
  // Keypad keys share the byte of their main-block twins. The result is -1 when the key has no
  // such byte, so callers test for >= 0.
  switch (sym) {
    case XK_Home: case XK_KP_Home: return 0x01;
    case XK_End: case XK_KP_End: return 0x04;
    case XK_Insert: case XK_KP_Insert: return 0x05;
    case XK_BackSpace: return 0x08;
    case XK_Tab: case XK_ISO_Left_Tab: return 0x09;
    case XK_Return: case XK_KP_Enter: return 0x0a;
    case XK_Prior: case XK_KP_Prior: return 0x0b;
    case XK_Next: case XK_KP_Next: return 0x0c;
    case XK_Escape: return 0x1b;
    case XK_Left: case XK_KP_Left: return 0x1c;
    case XK_Right: case XK_KP_Right: return 0x1d;
    case XK_Up: case XK_KP_Up: return 0x1e;
    case XK_Down: case XK_KP_Down: return 0x1f;
    case XK_Delete: case XK_KP_Delete: return 0x7f;
    default: break;
  }
  // All twelve function keys share one byte; the "key" field of the message, the keycode, tells
  // them apart.
  if (sym >= XK_F1 && sym <= XK_F12) return 0x10;
  return -1;
}

bool _IsModifierKey(KeySym sym) {
  return IsModifierKey(sym) || sym == XK_Caps_Lock || sym == XK_Num_Lock || sym == XK_Mode_switch;
}

// Encodes one code point in one to four bytes. U+00E9 becomes C3 A9 (0xC0 | 3, 0x80 | 0x29) and
// U+20AC becomes E2 82 AC. Surrogates and range are not checked here.
std::string _Utf8(uint32 c) {
  std::string s;
  if (c < 0x80) {
    s += (char)c;
  } else if (c < 0x800) {
    s += (char)(0xC0 | (c >> 6));
    s += (char)(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += (char)(0xE0 | (c >> 12));
    s += (char)(0x80 | ((c >> 6) & 0x3F));
    s += (char)(0x80 | (c & 0x3F));
  } else {
    s += (char)(0xF0 | (c >> 18));
    s += (char)(0x80 | ((c >> 12) & 0x3F));
    s += (char)(0x80 | ((c >> 6) & 0x3F));
    s += (char)(0x80 | (c & 0x3F));
  }
  return s;
}

// The character of a keysym without an input method: Latin-1 and the Unicode keysyms.
uint32 _KeysymChar(KeySym sym) {
  // Latin-1 keysyms equal their code points, so they pass through unchanged. The control ranges
  // are left out.
  if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff)) return (uint32)sym;
  // Unicode keysyms carry the code point in the low 24 bits: 0x010020ac gives 0x20ac. For anything
  // else the 0 below means no character.
  if ((sym & 0xff000000) == 0x01000000) return (uint32)(sym & 0x00ffffff);
  return 0;
}

class X11Display;

// Used from two sides: window threads call the public methods and the pump thread calls
// HandleEvent. The display lock guards the state both touch, namely the known geometry, the
// pending focus and grab flags and the image.
class X11Window : public NativeWindow {
 public:
  X11Window(X11Display* display, const WindowParams& params);
  ~X11Window() override;
  void SetTitle(const char* title) override;
  void MoveTo(int32 x, int32 y) override;
  void ResizeTo(int32 width, int32 height) override;
  void SetSizeLimits(int32 minW, int32 minH, int32 maxW, int32 maxH) override;
  void Show() override;
  void Hide() override;
  void Activate() override;
  void Push(const uint8* data, int32 stride, int32 width, int32 height, int32 left, int32 top,
            int32 right, int32 bottom) override;
  void Sync() override;
  void SetCursor(int32 cursorId) override;
  void GrabInput(bool grab) override;
  unsigned long NativeId() const override { return fWindow; }

  // Pump thread, display locked.
  void HandleEvent(XEvent* event);

 private:
  friend class X11Display;
  void _SetHints();
  bool _EnsureImage(int32 width, int32 height);
  void _FreeImage();
  void _PutImage(int32 left, int32 top, int32 width, int32 height);
  void _Post(BMessage* message);
  BMessage* _MouseMessage(uint32 what, int x, int y, int rootX, int rootY, unsigned int state);

  X11Display* fDisplay;
  ::Display* fDpy;
  // Stays 0 when the window could not be created; CreateWindow then deletes the object instead of
  // handing it out.
  Window fWindow;
  GC fGC;
  XIC fIC;
  WindowParams fParams;
  XImage* fImage;
  XShmSegmentInfo fShm;
  // Says who owns the pixels of fImage: a shared memory segment when true, a malloc block that
  // XDestroyImage frees when false.
  bool fUsesShm;
  int32 fImageW, fImageH;
  // The geometry last asked for or last reported. HandleEvent posts a moved or resized message
  // only when the server's values differ from these, so a program's own request does not come back
  // as a change if it is granted as asked.
  int32 fKnownW, fKnownH, fKnownX, fKnownY;
  bool fMapped;
  // Focus and grab requests made while the window was not viewable. MapNotify carries them out
  // once and clears them; Hide drops them, so a later Show does not take the input by surprise.
  bool fWantsFocus;
  bool fWantsGrab;
  int32 fCursor;
};

// Owns the connection's shared resources, the map from X window ids to X11Window objects and the
// pump thread. Where both locks are needed, the display lock is taken first and fWindowsLock
// second; the reverse order could deadlock with the pump.
class X11Display : public Display {
 public:
  X11Display(::Display* dpy);
  ~X11Display() override;
  const char* Kind() const override { return "x11"; }
  NativeWindow* CreateWindow(const WindowParams& params) override;
  bool ScreenSize(int32* width, int32* height) override;
  bool CaptureScreen(int32 left, int32 top, int32 width, int32 height, uint8* out,
                     int32 stride) override;

  void Register(X11Window* window) {
    std::lock_guard<std::mutex> guard(fWindowsLock);
    fWindows[window->fWindow] = window;
  }
  void Unregister(X11Window* window) {
    std::lock_guard<std::mutex> guard(fWindowsLock);
    fWindows.erase(window->fWindow);
  }
  // Floating windows stay above the others when there is no window manager to keep them so.
  void RaiseFloating() {
    // The caller already holds the display lock, which also guards the fMapped flags read here. It
    // must not hold fWindowsLock, as the mutex is not recursive.
    std::lock_guard<std::mutex> guard(fWindowsLock);
    for (auto& entry : fWindows)
      if (entry.second->fParams.floating && entry.second->fMapped) XRaiseWindow(fDpy, entry.first);
  }
  Cursor CursorFor(int32 id);
  int32 ClickCount(unsigned int button, int x, int y, bigtime_t when);

  ::Display* fDpy;
  int fScreen;
  Window fRoot;
  Visual* fVisual;
  int fDepth;
  // Starts as the server's answer and turns false for the whole display once a window fails to set
  // up a segment, so later images do not try again.
  bool fShm;
  XIM fIM;
  Atom fWmProtocols, fWmDelete, fNetWmName, fUtf8, fWindowType, fTypeNormal, fTypeUtility,
      fTypeTooltip, fNetWmState, fStateAbove;

 private:
  void _Pump();

  int fWake[2];
  std::thread fPump;
  std::mutex fWindowsLock;
  std::map<Window, X11Window*> fWindows;
  // Has no lock of its own: CursorFor must be called with the display locked, as SetCursor does.
  std::map<int32, Cursor> fCursors;
  // The click state needs no lock, because ClickCount is called only from HandleEvent on the pump
  // thread.
  bigtime_t fLastClickTime = 0;
  unsigned int fLastClickButton = 0;
  int fLastClickX = 0, fLastClickY = 0, fClicks = 0;
};

// --- X11Display ------------------------------------------------------------------------------

X11Display::X11Display(::Display* dpy) : fDpy(dpy) {
  fScreen = DefaultScreen(dpy);
  fRoot = RootWindow(dpy, fScreen);
  fVisual = DefaultVisual(dpy, fScreen);
  fDepth = DefaultDepth(dpy, fScreen);
  fShm = XShmQueryExtension(dpy) && getenv("KELVARA_X11_NO_SHM") == NULL;
  XSetLocaleModifiers("");
  fIM = XOpenIM(dpy, NULL, NULL, NULL);
  // Without a usable input method from the environment, Xlib's built-in one is tried. If that
  // fails too, fIM stays NULL, windows get no input context and keys are translated from their
  // keysyms alone.
  if (fIM == NULL) {
    XSetLocaleModifiers("@im=none");
    fIM = XOpenIM(dpy, NULL, NULL, NULL);
  }
  fWmProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  fWmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  fNetWmName = XInternAtom(dpy, "_NET_WM_NAME", False);
  fUtf8 = XInternAtom(dpy, "UTF8_STRING", False);
  fWindowType = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
  fTypeNormal = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_NORMAL", False);
  fTypeUtility = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_UTILITY", False);
  fTypeTooltip = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
  fNetWmState = XInternAtom(dpy, "_NET_WM_STATE", False);
  fStateAbove = XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False);
  if (pipe(fWake) != 0) fWake[0] = fWake[1] = -1;
  // Started last, because the pump uses the fields and atoms set above. It captures this and runs
  // until the connection is lost, so the display object must stay alive that long.
  fPump = std::thread([this] { _Pump(); });
  fPump.detach();
}

X11Display::~X11Display() {}

NativeWindow* X11Display::CreateWindow(const WindowParams& params) {
  X11Window* window = new (std::nothrow) X11Window(this, params);
  if (window == NULL) return NULL;
  // The constructor cannot return an error, so an id of 0 reports failure. The object is not
  // registered yet, and its destructor copes with that.
  if (window->fWindow == 0) {
    delete window;
    return NULL;
  }
  // Until this point the pump finds no entry for the id and drops the window's events. The window
  // is not mapped yet, so no input is lost.
  Register(window);
  return window;
}

// These macros read what Xlib stored about the screen when the connection opened, so nothing is
// sent to the server.
bool X11Display::ScreenSize(int32* width, int32* height) {
  *width = DisplayWidth(fDpy, fScreen);
  *height = DisplayHeight(fDpy, fScreen);
  return true;
}

bool X11Display::CaptureScreen(int32 left, int32 top, int32 width, int32 height, uint8* out,
                               int32 stride) {
  XLockDisplay(fDpy);
  if (_connectionLost.load()) {
    XUnlockDisplay(fDpy);
    return false;
  }
  // Makes the server finish the requests already sent, so pushes made before the capture are in
  // the picture.
  XSync(fDpy, False);
  XImage* image = XGetImage(fDpy, fRoot, left, top, (unsigned)width, (unsigned)height, AllPlanes,
                            ZPixmap);
  // The image now lives in client memory, so the slow pixel loop can run without holding up the
  // pump and the window threads.
  XUnlockDisplay(fDpy);
  if (image == NULL) return false;
  for (int32 y = 0; y < height; y++) {
    uint32* row = (uint32*)(out + (size_t)y * stride);
    // Stride counts bytes while row counts 32-bit pixels. X leaves the top byte undefined or zero
    // on common 24-bit screens, so alpha is forced to opaque.
    for (int32 x = 0; x < width; x++) row[x] = (uint32)XGetPixel(image, x, y) | 0xff000000u;
  }
  XDestroyImage(image);
  return true;
}

// Creates each font cursor on first use and keeps it under its id. An unknown id gets the arrow,
// cached under that id as well.
Cursor X11Display::CursorFor(int32 id) {
  auto it = fCursors.find(id);
  if (it != fCursors.end()) return it->second;
  unsigned int shape = XC_left_ptr;
  switch (id) {
    case 2: shape = XC_xterm; break;
    case 3: shape = XC_hand2; break;
    case 4: case 5: shape = XC_fleur; break;
    case 6: shape = XC_sb_h_double_arrow; break;
    case 7: shape = XC_sb_v_double_arrow; break;
    case 8: shape = XC_X_cursor; break;
    case 9: shape = XC_watch; break;
    default: break;
  }
  Cursor cursor = XCreateFontCursor(fDpy, shape);
  fCursors[id] = cursor;
  return cursor;
}

// Counts presses that follow each other closely with the same button and within 4 pixels. Presses
// at 0, 300000 and 700000 microseconds give 1, 2, 3, since each gap is measured from the previous
// press; a gap of 500001 starts again at 1. The first press gives 1 because no X button has number
// 0.
int32 X11Display::ClickCount(unsigned int button, int x, int y, bigtime_t when) {
  if (button == fLastClickButton && when - fLastClickTime <= _kDoubleClick &&
      abs(x - fLastClickX) <= 4 && abs(y - fLastClickY) <= 4)
    fClicks++;
  else
    fClicks = 1;
  fLastClickButton = button;
  fLastClickTime = when;
  fLastClickX = x;
  fLastClickY = y;
  return fClicks;
}

void X11Display::_Pump() {
  const int fd = ConnectionNumber(fDpy);
  for (;;) {
    if (_connectionLost.load()) return;
    XLockDisplay(fDpy);
    while (!_connectionLost.load() && XPending(fDpy) > 0) {
      XEvent event;
      XNextEvent(fDpy, &event);
      // The input method sees each event first. Those it consumes, such as the keys of a compose
      // sequence, must not be handled again.
      if (XFilterEvent(&event, None)) continue;
      Window target = event.xany.window;
      // Held until HandleEvent returns, so Unregister cannot finish while the window is in use.
      // HandleEvent must therefore not call anything that takes fWindowsLock, such as Show or
      // Activate.
      std::lock_guard<std::mutex> guard(fWindowsLock);
      auto it = fWindows.find(target);
      if (it != fWindows.end()) it->second->HandleEvent(&event);
    }
    if (!_connectionLost.load()) XFlush(fDpy);
    // Released before the poll, so window threads can draw while the pump waits.
    XUnlockDisplay(fDpy);
    struct pollfd fds[1] = {{fd, POLLIN, 0}};
    // The timeout matters: a call on another thread may read events from the socket into Xlib's
    // queue, and poll would then see nothing to read. The loop looks at the queue again after at
    // most 100 ms.
    poll(fds, 1, 100);
  }
}

// --- X11Window ---------------------------------------------------------------------------------

X11Window::X11Window(X11Display* display, const WindowParams& params)
    : fDisplay(display),
      fDpy(display->fDpy),
      fWindow(0),
      fGC(0),
      fIC(NULL),
      fParams(params),
      fImage(NULL),
      fUsesShm(false),
      fImageW(0),
      fImageH(0),
      fKnownW(params.width),
      fKnownH(params.height),
      fKnownX(params.x),
      fKnownY(params.y),
      fMapped(false),
      fWantsFocus(false),
      fWantsGrab(false),
      fCursor(1) {
  memset(&fShm, 0, sizeof(fShm));
  _DisplayLock lock(fDpy);
  if (!lock.live) return;
  XSetWindowAttributes attrs;
  memset(&attrs, 0, sizeof(attrs));
  // An unbordered window bypasses the window manager, which then neither decorates nor places it.
  attrs.override_redirect = params.bordered ? False : True;
  // With no background the server does not clear exposed areas before the image is put there,
  // which avoids flicker. The gravity below keeps the old pixels at the top left while the window
  // is resized.
  attrs.background_pixmap = None;
  attrs.bit_gravity = NorthWestGravity;
  attrs.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                     ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask |
                     FocusChangeMask | StructureNotifyMask;
  fWindow = XCreateWindow(fDpy, display->fRoot, params.x, params.y,
                          (unsigned)(params.width > 0 ? params.width : 1),
                          (unsigned)(params.height > 0 ? params.height : 1), 0, display->fDepth,
                          InputOutput, display->fVisual,
                          CWOverrideRedirect | CWBackPixmap | CWBitGravity | CWEventMask, &attrs);
  if (fWindow != 0) {
    fGC = XCreateGC(fDpy, fWindow, 0, NULL);
    // Asks the window manager to send a message when the user closes the window. Without it the
    // manager may cut the whole connection instead.
    XSetWMProtocols(fDpy, fWindow, &display->fWmDelete, 1);
    XClassHint* hint = XAllocClassHint();
    hint->res_name = (char*)"kelvara";
    hint->res_class = (char*)"Kelvara";
    XSetClassHint(fDpy, fWindow, hint);
    XFree(hint);
    XWMHints* wm = XAllocWMHints();
    wm->flags = InputHint;
    wm->input = params.avoidFocus ? False : True;
    XSetWMHints(fDpy, fWindow, wm);
    XFree(wm);
    Atom type = !params.bordered ? display->fTypeTooltip
                               : (params.floating ? display->fTypeUtility : display->fTypeNormal);
    XChangeProperty(fDpy, fWindow, display->fWindowType, XA_ATOM, 32, PropModeReplace,
                    (unsigned char*)&type, 1);
    if (params.floating)
      XChangeProperty(fDpy, fWindow, display->fNetWmState, XA_ATOM, 32, PropModeReplace,
                      (unsigned char*)&display->fStateAbove, 1);
    if (display->fIM != NULL)
      fIC = XCreateIC(display->fIM, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                      XNClientWindow, fWindow, XNFocusWindow, fWindow, NULL);
    _SetHints();
  }
  // Takes the display lock a second time, which Xlib allows on the same thread. It also runs when
  // no window was created, which is why SetTitle tests fWindow first.
  SetTitle(params.title.c_str());
}

X11Window::~X11Window() {
  // Must come first: it waits for an event being handled to finish, and afterwards the pump can no
  // longer find this object. Taking fWindowsLock inside the display lock scope is avoided by
  // finishing it here. For a window that was never registered the erase does nothing.
  fDisplay->Unregister(this);
  _DisplayLock lock(fDpy);
  if (!lock.live) return;
  _FreeImage();
  if (fIC != NULL) XDestroyIC(fIC);
  if (fGC != 0) XFreeGC(fDpy, fGC);
  if (fWindow != 0) XDestroyWindow(fDpy, fWindow);
}

void X11Window::_SetHints() {
  XSizeHints* hints = XAllocSizeHints();
  hints->flags = PPosition | USPosition | PMinSize | PMaxSize;
  hints->x = fKnownX;
  hints->y = fKnownY;
  if (fParams.resizable) {
    hints->min_width = fParams.minWidth;
    hints->min_height = fParams.minHeight;
    hints->max_width = fParams.maxWidth;
    hints->max_height = fParams.maxHeight;
  } else {
    // Equal minimum and maximum sizes are how X tells the window manager that the user may not
    // resize the window.
    hints->min_width = hints->max_width = fKnownW;
    hints->min_height = hints->max_height = fKnownH;
  }
  XSetWMNormalHints(fDpy, fWindow, hints);
  XFree(hints);
}

void X11Window::SetTitle(const char* title) {
  if (fWindow == 0) return;
  _DisplayLock lock(fDpy);
  if (!lock.live) return;
  fParams.title = title != NULL ? title : "";
  // The UTF-8 property is for window managers that follow the newer convention; XStoreName below
  // serves those that read only the old one. The length is in bytes, without the terminator.
  XChangeProperty(fDpy, fWindow, fDisplay->fNetWmName, fDisplay->fUtf8, 8, PropModeReplace,
                  (const unsigned char*)fParams.title.c_str(), (int)fParams.title.size());
  XStoreName(fDpy, fWindow, fParams.title.c_str());
}

void X11Window::MoveTo(int32 x, int32 y) {
  _DisplayLock lock(fDpy);
  if (!lock.live) return;
  fKnownX = x;
  fKnownY = y;
  XMoveWindow(fDpy, fWindow, x, y);
}

void X11Window::ResizeTo(int32 width, int32 height) {
  _DisplayLock lock(fDpy);
  if (!lock.live) return;
  fKnownW = width;
  fKnownH = height;
  // The limits of a fixed-size window must move to the new size before the resize is sent, or the
  // window manager could hold it to the old one.
  if (!fParams.resizable) _SetHints();
  // X rejects a window with a zero width or height, so both are raised to at least 1.
  XResizeWindow(fDpy, fWindow, (unsigned)(width > 0 ? width : 1),
                (unsigned)(height > 0 ? height : 1));
}

void X11Window::SetSizeLimits(int32 minW, int32 minH, int32 maxW, int32 maxH) {
  _DisplayLock lock(fDpy);
  if (!lock.live) return;
  fParams.minWidth = minW;
  fParams.minHeight = minH;
  fParams.maxWidth = maxW;
  fParams.maxHeight = maxH;
  _SetHints();
}

void X11Window::Show() {
  _DisplayLock lock(fDpy);
  if (!lock.live) return;
  fMapped = true;
  XMapRaised(fDpy, fWindow);
  // Mapping raised the window over all others, so the floating ones are lifted again.
  if (!fParams.floating) fDisplay->RaiseFloating();
}

void X11Window::Hide() {
  _DisplayLock lock(fDpy);
  if (!lock.live) return;
  fMapped = false;
  fWantsFocus = false;
  fWantsGrab = false;
  XUnmapWindow(fDpy, fWindow);
}

void X11Window::Activate() {
  if (fParams.avoidFocus) return;
  _DisplayLock lock(fDpy);
  if (!lock.live) return;
  XRaiseWindow(fDpy, fWindow);
  if (!fParams.floating) fDisplay->RaiseFloating();
  XWindowAttributes attrs;
  // Setting the focus to a window that is not viewable is an X error, so the state is asked from
  // the server rather than taken from fMapped, which is set before the map has happened.
  if (XGetWindowAttributes(fDpy, fWindow, &attrs) && attrs.map_state == IsViewable)
    XSetInputFocus(fDpy, fWindow, RevertToParent, CurrentTime);
  else
    fWantsFocus = true;  // asked again once the window is mapped
}

// Makes fImage match the size, keeping the present one if it already does. A new image does not
// carry over the old pixels, so the first push at a new size should cover the whole area. The
// caller holds the display lock.
bool X11Window::_EnsureImage(int32 width, int32 height) {
  if (fImage != NULL && fImageW == width && fImageH == height) return true;
  _FreeImage();
  X11Display* d = fDisplay;
  if (d->fShm) {
    fImage = XShmCreateImage(fDpy, d->fVisual, (unsigned)d->fDepth, ZPixmap, NULL, &fShm,
                             (unsigned)width, (unsigned)height);
    if (fImage != NULL) {
      // Any failure from here on ends in the cleanup below, which drops the half-made image and
      // falls through to a plain one.
      fShm.shmid = shmget(IPC_PRIVATE, (size_t)fImage->bytes_per_line * height, IPC_CREAT | 0600);
      if (fShm.shmid >= 0) {
        fShm.shmaddr = fImage->data = (char*)shmat(fShm.shmid, NULL, 0);
        fShm.readOnly = False;
        _shmFailed = false;
        XErrorHandler old = XSetErrorHandler(_ShmError);
        bool attached = fShm.shmaddr != (char*)-1 && XShmAttach(fDpy, &fShm);
        // An attach error arrives asynchronously. The round trip brings it in while _ShmError is
        // still installed, so _shmFailed is settled before it is tested.
        XSync(fDpy, False);
        XSetErrorHandler(old);
        // Marks the segment for removal once its last user detaches, so it does not outlive a
        // crash. This has to follow the sync: the server must have attached by then.
        shmctl(fShm.shmid, IPC_RMID, NULL);
        if (attached && !_shmFailed) {
          fUsesShm = true;
          fImageW = width;
          fImageH = height;
          return true;
        }
        if (fShm.shmaddr != (char*)-1) shmdt(fShm.shmaddr);
      }
      // The segment is not heap memory, so XDestroyImage must find nothing to free.
      fImage->data = NULL;
      XDestroyImage(fImage);
      fImage = NULL;
      // The server cannot share memory with us (another host): plain images from now on.
      d->fShm = false;
    }
  }
  // Four bytes per pixel, multiplied as size_t to avoid 32-bit overflow: 640 by 480 takes 1228800
  // bytes. The image owns the block once XCreateImage succeeds; only on failure is it freed here.
  char* data = (char*)malloc((size_t)width * height * 4);
  if (data == NULL) return false;
  fImage = XCreateImage(fDpy, d->fVisual, (unsigned)d->fDepth, ZPixmap, 0, data, (unsigned)width,
                        (unsigned)height, 32, width * 4);
  if (fImage == NULL) {
    free(data);
    return false;
  }
  fUsesShm = false;
  fImageW = width;
  fImageH = height;
  return true;
}

void X11Window::_FreeImage() {
  if (fImage == NULL) return;
  if (fUsesShm) {
    XShmDetach(fDpy, &fShm);
    // Waits until the server has carried out earlier puts and the detach before the mapping goes
    // away.
    XSync(fDpy, False);
    shmdt(fShm.shmaddr);
    fImage->data = NULL;
  }
  XDestroyImage(fImage);
  fImage = NULL;
  fUsesShm = false;
  fImageW = fImageH = 0;
}

void X11Window::_PutImage(int32 left, int32 top, int32 width, int32 height) {
  if (fImage == NULL || width <= 0 || height <= 0) return;
  if (fUsesShm)
    XShmPutImage(fDpy, fWindow, fGC, fImage, left, top, left, top, (unsigned)width,
                 (unsigned)height, False);
  else
    XPutImage(fDpy, fWindow, fGC, fImage, left, top, left, top, (unsigned)width,
              (unsigned)height);
}

// The rectangle is inclusive on all sides and is clipped to the frame. With width 100, left -5 and
// right 120 become 0 and 99, so each row copies 400 bytes. An empty result sends nothing. The copy
// goes row by row because the image's row length may differ from stride.
void X11Window::Push(const uint8* data, int32 stride, int32 width, int32 height, int32 left,
                     int32 top, int32 right, int32 bottom) {
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right >= width) right = width - 1;
  if (bottom >= height) bottom = height - 1;
  if (right < left || bottom < top) return;
  _DisplayLock lock(fDpy);
  if (!lock.live) return;
  if (_EnsureImage(width, height)) {
    const size_t rowBytes = (size_t)(right - left + 1) * 4;
    for (int32 y = top; y <= bottom; y++)
      memcpy(fImage->data + (size_t)y * fImage->bytes_per_line + (size_t)left * 4,
             data + (size_t)y * stride + (size_t)left * 4, rowBytes);
    _PutImage(left, top, right - left + 1, bottom - top + 1);
  }
}

void X11Window::Sync() {
  _DisplayLock lock(fDpy);
  if (!lock.live) return;
  // Returns once the server has processed everything sent, which with shared memory includes
  // reading the pushed pixels.
  XSync(fDpy, False);
}

void X11Window::SetCursor(int32 cursorId) {
  if (cursorId == fCursor) return;
  _DisplayLock lock(fDpy);
  if (!lock.live) return;
  fCursor = cursorId;
  XDefineCursor(fDpy, fWindow, fDisplay->CursorFor(cursorId));
}

void X11Window::GrabInput(bool grab) {
  _DisplayLock lock(fDpy);
  if (!lock.live) return;
  // Every call replaces an earlier request, so releasing also cancels a grab still waiting for the
  // window to be mapped.
  fWantsGrab = false;
  if (grab) {
    XWindowAttributes attrs;
    if (XGetWindowAttributes(fDpy, fWindow, &attrs) && attrs.map_state == IsViewable) {
      XGrabPointer(fDpy, fWindow, True,
                   ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                       LeaveWindowMask,
                   GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
      XGrabKeyboard(fDpy, fWindow, True, GrabModeAsync, GrabModeAsync, CurrentTime);
    } else {
      fWantsGrab = true;  // once the window is mapped
    }
  } else {
    XUngrabPointer(fDpy, CurrentTime);
    XUngrabKeyboard(fDpy, CurrentTime);
  }
}

void X11Window::_Post(BMessage* message) {
  // A window that is gone drops its input (PostToLooper deletes the message).
  platform::PostToLooper(fParams.looperId, fParams.handlerToken, message);
}

// Builds the part common to all mouse messages and also publishes position and modifiers in the
// shared Input() state. The caller adds its own fields and passes the message to _Post. When
// memory runs out it returns NULL and leaves Input() as it was.
BMessage* X11Window::_MouseMessage(uint32 what, int x, int y, int rootX, int rootY,
                                   unsigned int state) {
  BMessage* message = new (std::nothrow) BMessage(what);
  if (message == NULL) return NULL;
  message->AddInt64("when", system_time());
  message->AddPoint("where", BPoint((float)x, (float)y));
  message->AddPoint("screen_where", BPoint((float)rootX, (float)rootY));
  message->AddInt32("modifiers", (int32)_Modifiers(state));
  InputState& input = Input();
  input.screenX.store(rootX);
  input.screenY.store(rootY);
  input.modifiers.store(_Modifiers(state));
  return message;
}

void X11Window::HandleEvent(XEvent* event) {
  switch (event->type) {
    case Expose:
      // Repaints from the kept image, so the window thread is not asked to draw again. Before the
      // first push there is nothing to show.
      if (fImage != NULL)
        _PutImage(event->xexpose.x, event->xexpose.y, event->xexpose.width,
                  event->xexpose.height);
      break;
    case MapNotify:
      if (fWantsGrab) {
        fWantsGrab = false;
        XGrabPointer(fDpy, fWindow, True,
                     ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                         LeaveWindowMask,
                     GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
        XGrabKeyboard(fDpy, fWindow, True, GrabModeAsync, GrabModeAsync, CurrentTime);
      }
      if (fWantsFocus) {
        fWantsFocus = false;
        XSetInputFocus(fDpy, fWindow, RevertToParent, CurrentTime);
      }
      break;
    case ButtonPress:
    case ButtonRelease: {
      XButtonEvent& b = event->xbutton;
      if (b.button == 4 || b.button == 5 || b.button == 6 || b.button == 7) {
        // X reports a wheel step as a press and a release of buttons 4 to 7; counting only the
        // press gives one message per step.
        if (event->type != ButtonPress) break;
        BMessage* wheel = _MouseMessage(B_MOUSE_WHEEL_CHANGED, b.x, b.y, b.x_root, b.y_root,
                                        b.state);
        if (wheel == NULL) break;
        float dy = b.button == 4 ? -1.0f : (b.button == 5 ? 1.0f : 0.0f);
        float dx = b.button == 6 ? -1.0f : (b.button == 7 ? 1.0f : 0.0f);
        wheel->AddFloat("be:wheel_delta_x", dx);
        wheel->AddFloat("be:wheel_delta_y", dy);
        _Post(wheel);
        break;
      }
      uint32 buttons = _Buttons(b.state);
      uint32 bit = _ButtonBit(b.button);
      // The state in an X event is the one before it, so the button itself must be merged in.
      // Pressing right with left held gives 1 | 2 = 3; then releasing left gives 3 & ~1 = 2.
      buttons = event->type == ButtonPress ? (buttons | bit) : (buttons & ~bit);
      BMessage* m = _MouseMessage(event->type == ButtonPress ? B_MOUSE_DOWN : B_MOUSE_UP, b.x,
                                  b.y, b.x_root, b.y_root, b.state);
      if (m == NULL) break;
      m->AddInt32("buttons", (int32)buttons);
      if (event->type == ButtonPress)
        m->AddInt32("clicks", fDisplay->ClickCount(b.button, b.x_root, b.y_root, system_time()));
      // The shared state is updated before the message is posted, so the receiver finds it at
      // least as new as the message.
      Input().buttons.store(buttons);
      if (event->type == ButtonPress) {
        Input().pressX.store(b.x_root);
        Input().pressY.store(b.y_root);
        Input().presses.fetch_add(1);
      }
      _Post(m);
      break;
    }
    case MotionNotify: {
      // Only the latest of a run of motions matters.
      while (XCheckTypedWindowEvent(fDpy, fWindow, MotionNotify, event)) {
      }
      XMotionEvent& mo = event->xmotion;
      BMessage* m = _MouseMessage(B_MOUSE_MOVED, mo.x, mo.y, mo.x_root, mo.y_root, mo.state);
      if (m == NULL) break;
      m->AddInt32("buttons", (int32)_Buttons(mo.state));
      Input().buttons.store(_Buttons(mo.state));
      _Post(m);
      break;
    }
    case LeaveNotify: {
      XCrossingEvent& c = event->xcrossing;
      // Crossings caused by a grab, or into a child window, do not mean that the pointer really
      // left.
      if (c.mode != NotifyNormal || c.detail == NotifyInferior) break;
      BMessage* m = _MouseMessage(B_MOUSE_MOVED, c.x, c.y, c.x_root, c.y_root, c.state);
      if (m == NULL) break;
      m->AddInt32("buttons", (int32)_Buttons(c.state));
      m->AddBool("be:left_window", true);
      _Post(m);
      break;
    }
    case KeyPress:
    case KeyRelease: {
      XKeyEvent& k = event->xkey;
      KeySym sym = NoSymbol;
      char buffer[64];
      int length = 0;
      Status status = 0;
      if (event->type == KeyPress && fIC != NULL) {
        // Only valid for presses, so releases go through the plain keysym lookup. The text is not
        // terminated; only length says how much of the buffer counts.
        length = Xutf8LookupString(fIC, &k, buffer, (int)sizeof(buffer) - 1, &sym, &status);
        if (status == XBufferOverflow || status == XLookupNone) length = 0;
        // With this status the input method gave text but no keysym, so sym is taken from the key
        // itself.
        if (status == XLookupChars) sym = XLookupKeysym(&k, 0);
      } else {
        sym = XLookupKeysym(&k, (k.state & ShiftMask) ? 1 : 0);
      }
      uint32 mods = _Modifiers(k.state);
      Input().modifiers.store(mods);
      // Modifier keys send no key message, but the line above has already recorded the state.
      if (_IsModifierKey(sym)) break;
      std::string bytes;
      int special = _SpecialByte(sym);
      // The key's own character, also under Control or Command.
      KeySym plain = XLookupKeysym(&k, (k.state & ShiftMask) ? 1 : 0);
      // Some keys have no shifted symbol; their plain one is used then.
      if (plain == NoSymbol) plain = XLookupKeysym(&k, 0);
      uint32 own = _KeysymChar(plain);
      // The order of the cases decides the text: a special key's byte, then the input method's
      // text unless Command is held, then the key's own character. Command with C gives "c", while
      // a release of C under Control gives 0x63 & 0x1f = 0x03.
      if (special >= 0) {
        bytes = std::string(1, (char)special);
      } else if (length > 0 && !(mods & _kCommand)) {
        bytes.assign(buffer, (size_t)length);
      } else if (own != 0) {
        bytes = _Utf8(own);
        if ((mods & _kControl) && own < 0x80 && isalpha((int)own)) bytes = std::string(1, (char)(own & 0x1f));
      } else if (_KeysymChar(sym) != 0) {
        bytes = _Utf8(_KeysymChar(sym));
      }
      if (bytes.empty()) break;
      BMessage* m = new (std::nothrow) BMessage(event->type == KeyPress ? B_KEY_DOWN : B_KEY_UP);
      if (m == NULL) break;
      // Prefers the key's own ASCII character over the text: Control with C has bytes 0x03 but
      // byte 0x63. For an é key it is the first UTF-8 byte, 0xC3, and the cast through uint8 below
      // makes raw_char 195 rather than a negative number.
      int8 byte = special >= 0 ? (int8)special : (own != 0 && own < 0x80 ? (int8)own : (int8)bytes[0]);
      m->AddInt64("when", system_time());
      m->AddInt32("modifiers", (int32)mods);
      m->AddInt32("key", (int32)k.keycode);
      m->AddInt8("byte", byte);
      m->AddString("bytes", bytes.c_str());
      m->AddInt32("raw_char", (int32)(uint8)byte);
      // Keys go to the window's preferred handler: its focus view.
      platform::PostToLooper(fParams.looperId, B_PREFERRED_TOKEN, m);
      break;
    }
    case FocusIn:
    case FocusOut: {
      XFocusChangeEvent& f = event->xfocus;
      // Focus events from a keyboard grab, from the pointer's position or from a child window are
      // no change of the active window.
      if (f.detail == NotifyPointer || f.detail == NotifyInferior || f.mode == NotifyGrab ||
          f.mode == NotifyUngrab)
        break;
      if (fIC != NULL) {
        if (event->type == FocusIn)
          XSetICFocus(fIC);
        else
          XUnsetICFocus(fIC);
      }
      BMessage* m = new (std::nothrow) BMessage(B_WINDOW_ACTIVATED);
      if (m == NULL) break;
      m->AddBool("active", event->type == FocusIn);
      m->AddBool("be:display", true);
      // Numbers the focus changes in the order the pump saw them; adding 1 is needed because
      // fetch_add returns the old value.
      m->AddInt32("be:focus_change", (int32)(Input().focusChanges.fetch_add(1) + 1));
      _Post(m);
      break;
    }
    case ConfigureNotify: {
      XConfigureEvent& c = event->xconfigure;
      if (c.width != fKnownW || c.height != fKnownH) {
        fKnownW = c.width;
        fKnownH = c.height;
        BMessage* m = new (std::nothrow) BMessage(B_WINDOW_RESIZED);
        if (m != NULL) {
          m->AddInt32("width", c.width);
          m->AddInt32("height", c.height);
          m->AddBool("be:display", true);
          _Post(m);
        }
      }
      int x = c.x, y = c.y;
      Window child;
      // A real event gives the position relative to the parent, which may be the window manager's
      // frame; one sent by the manager already uses root coordinates. In a frame at (100, 100)
      // with the window at (4, 24), the event says (4, 24) and the translation gives (104, 124).
      if (!c.send_event) XTranslateCoordinates(fDpy, fWindow, fDisplay->fRoot, 0, 0, &x, &y, &child);
      if (x != fKnownX || y != fKnownY) {
        fKnownX = x;
        fKnownY = y;
        BMessage* m = new (std::nothrow) BMessage(B_WINDOW_MOVED);
        if (m != NULL) {
          m->AddPoint("where", BPoint((float)x, (float)y));
          m->AddBool("be:display", true);
          _Post(m);
        }
      }
      break;
    }
    case ClientMessage:
      // The window manager's close request. It is only passed on as a message; the X window stays
      // until its object is deleted.
      if ((Atom)event->xclient.message_type == fDisplay->fWmProtocols &&
          (Atom)event->xclient.data.l[0] == fDisplay->fWmDelete)
        _Post(new (std::nothrow) BMessage(B_QUIT_REQUESTED));
      break;
    default:
      break;
  }
}

}  // namespace

Display* CreateX11Display() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Must precede every other Xlib call in the process, since XLockDisplay does nothing without
    // it and all the locking here rests on it.
    XInitThreads();
    // The input method needs the locale's character set; UTF-8 text comes out either way.
    if (setlocale(LC_CTYPE, NULL) == NULL || strcmp(setlocale(LC_CTYPE, NULL), "C") == 0)
      setlocale(LC_CTYPE, "C.UTF-8");
  });
  ::Display* dpy = XOpenDisplay(NULL);
  if (dpy == NULL) return NULL;
  // Both handlers apply to the whole process, while the exit handler belongs to this connection.
  // All are in place before the display object starts its pump.
  XSetErrorHandler(_IgnoreError);
  XSetIOErrorHandler(_IOError);
  XSetIOErrorExitHandler(dpy, _ConnectionLost, NULL);
  // Text copied here reaches other X programs and theirs reaches be_clipboard while the
  // windows are on X.
  StartClipboardBridge(NULL);
  return new (std::nothrow) X11Display(dpy);
}

}  // namespace display
}  // namespace platform

#else

namespace platform {
namespace display {
// A build without X11 answers just like one that cannot reach a server, so callers need a single
// check for NULL.
Display* CreateX11Display() { return NULL; }
}  // namespace display
}  // namespace platform

#endif
