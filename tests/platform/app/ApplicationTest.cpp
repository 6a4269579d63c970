/*
 * Runs an application object through launch, quitting and lookup by signature, and checks that
 * clipboards share data by name. The application, its windows and a worker append strings to a
 * Journal from their own threads, and the tests compare the entries once Run has returned. Run
 * blocks the test's thread, so whatever must happen during it is started from onReady, including
 * the quit that lets Run return.
 */
#include "platform/app/Application.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/app/AppDefs.h"
#include "platform/app/Clipboard.h"
#include "platform/app/Message.h"
#include "platform/app/Messenger.h"
#include "platform/app/Roster.h"
#include "platform/kernel/OS.h"

#include "AppTestUtil.h"

using namespace apptest;

namespace {

const char* const kSignature = "application/x-vnd.kelvara-apptest";

// What happened, in order, from whichever thread.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> entries;
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> guard(mutex);
    entries.push_back(entry);
  }
  // Returns a copy made under the lock, so the caller can walk it while other threads still add
  // entries.
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> guard(mutex);
    return entries;
  }
};

// Stands in for a window: a looper the application asks on quit. Its destructor takes a
// moment, so that Run returning early would show.
class FakeWindow : public BLooper {
 public:
  FakeWindow(const char* name, Journal* journal, std::function<bool()> answer = nullptr)
      : BLooper(name), fJournal(journal), fAnswer(std::move(answer)) {
    // This sets a window apart from Worker, which leaves the flag alone and so is not asked when
    // the application quits.
    SetQuitsWithApplication(true);
  }
  ~FakeWindow() override {
    snooze(10000);
    // Name() still works here, as the BLooper part is destroyed only after this body.
    fJournal->Add(std::string("destroyed ") + Name());
  }
  bool QuitRequested() override {
    fJournal->Add(std::string("asked ") + Name());
    return fAnswer ? fAnswer() : true;
  }

 private:
  // Not owned. The tests declare the journal before the application, so it is destroyed after it.
  Journal* fJournal;
  std::function<bool()> fAnswer;
};

// A worker looper that the application does not ask; it quits itself a little later.
class Worker : public BLooper {
 public:
  explicit Worker(Journal* journal) : BLooper("worker"), fJournal(journal) {}
  ~Worker() override { fJournal->Add("destroyed worker"); }
  void MessageReceived(BMessage* message) override {
    if (message->what == C("stop")) {
      snooze(20000);
      Quit();
    }
  }

 private:
  Journal* fJournal;
};

class TestApp : public BApplication {
 public:
  explicit TestApp(Journal* journal) : BApplication(kSignature), fJournal(journal) {}
  void ReadyToRun() override {
    // Logged before the callback, so "ready" precedes anything the callback sets off.
    fJournal->Add("ready");
    if (onReady) onReady();
  }
  void RefsReceived(BMessage* message) override {
    fJournal->Add(std::string("refs ") + message->GetString("name", ""));
  }
  void ArgvReceived(int32 argc, char** argv) override {
    std::string line = "argv";
    for (int32 i = 0; i < argc; i++) line += std::string(" ") + argv[i];
    fJournal->Add(line);
  }
  void MessageReceived(BMessage* message) override {
    if (message->what == C("mark")) fJournal->Add("mark");
    BApplication::MessageReceived(message);
  }
  std::function<void()> onReady;

 private:
  Journal* fJournal;
};

