/*
 * Exercises BMessenger as a handle to a looper or to one of its handlers: sending, replying,
 * flattening, and what is left of it once the target has gone. The looper tests count deliveries
 * in callbacks that run on the looper's thread, so the counters are atomic and are read only after
 * WaitFor or WaitUntilLooperIdle. The last two tests send to the file manager's signature instead,
 * where messages land in a shared record that has to be cleared between tests. Loopers are created
 * with new because quitting destroys them, while handlers on the stack must be detached first.
 */
#include "platform/app/Messenger.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/app/AppDefs.h"
#include "platform/app/Handler.h"
#include "platform/app/Looper.h"
#include "platform/app/Message.h"
#include "platform/app/Spawn.h"
#include "platform/kernel/OS.h"
#include "platform/storage/Entry.h"

#include "AppTestUtil.h"

using namespace apptest;

namespace {

TEST(MessengerTest, TargetsAHandlerOrTheLoopersPreferredHandler) {
  std::atomic<int> toLooper{0}, toHandler{0};
  auto* looper = new TestLooper;
  looper->onMessage = [&](BMessage*) { toLooper++; };
  TestHandler handler;
  handler.onMessage = [&](BMessage*) { toHandler++; };
  looper->AddHandler(&handler);

  status_t err = B_ERROR;
  // The handler already belongs to a looper, so the messenger can find that looper itself although
  // NULL is passed for it.
  BMessenger toH(&handler, NULL, &err);
  EXPECT_EQ(B_OK, err);
  // With a looper and no handler the message goes to the preferred handler. This test sets none,
  // and the looper's own callback counts the message.
  BMessenger toL(NULL, looper, &err);
  EXPECT_EQ(B_OK, err);
  BMessenger copy = toH;
  EXPECT_TRUE(copy == toH);
  EXPECT_TRUE(toH != toL);
  EXPECT_TRUE(toH.IsValid());
  EXPECT_TRUE(toH.IsTargetLocal());

  BLooper* targetLooper = NULL;
  EXPECT_EQ(&handler, toH.Target(&targetLooper));
  EXPECT_EQ(looper, targetLooper);

  looper->Run();
  BMessage message(C("ping"));
  // Sending through the copy shows that it reaches the same handler, beyond merely comparing
  // equal.
  EXPECT_EQ(B_OK, copy.SendMessage(&message));
  EXPECT_EQ(B_OK, toL.SendMessage(C("ping")));
  ASSERT_EQ(B_OK, platform::testing::WaitUntilLooperIdle(looper));
  EXPECT_EQ(1, toHandler.load());
  EXPECT_EQ(1, toLooper.load());

  // Changing the handler list and quitting both need the looper's lock. The handler lives on the
  // stack, so it is detached before the looper goes; no Unlock follows because Quit destroys the
  // looper.
  ASSERT_TRUE(looper->Lock());
  looper->RemoveHandler(&handler);
  looper->Quit();
}

TEST(MessengerTest, InvalidConstructionsGiveInvalidMessengers) {
  TestHandler loose;
  status_t err = B_OK;
  // A handler that was added to no looper has no message queue behind it, so there is nothing to
  // address.
  BMessenger a(&loose, NULL, &err);
  EXPECT_NE(B_OK, err);
  EXPECT_FALSE(a.IsValid());
  EXPECT_NE(B_OK, a.SendMessage(C("ping")));

  auto* one = new TestLooper;
  auto* two = new TestLooper;
  TestHandler handler;
  one->AddHandler(&handler);
  // The handler belongs to the first looper but the second is named. The contradiction is reported
  // as an error, not settled in favour of either.
  BMessenger b(&handler, two, &err);
  EXPECT_NE(B_OK, err);
  EXPECT_FALSE(BMessenger().IsValid());
  EXPECT_FALSE(BMessenger("application/x-vnd.nobody-here").IsValid());
  one->RemoveHandler(&handler);
  QuitLooper(one);
  QuitLooper(two);
}

TEST(MessengerTest, SendingToAGoneTargetFailsQuietly) {
  auto* looper = new TestLooper;
  looper->Run();
  BMessenger messenger(looper);
  EXPECT_TRUE(messenger.IsValid());
  QuitLooper(looper);
  EXPECT_FALSE(messenger.IsValid());
  EXPECT_NE(B_OK, messenger.SendMessage(C("ping")));
  // Starts as non-null so that the check below proves Target cleared it. The looper is already
  // destroyed here, so the pointer is only stored and compared, never followed.
  BLooper* targetLooper = looper;
  EXPECT_EQ(nullptr, messenger.Target(&targetLooper));
  EXPECT_EQ(nullptr, targetLooper);
  EXPECT_FALSE(messenger.LockTarget());
}

TEST(MessengerTest, MessageQueuedForARemovedHandlerIsDropped) {
  std::atomic<int> looperGot{0};
  auto* looper = new TestLooper;
  looper->onMessage = [&](BMessage*) { looperGot++; };
  auto* handler = new TestHandler;
  std::atomic<int> handlerGot{0};
  handler->onMessage = [&](BMessage*) { handlerGot++; };
  looper->AddHandler(handler);
  BMessenger toHandler(handler);

  // Queued before the looper runs, so the handler is gone before delivery.
  EXPECT_EQ(B_OK, toHandler.SendMessage(C("stal")));
  // The looper's thread has not started, but removing a handler still requires the lock.
  ASSERT_TRUE(looper->Lock());
  EXPECT_TRUE(looper->RemoveHandler(handler));
  looper->Unlock();
  delete handler;
  // The messenger outlives its handler, so validity has to be looked up afresh on each call and
  // cannot be remembered from construction.
  EXPECT_FALSE(toHandler.IsValid());
  EXPECT_NE(B_OK, toHandler.SendMessage(C("late")));

  // This message queues behind the stale one, so its arrival shows that the stale one was already
  // taken off the queue. Had that fallen back to the looper, the count would end at 2, which the
  // wait for idle below gives time to show.
  looper->PostMessage(C("ping"));
  looper->Run();
  ASSERT_TRUE(WaitFor([&] { return looperGot.load() == 1; }));
  ASSERT_EQ(B_OK, platform::testing::WaitUntilLooperIdle(looper));
  EXPECT_EQ(0, handlerGot.load());
  EXPECT_EQ(1, looperGot.load());  // the stale message did not fall back to the looper
  QuitLooper(looper);
}

TEST(MessengerTest, SendingToItselfFromTheLooperThreadNeverBlocks) {
  const int kRounds = 50;
  std::atomic<int> got{0};
  auto* looper = new TestLooper;
  BMessenger self(looper);
  looper->onMessage = [&](BMessage* message) {
    got++;
    // The count rises before this test, so rounds 1 to 49 each send the message on and round 50
    // does not. One message from outside plus 49 from here make the 50 that the test waits for.
    if (got.load() < kRounds) {
      EXPECT_EQ(B_OK, self.SendMessage(message));
    }
    if (got.load() == 1) {
      // A synchronous send to one's own thread could never be answered.
      BMessage reply;
      EXPECT_EQ(B_WOULD_BLOCK, self.SendMessage(message, &reply));
    }
  };
  looper->Run();
  self.SendMessage(C("loop"));
  ASSERT_TRUE(WaitFor([&] { return got.load() == kRounds; }));
  QuitLooper(looper);
}

TEST(MessengerTest, SynchronousSendGetsTheReplyOrNoReply) {
  auto* looper = new TestLooper;
  looper->onMessage = [&](BMessage* message) {
    if (message->what == C("ask?")) {
      EXPECT_TRUE(message->IsSourceWaiting());
      BMessage answer(C("answ"));
      answer.AddInt32("value", 42);
      EXPECT_EQ(B_OK, message->SendReply(&answer));
      // The sender has its answer and gave no other address (and there is no application).
      EXPECT_NE(B_OK, message->SendReply(&answer));
    }
  };
  looper->Run();
  BMessenger messenger(looper);
  BMessage reply;
  // Blocks this thread until the looper's thread has replied or has finished with the message
  // unanswered.
  ASSERT_EQ(B_OK, messenger.SendMessage(C("ask?"), &reply));
  EXPECT_EQ(C("answ"), reply.what);
  EXPECT_EQ(42, reply.GetInt32("value", 0));
  EXPECT_TRUE(reply.IsReply());

  // The callback ignores this message. The send itself still succeeds, and the missing answer
  // shows only in the reply's what, so a caller has to check both.
  ASSERT_EQ(B_OK, messenger.SendMessage(C("mute"), &reply));
  EXPECT_EQ((uint32)B_NO_REPLY, reply.what);
  QuitLooper(looper);
}

TEST(MessengerTest, RepliesGoToTheGivenReplyHandler) {
  std::atomic<int> replies{0};
  auto* server = new TestLooper;
  server->onMessage = [&](BMessage* message) {
    if (message->what == C("req?")) message->SendReply(C("resp"));
  };
  auto* client = new TestLooper;
  client->onMessage = [&](BMessage* message) {
    if (message->what == C("resp")) replies++;
  };
  server->Run();
  client->Run();
  BMessage request(C("req?"));
  // The second argument names where replies go. The call does not wait for an answer: the server's
  // SendReply queues it at the client, whose own thread counts it.
  EXPECT_EQ(B_OK, BMessenger(server).SendMessage(&request, client));
  ASSERT_TRUE(WaitFor([&] { return replies.load() == 1; }));
  QuitLooper(server);
  QuitLooper(client);
}

TEST(MessengerTest, FlattensToFixedBytesAndTravelsInAMessage) {
  auto* looper = new TestLooper;
  TestHandler handler;
  looper->AddHandler(&handler);
  BMessenger original(&handler);

  char bytes[BMessenger::FLATTENED_SIZE];
  original.Flatten(bytes);
  BMessenger back;
  ASSERT_EQ(B_OK, back.Unflatten(bytes, sizeof(bytes)));
  EXPECT_TRUE(back == original);
  EXPECT_TRUE(back.IsValid());
  BMessenger untouched;
  // One byte too few or too many is refused, and the failed calls leave the messenger without a
  // target.
  EXPECT_NE(B_OK, untouched.Unflatten(bytes, sizeof(bytes) - 1));
  EXPECT_NE(B_OK, untouched.Unflatten(bytes, sizeof(bytes) + 1));
  EXPECT_FALSE(untouched.IsValid());

  BMessage message(C("cwc2"));
  ASSERT_EQ(B_OK, message.AddMessenger("target", original));
  type_code type = 0;
  ASSERT_EQ(B_OK, message.GetInfo("target", &type));
  EXPECT_EQ((type_code)B_MESSENGER_TYPE, type);

  // Through the flattened message, as a settings file or a nested message would carry it.
  ssize_t size = message.FlattenedSize();
  std::string flat((size_t)size, '\0');
  ASSERT_EQ(B_OK, message.Flatten(&flat[0], size));
  BMessage read;
  ASSERT_EQ(B_OK, read.Unflatten(flat.data(), flat.size()));
  BMessenger found;
  ASSERT_EQ(B_OK, read.FindMessenger("target", &found));
  EXPECT_TRUE(found == original);
  // Indexes start at 0 and one messenger was added under this name, so index 1 is past the end.
  EXPECT_NE(B_OK, read.FindMessenger("target", 1, &found));
  EXPECT_NE(B_OK, read.FindMessenger("missing", &found));

  // A messenger of another process never resolves here.
  bytes[0] ^= 0x55;
  // The length is still right, so Unflatten accepts the altered bytes. The mismatch comes out only
  // when the target is looked up.
  ASSERT_EQ(B_OK, back.Unflatten(bytes, sizeof(bytes)));
  EXPECT_FALSE(back.IsValid());
  EXPECT_NE(B_OK, back.SendMessage(C("ping")));

  looper->RemoveHandler(&handler);
  QuitLooper(looper);
}

TEST(MessengerTest, FileManagerRecordsWhatItIsSent) {
  platform::testing::ClearFileManagerMessages();
  BMessenger tracker(B_FILE_MANAGER_SIGNATURE);
  ASSERT_TRUE(tracker.IsValid());
  BMessage refs(B_REFS_RECEIVED);
  refs.AddString("note", "folder");
  EXPECT_EQ(B_OK, tracker.SendMessage(&refs));
  std::vector<BMessage> got = platform::testing::FileManagerMessages();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ((uint32)B_REFS_RECEIVED, got[0].what);
  EXPECT_STREQ("folder", got[0].GetString("note", ""));
  platform::testing::ClearFileManagerMessages();
}

// The folder opener is found on PATH; a stand-in records each argument it is started with.
TEST(MessengerTest, FileManagerOpensOnlyFoldersAndOnlyWhenAsked) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/kelvara-opener-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string dir = pattern;
  {
    // The enclosing block closes the stream, so the whole script is on disk before anything can
    // start it.
    std::ofstream script(dir + "/xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << dir << "/opened'\n";
  }
  chmod((dir + "/xdg-open").c_str(), 0755);
  ASSERT_EQ(0, mkdir((dir + "/my folder").c_str(), 0700));
  { std::ofstream file(dir + "/plain.desktop"); }
  // Copied into a string because setenv may invalidate what getenv returned.
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", dir.c_str(), 1);

  auto send = [&](const char* name) {
    BMessage refs(B_REFS_RECEIVED);
    entry_ref ref;
    ref.set_path((dir + "/" + name).c_str());
    refs.AddRef("refs", &ref);
    EXPECT_EQ(B_OK, BMessenger(B_FILE_MANAGER_SIGNATURE).SendMessage(&refs));
  };
  send("my folder");  // off: recorded only
  platform::SetFileManagerOpensFolders(true);
  send("my folder");
  send("plain.desktop");
  platform::SetFileManagerOpensFolders(false);
  // The opener runs as a separate process. Waiting for it ensures that its line is written before
  // the file is read, and that PATH is restored only after it has finished.
  platform::testing::WaitForSpawnedPrograms();
  setenv("PATH", oldPath.c_str(), 1);

  std::ifstream opened(dir + "/opened");
  std::stringstream text;
  text << opened.rdbuf();
  // Exactly one line is expected: the first send came while opening was off, and the third names a
  // plain file. The space in the folder's name also shows that the path arrives as one argument.
  EXPECT_EQ(dir + "/my folder\n", text.str());
  EXPECT_EQ(3u, platform::testing::FileManagerMessages().size());
  platform::testing::ClearFileManagerMessages();
  ASSERT_EQ(0, system(("rm -rf '" + dir + "'").c_str()));
}

}  // namespace
