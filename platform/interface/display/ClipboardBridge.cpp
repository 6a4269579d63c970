/*
 * Carries clipboard text between be_clipboard and the X CLIPBOARD selection on one thread with its
 * own X connection. A local commit sets a flag and writes to a pipe; the thread wakes, snapshots
 * the text, claims the selection and answers other clients from that snapshot. When another client
 * becomes owner, an XFixes event starts a conversion whose reply is committed locally. Once the
 * thread has started, X calls are made on it alone until StopClipboardBridge has joined it.
 * Without X11 and XFixes the functions are stubs.
 */
#include "platform/interface/display/ClipboardBridge.h"

#if defined(KELVARA_HAVE_X11) && defined(KELVARA_HAVE_XFIXES)

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/app/Clipboard.h"
#include "platform/support/TypeConstants.h"

namespace platform {

namespace {

// Selections larger than this are refused rather than read (the incremental protocol is not
// spoken, and a chat entry never needs more).
const long _kMaxSelectionBytes = 4 * 1024 * 1024;

// Shared by the bridge thread, committing threads and Start, Stop and Sync. lock guards
// offerPending and the two sync counters; the atomics are read without it.
struct Bridge {
  Display* display = NULL;
  Window window = 0;
  Atom clipboard, targets, utf8, text, plainUtf8, property;
  int fixesEvent = 0;
  // The bridge thread polls and drains end 0; _Wake writes to end 1.
  int wakePipe[2] = {-1, -1};
  std::thread thread;
  std::atomic<bool> quit{false};
  std::atomic<bool> lost{false};  // the X server went away: the connection is dead
  std::atomic<bool> fromX{false};  // set while the bridge itself commits X text

  std::mutex lock;
  std::condition_variable synced;
  // A flag, not a queue: several commits before the thread wakes become one claim, which reads the
  // latest text.
  bool offerPending = false;  // be_clipboard changed: take the selection
  // A request raises syncRequested; the thread copies the value it saw into syncDone once that
  // pass has caught up.
  uint64 syncRequested = 0, syncDone = 0;