TEST(ApplicationTest, RunDeliversLaunchMessagesThenReadyToRunAndWaitsForEveryLooper) {
  Journal journal;
  TestApp app(&journal);
  ASSERT_EQ(B_OK, app.InitCheck());
  EXPECT_EQ(&app, be_app);
  EXPECT_TRUE(app.IsLaunching());

  // Messages posted before Run wait in the queue; they are handled ahead of ReadyToRun, which is
  // why "refs" and "argv" come before "ready" below.
  BMessage refs(B_REFS_RECEIVED);
  refs.AddString("name", "settings");
  app.PostMessage(&refs);
  BMessage argv(B_ARGV_RECEIVED);
  argv.AddString("argv", "kelvara");
  argv.AddString("argv", "file");
  app.PostMessage(&argv);
  app.PostMessage(B_READY_TO_RUN);  // a stray one does not make ReadyToRun run twice

  app.onReady = [&] {
    (new FakeWindow("one", &journal))->Run();
    (new FakeWindow("two", &journal))->Run();
    auto* worker = new Worker(&journal);
    worker->Run();
    // The quit request does not reach the worker, so it needs its own message to end; Run would
    // otherwise keep waiting for it.
    worker->PostMessage(C("stop"));
    app.PostMessage(B_QUIT_REQUESTED);
  };
  thread_id mainThread = find_thread(NULL);
  EXPECT_EQ(mainThread, app.Run());
  // Every other looper has finished, destructor included, once Run returns.
  EXPECT_EQ(0, platform::CountLooperThreads());
  // Windows are taken one at a time: the second is asked only after the first has been destroyed.
  std::vector<std::string> expected = {"refs settings", "argv kelvara file", "ready",
                                       "asked one", "destroyed one", "asked two",
                                       "destroyed two"};
  std::vector<std::string> got = journal.Get();
  // The worker sleeps 20 ms before quitting while each window takes 10 ms to be destroyed, so its
  // entry may land anywhere among theirs. It is taken out before the order is compared.
  std::vector<std::string> withoutWorker;
  bool workerGone = false;
  for (const std::string& entry : got) {
    if (entry == "destroyed worker")
      workerGone = true;
    else
      withoutWorker.push_back(entry);
  }
  EXPECT_TRUE(workerGone);
  EXPECT_EQ(expected, withoutWorker);
  EXPECT_FALSE(app.IsLaunching());
}

TEST(ApplicationTest, AWindowThatRefusesKeepsTheApplicationRunning) {
  Journal journal;
  TestApp app(&journal);
  // The first request makes this 1, and 1 > 1 is false, so the window refuses; the second makes it
  // 2 and the window agrees. The "mark" between them shows that messages are still handled after
  // the refusal.
  std::atomic<int> asked{0};
  app.onReady = [&] {
    (new FakeWindow("main", &journal, [&] { return ++asked > 1; }))->Run();
    app.PostMessage(B_QUIT_REQUESTED);
    app.PostMessage(C("mark"));
    app.PostMessage(B_QUIT_REQUESTED);
  };
  app.Run();
  std::vector<std::string> expected = {"ready", "asked main", "mark", "asked main",
                                       "destroyed main"};
  EXPECT_EQ(expected, journal.Get());
}

TEST(ApplicationTest, QuitFromAnotherThreadEndsRun) {
  Journal journal;
  TestApp app(&journal);
  std::thread quitter;
  app.onReady = [&] {
    // Started from onReady so that Run is already under way when the other thread quits it.
    quitter = std::thread([&] {
      ASSERT_TRUE(app.Lock());
      app.Quit();
      // The application is a local of the test and survives Quit, so the lock must still be given
      // back.
      app.Unlock();
    });
  };
  app.Run();
  // The thread uses app, so it has to end before app goes out of scope.
  quitter.join();
  EXPECT_EQ(std::vector<std::string>{"ready"}, journal.Get());
}

