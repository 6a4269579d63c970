// node_ref: names a file system node by device and inode number.
#ifndef PLATFORM_STORAGE_NODEREF_H
#define PLATFORM_STORAGE_NODEREF_H

#include "platform/support/SupportDefs.h"

struct node_ref {
  node_ref() : device(-1), node(-1) {}
  node_ref(int32 dev, int64 ino) : device(dev), node(ino) {}

  bool operator==(const node_ref& other) const {
    return device == other.device && node == other.node;
  }
  bool operator!=(const node_ref& other) const { return !(*this == other); }
  bool operator<(const node_ref& other) const {
    return device != other.device ? device < other.device : node < other.node;
  }

  // st_dev is narrowed to 32 bits.
  int32 device;
  int64 node;
};

#endif