  // Thread-only state.
  std::string offered;  // text served to other clients while we own the selection
  bool fetching = false;
  struct timespec fetchStart {};
};

Bridge* _bridge = NULL;
// Guards _bridge itself and is held through a whole start, stop or sync, so the object cannot be
// deleted while a sync waits on it.
std::mutex _bridgeLock;

void _Wake(Bridge* b) {
  char c = 1;
  ssize_t ignored = write(b->wakePipe[1], &c, 1);
  (void)ignored;
}

// Xlib runs this after a fatal I/O error. Because it returns, the failed Xlib call returns too
// instead of ending the process, so the loop must check lost before going on.
void _ConnectionLost(Display*, void* cookie) {
  Bridge* b = static_cast<Bridge*>(cookie);
  b->lost.store(true);
  b->quit.store(true);
}

// Runs on behalf of the committing code, so it makes no X call and leaves that to the bridge
// thread. Commits made by _Received are skipped, or text from X would be offered straight back.
void _OnCommit(void* cookie) {
  Bridge* b = static_cast<Bridge*>(cookie);
  if (b->fromX.load()) return;
  {
    std::lock_guard<std::mutex> guard(b->lock);
    b->offerPending = true;
  }
  _Wake(b);
}

double _Elapsed(const struct timespec& since) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The nanosecond part may be negative: from 10.9 s to 12.1 s it is 2 - 0.8 = 1.2. The monotonic
  // clock keeps changes of the system time out of the result.
  return (now.tv_sec - since.tv_sec) + (now.tv_nsec - since.tv_nsec) / 1e9;
}

void _TakeSelection(Bridge* b) {
  // The snapshot is taken before claiming the selection, so a request that follows the claim finds
  // the new text.
  b->offered = platform::testing::ClipboardText();
  XSetSelectionOwner(b->display, b->clipboard, b->window, CurrentTime);
  XFlush(b->display);
}

void _Answer(Bridge* b, const XSelectionRequestEvent& req) {
  XSelectionEvent reply;
  memset(&reply, 0, sizeof(reply));
  reply.type = SelectionNotify;
  reply.display = req.display;
  reply.requestor = req.requestor;
  reply.selection = req.selection;
  reply.target = req.target;
  reply.time = req.time;
  // Older clients may send no property; the target atom then names the property, as the X
  // conventions ask.
  Atom property = req.property != None ? req.property : req.target;
  // None tells the requestor it was refused, and stays for a different selection or an unknown
  // target.
  reply.property = None;
  if (req.selection == b->clipboard) {
    if (req.target == b->targets) {
      // Format 32 data is passed to Xlib as an array of longs, which is what Atom is, so the list
      // needs no conversion.
      Atom list[] = {b->targets, b->utf8, XA_STRING, b->text, b->plainUtf8};
      XChangeProperty(b->display, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                      (const unsigned char*)list, 5);
      reply.property = property;
    } else if (req.target == b->utf8 || req.target == XA_STRING || req.target == b->text ||
               req.target == b->plainUtf8) {
      // TEXT lets the owner choose the encoding, so the reply names the real type, UTF8_STRING;
      // other targets are echoed.
      Atom type = req.target == b->text ? b->utf8 : req.target;
      XChangeProperty(b->display, req.requestor, property, type, 8, PropModeReplace,
                      (const unsigned char*)b->offered.data(), (int)b->offered.size());
      reply.property = property;
    }
  }
  XSendEvent(b->display, req.requestor, False, 0, (XEvent*)&reply);
  XFlush(b->display);
}

// Only asks; the owner's answer arrives later as SelectionNotify and goes to _Received, so a slow
// client does not block the loop.
void _Fetch(Bridge* b) {
  XConvertSelection(b->display, b->clipboard, b->utf8, b->property, b->window, CurrentTime);
  XFlush(b->display);
  b->fetching = true;
  clock_gettime(CLOCK_MONOTONIC, &b->fetchStart);
}

void _Received(Bridge* b, const XSelectionEvent& ev) {
  b->fetching = false;
  if (ev.property == None) return;
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = NULL;
  // The length counts 32-bit units: 4194304 / 4 = 1048576 units, or 4 MiB. True deletes the
  // property once it has been read completely.
  if (XGetWindowProperty(b->display, b->window, ev.property, 0, _kMaxSelectionBytes / 4, True,
                         AnyPropertyType, &type, &format, &count, &after, &data) != Success)
    return;
  // A 5 MiB text leaves after at 1048576 and is dropped whole, not cut. An incremental transfer
  // announces itself with another type and fails here too.
  if (data != NULL && format == 8 && after == 0 && (type == b->utf8 || type == XA_STRING)) {
    std::string text((const char*)data, count);
    b->fromX.store(true);
    platform::testing::SetClipboardText(text.c_str());
    b->fromX.store(false);
  }
  if (data != NULL) XFree(data);
}

void _Handle(Bridge* b, XEvent& ev) {
  if (ev.type == SelectionRequest) {
    _Answer(b, ev.xselectionrequest);
  } else if (ev.type == SelectionNotify) {
    _Received(b, ev.xselection);
  } else if (ev.type == b->fixesEvent + XFixesSelectionNotify) {
    XFixesSelectionNotifyEvent& fe = reinterpret_cast<XFixesSelectionNotifyEvent&>(ev);
    // Our own claim in _TakeSelection raises this event as well; without the owner test the bridge
    // would fetch its own text.
    if (fe.selection == b->clipboard && fe.owner != None && fe.owner != b->window) _Fetch(b);
  }
}

void _Run(Bridge* b) {
  // Picks up text copied before the bridge started. Change events were selected before this thread
  // began, so an owner that appears later is reported by an event.
  Window owner = XGetSelectionOwner(b->display, b->clipboard);
  if (owner != None && owner != b->window) _Fetch(b);
  while (!b->quit.load()) {
    if (b->lost.load()) break;
    struct pollfd fds[2] = {{ConnectionNumber(b->display), POLLIN, 0},
                            {b->wakePipe[0], POLLIN, 0}};
    // Xlib may already have read events into its queue, where poll cannot see them, hence the
    // XPending test. During a fetch the 100 ms timeout lets the time limit below be checked;
    // otherwise the thread sleeps until woken.
    if (XPending(b->display) == 0) poll(fds, 2, b->fetching ? 100 : -1);
    if (fds[1].revents & POLLIN) {
      char buffer[64];
      // Empties the pipe so that many wakes cost one pass; this relies on the read end being
      // non-blocking.
      while (read(b->wakePipe[0], buffer, sizeof(buffer)) > 0) {
      }
    }
    bool offer;
    uint64 sync;
    {
      // Both are read in one locked step, so a commit made before a sync request is offered in the
      // same pass or an earlier one.
      std::lock_guard<std::mutex> guard(b->lock);
      offer = b->offerPending;
      b->offerPending = false;
      sync = b->syncRequested;
    }
    if (b->lost.load()) break;
    if (offer) _TakeSelection(b);
    // The round trip brings in every event the server has already produced, so the loop below
    // handles them before the sync is acknowledged.
    if (sync != b->syncDone) XSync(b->display, False);
    while (XPending(b->display) > 0) {
      XEvent ev;
      XNextEvent(b->display, &ev);
      _Handle(b, ev);
    }
    // Gives up waiting for an owner that does not answer; a late reply would still be read by
    // _Received.
    if (b->fetching && _Elapsed(b->fetchStart) > 3.0) b->fetching = false;
    // While a fetch runs the numbers stay different, so a later pass tries again: with 3 requested
    // and 2 done, 3 is published once the transfer ends.
    if (sync != b->syncDone && (!b->fetching || b->lost.load())) {
      std::lock_guard<std::mutex> guard(b->lock);
      b->syncDone = sync;
      b->synced.notify_all();
    }
  }
}

}  // namespace

