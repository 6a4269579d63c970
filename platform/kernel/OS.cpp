/*
 * Runs threads as detached pthreads, with clocks, sleeping and an abort helper beside them.
 * spawn_thread only stores a suspended record in a map; resume_thread or wait_for_thread then goes
 * through _Resume, which hands a shared reference to _Start on the new pthread. _Start runs the
 * function, stores its result and signals the record's condition variable, and wait_for_thread
 * collects the result and removes the record. One mutex guards the map and the state changes, so
 * _Find must be called with it held.
 */
#include "platform/kernel/OS.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/support/CurrentThread.h"

namespace {

// A record moves from SUSPENDED to RUNNING to DONE, or from SUSPENDED to KILLED. It never moves
// back, so DONE and KILLED are final and end a wait.
enum class _State { SUSPENDED, RUNNING, DONE, KILLED };

struct _Thread {
  thread_id id;
  thread_func func;
  void* data;
  int32 priority;
  char name[B_OS_NAME_LENGTH];
  _State state = _State::SUSPENDED;
  int32 result = 0;
  bool waitedFor = false;
  std::condition_variable finished;
};

// Spawned threads by id. A record stays until someone has waited for the thread, so a result
// is never lost to a thread that finished before its creator came to wait.
std::mutex _threadsLock;
std::map<thread_id, std::shared_ptr<_Thread>>& _Threads() {
  // The map is never deleted, so detached threads can still reach it while static destructors run
  // at exit.
  static auto* threads = new std::map<thread_id, std::shared_ptr<_Thread>>;
  return *threads;
}

std::shared_ptr<_Thread> _Find(thread_id id) {
  auto& threads = _Threads();
  auto it = threads.find(id);
  return it == threads.end() ? nullptr : it->second;
}

void _SetName(char* dest, const char* name) {
  snprintf(dest, B_OS_NAME_LENGTH, "%s", name ? name : "");
}

void* _Start(void* arg) {
  auto* handed = static_cast<std::shared_ptr<_Thread>*>(arg);
  // This copy keeps the record alive for the whole run, even after a waiter has erased it from the
  // map. The heap holder only carried it through the void pointer.
  std::shared_ptr<_Thread> t = *handed;
  delete handed;
  platform::AdoptThreadId(t->id);
  // The host keeps at most 15 characters of a thread name.
  char shortName[16];
  memcpy(shortName, t->name, sizeof(shortName) - 1);
  shortName[sizeof(shortName) - 1] = '\0';
  pthread_setname_np(pthread_self(), shortName);
  // The function runs without the lock, so it can itself spawn, resume or wait for other threads.
  int32 result = t->func(t->data);
  std::lock_guard<std::mutex> guard(_threadsLock);
  t->result = result;
  t->state = _State::DONE;
  t->finished.notify_all();
  return nullptr;
}

// Starts the thread; called with _threadsLock held.
status_t _Resume(const std::shared_ptr<_Thread>& t) {
  // Accepting only SUSPENDED makes the function run at most once.
  if (t->state != _State::SUSPENDED) return B_BAD_THREAD_ID;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins the pthread; its end is reported through the condition variable instead.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t handle;
  auto* arg = new (std::nothrow) std::shared_ptr<_Thread>(t);
  if (arg == nullptr) {
    pthread_attr_destroy(&attr);
    return B_NO_MEMORY;
  }
  int err = pthread_create(&handle, &attr, _Start, arg);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    // _Start never ran, so the holder is still owned here. The state stays SUSPENDED, so a later
    // resume can try again.
    delete arg;
    return B_NO_MEMORY;
  }
  // This cannot overwrite DONE: even a thread that finishes at once must take _threadsLock in
  // _Start, and the caller still holds it.
  t->state = _State::RUNNING;
  return B_OK;
}

}  // namespace

thread_id spawn_thread(thread_func func, const char* name, int32 priority, void* data) {
  if (func == nullptr) return B_BAD_VALUE;
  auto t = std::shared_ptr<_Thread>(new (std::nothrow) _Thread);
  if (!t) return B_NO_MEMORY;
  t->id = platform::NewThreadId();
  t->func = func;
  t->data = data;
  t->priority = priority;
  _SetName(t->name, name);
  std::lock_guard<std::mutex> guard(_threadsLock);
  _Threads()[t->id] = t;
  return t->id;
}