TEST(ApplicationTest, SignatureReachesTheApplicationWhileItExists) {
  Journal journal;
  {
    TestApp app(&journal);
    EXPECT_TRUE(be_roster->IsRunning(kSignature));
    // Signatures match whatever their letter case.
    EXPECT_TRUE(be_roster->IsRunning("APPLICATION/X-VND.KELVARA-APPTEST"));
    EXPECT_FALSE(be_roster->IsRunning("application/x-vnd.someone-else"));
    EXPECT_EQ((team_id)getpid(), be_roster->TeamFor(kSignature));

    BMessenger messenger(kSignature);
    ASSERT_TRUE(messenger.IsValid());
    EXPECT_TRUE(messenger == BMessenger(&app));
    // Sent before Run, so it is handled ahead of ReadyToRun: "mark" comes first in the journal.
    EXPECT_EQ(B_OK, messenger.SendMessage(C("mark")));

    status_t err = B_OK;
    // Only one application may exist at a time: the second reports an error and leaves be_app
    // pointing at the first.
    BApplication second("application/x-vnd.kelvara-second", &err);
    EXPECT_NE(B_OK, err);
    EXPECT_NE(B_OK, second.InitCheck());
    EXPECT_EQ(&app, be_app);

    app.onReady = [&] { app.PostMessage(B_QUIT_REQUESTED); };
    app.Run();
    EXPECT_EQ((std::vector<std::string>{"mark", "ready"}), journal.Get());
  }
  EXPECT_EQ(nullptr, be_app);
  EXPECT_FALSE(be_roster->IsRunning(kSignature));
  EXPECT_FALSE(BMessenger(kSignature).IsValid());
  // No application exists any more, so this failure comes from the signature itself and not from a
  // second instance.
  EXPECT_NE(B_OK, BApplication("not-an-application-type").InitCheck());
}

TEST(ApplicationTest, GetAppInfoNamesTheExecutable) {
  Journal journal;
  TestApp app(&journal);
  char self[PATH_MAX];
  // readlink adds no terminating zero, so one byte is kept free for it; the check for a positive
  // length also keeps an error result of -1 from being used as an index.
  ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';

  app_info info;
  ASSERT_EQ(B_OK, app.GetAppInfo(&info));
  EXPECT_STREQ(self, info.ref.path());
  EXPECT_STREQ(kSignature, info.signature);
  EXPECT_EQ((team_id)getpid(), info.team);

  platform::testing::SetExecutablePath("/opt/kelvara/Kelvara");
  ASSERT_EQ(B_OK, be_roster->GetAppInfo(kSignature, &info));
  EXPECT_STREQ("/opt/kelvara/Kelvara", info.ref.path());
  // The name is the last component of the path.
  EXPECT_STREQ("Kelvara", info.ref.name);
  platform::testing::SetExecutablePath(NULL);
  EXPECT_NE(B_OK, be_roster->GetAppInfo("application/x-vnd.someone-else", &info));
}

TEST(ClipboardTest, SystemClipboardIsSharedByNameAndCommits) {
  platform::testing::SetClipboardText("first line\nsecond");
  ASSERT_NE(nullptr, be_clipboard);
  ASSERT_TRUE(be_clipboard->Lock());
  const void* data = NULL;
  ssize_t size = 0;
  ASSERT_EQ(B_OK, be_clipboard->Data()->FindData("text/plain", B_MIME_TYPE, &data, &size));
  // The string copies exactly size bytes, and does so while the clipboard is still locked.
  EXPECT_EQ("first line\nsecond", std::string(static_cast<const char*>(data), (size_t)size));
  uint32 count = be_clipboard->SystemCount();
  be_clipboard->Unlock();
  EXPECT_EQ(nullptr, be_clipboard->Data());  // only while locked

  // A separate object of the same name: its commit must change what be_clipboard sees and raise
  // the system count.
  BClipboard other("system");
  ASSERT_TRUE(other.Lock());
  other.Clear();
  // The length 6 leaves out the terminating zero.
  other.Data()->AddData("text/plain", B_MIME_TYPE, "copied", 6);
  other.Commit();
  // Not committed, so Revert undoes it and the text stays "copied".
  other.Clear();
  other.Revert();  // back to what was committed
  other.Unlock();
  EXPECT_EQ("copied", platform::testing::ClipboardText());
  EXPECT_GT(be_clipboard->SystemCount(), count);

  // Another name has its own contents, so the text committed to "system" does not appear here.
  BClipboard separate("elsewhere");
  ASSERT_TRUE(separate.Lock());
  EXPECT_FALSE(separate.Data()->HasData("text/plain", B_MIME_TYPE));
  separate.Unlock();
}

}  // namespace