status_t StartClipboardBridge(const char* displayName) {
  std::lock_guard<std::mutex> guard(_bridgeLock);
  if (_bridge != NULL) return B_NOT_ALLOWED;
  Display* display = XOpenDisplay(displayName);
  if (display == NULL) return B_ERROR;
  int fixesError = 0;
  Bridge* b = new (std::nothrow) Bridge;
  if (b == NULL) {
    XCloseDisplay(display);
    return B_NO_MEMORY;
  }
  b->display = display;
  // Losing the server ends the bridge, not the process.
  XSetIOErrorExitHandler(display, _ConnectionLost, b);
  // The pipe is made only if XFixes is present, so this failure path has no pipe ends to close.
  if (!XFixesQueryExtension(display, &b->fixesEvent, &fixesError) || pipe(b->wakePipe) != 0) {
    XCloseDisplay(display);
    delete b;
    return B_ERROR;
  }
  fcntl(b->wakePipe[0], F_SETFL, O_NONBLOCK);
  // Never mapped: it exists to own the selection and to receive converted data in its property.
  b->window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  b->clipboard = XInternAtom(display, "CLIPBOARD", False);
  b->targets = XInternAtom(display, "TARGETS", False);
  b->utf8 = XInternAtom(display, "UTF8_STRING", False);
  b->text = XInternAtom(display, "TEXT", False);
  b->plainUtf8 = XInternAtom(display, "text/plain;charset=utf-8", False);
  b->property = XInternAtom(display, "KELVARA_CLIPBOARD", False);
  XFixesSelectSelectionInput(display, b->window, b->clipboard,
                             XFixesSetSelectionOwnerNotifyMask);
  XFlush(display);
  _bridge = b;
  // A commit that arrives before the thread runs is kept: it sets offerPending and leaves a byte
  // in the pipe for the first pass.
  SetClipboardCommitListener(_OnCommit, b);
  b->thread = std::thread(_Run, b);
  return B_OK;
}

void StopClipboardBridge() {
  std::lock_guard<std::mutex> guard(_bridgeLock);
  Bridge* b = _bridge;
  if (b == NULL) return;
  // Unhooked first, because the listener's cookie is the object deleted below.
  SetClipboardCommitListener(NULL, NULL);
  b->quit.store(true);
  _Wake(b);
  b->thread.join();
  // The thread has been joined, so these calls have the connection to themselves; after a lost
  // server they are skipped.
  if (!b->lost.load()) {
    XDestroyWindow(b->display, b->window);
    XCloseDisplay(b->display);
  }
  close(b->wakePipe[0]);
  close(b->wakePipe[1]);
  delete b;
  _bridge = NULL;
}

bool IsClipboardBridgeRunning() {
  std::lock_guard<std::mutex> guard(_bridgeLock);
  return _bridge != NULL;
}

namespace testing {

void SyncClipboardBridge() {
  std::lock_guard<std::mutex> outer(_bridgeLock);
  Bridge* b = _bridge;
  if (b == NULL) return;
  std::unique_lock<std::mutex> guard(b->lock);
  uint64 ticket = ++b->syncRequested;
  _Wake(b);
  // Waiting releases b->lock so the thread can publish syncDone. If that thread has already ended,
  // the call returns after five seconds.
  b->synced.wait_for(guard, std::chrono::seconds(5), [&] { return b->syncDone >= ticket; });
}

}  // namespace testing

}  // namespace platform

#else  // without X11 there is nothing to bridge to

namespace platform {
// Lets callers build and run without X11; they learn of it from the status.
status_t StartClipboardBridge(const char*) { return B_UNSUPPORTED; }
void StopClipboardBridge() {}
bool IsClipboardBridgeRunning() { return false; }
namespace testing {
void SyncClipboardBridge() {}
}  // namespace testing
}  // namespace platform

#endif
