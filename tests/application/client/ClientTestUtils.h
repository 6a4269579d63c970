// Small helpers of the client tests: temporary folders and files, and digests as hex.
#ifndef TESTS_APPLICATION_CLIENT_CLIENTTESTUTILS_H
#define TESTS_APPLICATION_CLIENT_CLIENTTESTUTILS_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "application/client/MD5.h"

namespace clienttest {

inline std::string Hex(const uint8 *digest) {
  char out[2 * kelvara::MD5_DIGEST_SIZE + 1];
  for (int i = 0; i < kelvara::MD5_DIGEST_SIZE; i++) snprintf(out + 2 * i, 3, "%02x", digest[i]);
  return out;
}

// The 16 digest bytes of data, and the same as hex.
inline std::string RawDigestOf(const std::string &data) {
  kelvara::MD5Context ctx;
  kelvara::MD5Init(&ctx);
  kelvara::MD5Update(&ctx, data.data(), data.size());
  uint8 digest[kelvara::MD5_DIGEST_SIZE];
  kelvara::MD5Final(digest, &ctx);
  return std::string((const char *)digest, sizeof(digest));
}

inline std::string DigestOf(const std::string &data) {
  return Hex((const uint8 *)RawDigestOf(data).data());
}

inline bool WriteFile(const std::string &path, const std::string &content) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f == NULL) return false;
  const bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
  return fclose(f) == 0 && ok;
}

// A fresh folder under the temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder() {
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string((tmp && tmp[0] == '/') ? tmp : "/tmp") + "/kelvara-XXXXXX";
    char *made = mkdtemp(&templ[0]);
    if (made != NULL) {
      // Resolved, so that paths compare equal to those the storage classes report.
      char *real = realpath(made, NULL);
      _path = real ? real : made;
      free(real);
    }
  }
  ~TempFolder() {
    if (!_path.empty()) {
      std::string cmd = "rm -rf '" + _path + "'";
      if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", _path.c_str());
    }
  }
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;

  const std::string &Path() const { return _path; }

 private:
  std::string _path;
};

}  // namespace clienttest

#endif