status_t resume_thread(thread_id id) {
  std::lock_guard<std::mutex> guard(_threadsLock);
  auto t = _Find(id);
  if (!t) return B_BAD_THREAD_ID;
  return _Resume(t);
}

status_t wait_for_thread(thread_id id, status_t* exitValue) {
  // A thread waiting for itself could never reach DONE.
  if (id == platform::CurrentThreadId()) return B_BAD_VALUE;
  std::unique_lock<std::mutex> guard(_threadsLock);
  auto t = _Find(id);
  if (!t) return B_BAD_THREAD_ID;
  if (t->state == _State::SUSPENDED) {
    status_t err = _Resume(t);
    if (err != B_OK) return err;
  }
  // The wait releases the mutex while blocked, which lets _Start store the result. The predicate
  // covers spurious wake-ups and a thread that ended before the wait began.
  t->finished.wait(guard, [&] { return t->state == _State::DONE || t->state == _State::KILLED; });
  if (exitValue != nullptr) *exitValue = t->state == _State::DONE ? t->result : B_INTERRUPTED;
  // Another waiter already blocked on this thread has its own reference to the record, and its
  // erase simply finds nothing.
  _Threads().erase(id);
  return B_OK;
}

status_t kill_thread(thread_id id) {
  std::lock_guard<std::mutex> guard(_threadsLock);
  auto t = _Find(id);
  if (!t) return B_BAD_THREAD_ID;
  if (t->state != _State::SUSPENDED) return B_NOT_ALLOWED;
  // The record stays in the map so that a later wait_for_thread can report B_INTERRUPTED and
  // remove it.
  t->state = _State::KILLED;
  t->finished.notify_all();
  return B_OK;
}

thread_id find_thread(const char* name) {
  if (name == nullptr) return platform::CurrentThreadId();
  std::lock_guard<std::mutex> guard(_threadsLock);
  for (auto& entry : _Threads()) {
    const _Thread& t = *entry.second;
    // Ended threads are skipped. When names repeat, the lowest id wins because the map is sorted
    // by id.
    if ((t.state == _State::SUSPENDED || t.state == _State::RUNNING) && strcmp(t.name, name) == 0)
      return t.id;
  }
  return B_NAME_NOT_FOUND;
}

status_t rename_thread(thread_id id, const char* name) {
  std::lock_guard<std::mutex> guard(_threadsLock);
  auto t = _Find(id);
  if (!t) return B_BAD_THREAD_ID;
  _SetName(t->name, name);
  return B_OK;
}

status_t get_thread_info(thread_id id, thread_info* info) {
  if (info == nullptr) return B_BAD_VALUE;
  std::lock_guard<std::mutex> guard(_threadsLock);
  auto t = _Find(id);
  if (!t) return B_BAD_THREAD_ID;
  info->thread = t->id;
  info->team = (team_id)getpid();
  memcpy(info->name, t->name, sizeof(info->name));
  info->priority = t->priority;
  info->state = t->state == _State::SUSPENDED ? B_THREAD_SUSPENDED : B_THREAD_RUNNING;
  return B_OK;
}

status_t set_thread_priority(thread_id id, int32 priority) {
  std::lock_guard<std::mutex> guard(_threadsLock);
  auto t = _Find(id);
  if (!t) return B_BAD_THREAD_ID;
  int32 old = t->priority;
  // Only the record changes; the pthread's scheduling is not touched.
  t->priority = priority;
  return old;
}

status_t snooze(bigtime_t microseconds) {
  if (microseconds > 0) std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
  return B_OK;
}

bigtime_t system_time() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The cast comes first so that the product is computed as bigtime_t. For example, 2 s and
  // 500,000,000 ns give 2,500,000.
  return (bigtime_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

bigtime_t real_time_clock_usecs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (bigtime_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

uint32 real_time_clock() { return (uint32)(real_time_clock_usecs() / 1000000); }


void debugger(const char* message) {
  fprintf(stderr, "debugger() called: %s\n", message ? message : "");
  fflush(stderr);
  abort();
}
