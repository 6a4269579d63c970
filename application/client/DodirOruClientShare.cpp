// Publishing of the shared folder. Until the folder scan and node monitoring are in, sharing
// publishes nothing: the tables stay empty and every scan request ends at once.
#include "application/client/DodirOruClient.h"

#include "platform/app/Message.h"
#include "platform/support/Autolock.h"

using namespace narwen;

namespace kelvara {

void DodirOruClient::SetFileSharingEnabled(bool enabled) {
  AbortScanSharesThread();
  if (enabled) {
    ReuploadFiles(0);
  } else {
    RemoveFileSharing();
    UploadSharedFileCount();
  }
}

void DodirOruClient::ReuploadFiles(uint32 flags) {
  (void)flags;
  BeginScanSharesBatch();
  EndScanSharesBatch();
}

void DodirOruClient::AbortScanSharesThread() {}

void DodirOruClient::BeginScanSharesBatch() { _scanBatchDepth++; }

void DodirOruClient::EndScanSharesBatch() {
  if (--_scanBatchDepth == 0 && _scanThread.load() < 0) _window->SharesScanComplete();
}

entry_ref DodirOruClient::FindSharedFile(const char *fileName) const {
  BAutolock lock(_lock);
  const CountedEntryRef *c = _sharedFiles.GetValue(String(fileName));
  return c ? c->ref : entry_ref();
}

void DodirOruClient::UploadSharedFileCount() {}

void DodirOruClient::StartFileCountRunner() {}

bool DodirOruClient::ShareMessageReceived(BMessage *msg) {
  (void)msg;
  return false;
}

int32 DodirOruClient::ScanSharesThread(bool checkRemoves, bool checkAdds) {
  (void)checkRemoves;
  (void)checkAdds;
  return 0;
}

int32 DodirOruClient::ScanSharesThreadFunc(void *client) {
  return static_cast<DodirOruClient *>(client)->ScanSharesThread(false, false);
}
int32 DodirOruClient::CheckRemovesThreadFunc(void *client) {
  return static_cast<DodirOruClient *>(client)->ScanSharesThread(true, false);
}
int32 DodirOruClient::CheckAddsThreadFunc(void *client) {
  return static_cast<DodirOruClient *>(client)->ScanSharesThread(false, true);
}
int32 DodirOruClient::CheckBothThreadFunc(void *client) {
  return static_cast<DodirOruClient *>(client)->ScanSharesThread(true, true);
}

status_t DodirOruClient::AddWatchedDirectory(const node_ref &, const BEntry &, const std::atomic<thread_id> *,
                                             const String &, bool) {
  return -1;
}

void DodirOruClient::RemoveWatchedDirectory(const node_ref &) {}

status_t DodirOruClient::GetDirectory(BDirectory &, const node_ref *, const entry_ref &, bool) { return -1; }

status_t DodirOruClient::GetFileInfo(MessageRef &, const entry_ref &, const node_ref &, const String &, int64 &) {
  return -1;
}

void DodirOruClient::NodeCreated(const node_ref &, const entry_ref &) {}

void DodirOruClient::NodeRemoved(const node_ref &) {}

void DodirOruClient::NodeRemoveBatch(bool) {}

void DodirOruClient::RefFilename(const String &, const entry_ref &, int64) {}

void DodirOruClient::UnrefFilename(const String &) {}

void DodirOruClient::UnwatchAllDirs() {
  BAutolock lock(_lock);
  _watchedDirs.Clear();
  _fileNodes.Clear();
  _sharedFiles.Clear();
}

}  // namespace kelvara
