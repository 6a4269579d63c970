/*
 * Keeps a tree of named data nodes consistent while nodes are attached, replaced, reordered and
 * removed, and hands the changes to the storage session a call names. PutChild links a child with
 * SetParent before entering it in the table, while RemoveChild reports a node while it is still
 * linked, then unlinks it and drops its table entry. The ordered index is a separate list of name
 * texts, so ordered insertion and removal have to update it alongside the child table. Structural
 * changes also advance one process-wide counter, by which earlier walks of a tree can be
 * recognised as stale.
 */
#include "narwen/reflector/DataNode.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "narwen/reflector/StorageReflectSession.h"
#include "narwen/system/FailureReports.h"
#include "narwen/system/Log.h"

namespace narwen {

#define DATANODE_SOURCE "../narwen/reflector/DataNode"

void ResetNodeFunc(DataNode *node, void *) {
  if (node) node->Reset();
}

static ObjectPool<DataNode> _nodePool(100, ResetNodeFunc);

ObjectPool<DataNode> &GetDataNodePool() { return _nodePool; }

std::atomic<uint64> DataNode::_shapeGeneration(0);

DataNode::DataNode()
    : _parent(NULL), _children(NULL), _orderedIndex(NULL), _orderedCounter(0), _depth(0) {}

DataNode::~DataNode() {
  NoteShapeChange();
  delete _children;
  delete _orderedIndex;
}

// Children, index, subscribers and index counter are not touched, so the node must be fresh or
// already Reset.
void DataNode::Init(const char *name, const MessageRef &data) {
  (void)_nodeName.SetCstr(name);
  _parent = NULL;
  _depth = 0;
  _data = data;
}

void DataNode::Reset() {
  NoteShapeChange();
  if (_children) {
    // A child that outlives this node (held elsewhere) must not keep pointing at it.
    DataNodeChildIterator it(*_children, ITERATOR_FLAG_UNREGISTERED);
    for (DataNodeRef *c; (c = it.GetNextValue()) != NULL;) {
      // A child that has since been linked under another parent keeps that link; only those still
      // pointing here are detached.
      if ((*c)() && (*c)()->_parent == this) {
        (*c)()->_parent = NULL;
        (*c)()->_depth = 0;
      }
    }
    _children->Clear();
  }
  // The index and child tables are emptied but not freed, so a recycled node reuses their
  // allocations.
  if (_orderedIndex) _orderedIndex->Clear();
  _subscribers.Clear();
  _parent = NULL;
  _depth = 0;
  _data.Reset();
}

status_t DataNode::EnsureChildTable() {
  if (_children) return B_NO_ERROR;
  _children = new (std::nothrow) DataNodeChildTable(7);
  if (_children == NULL) {
    NARWEN_WARN_OUT_OF_MEMORY_AT(DATANODE_SOURCE, __LINE__);
    return B_ERROR;
  }
  // Keys are char pointers, so they have to be compared by text; a lookup passes the caller's own
  // pointer, which differs from the stored one even when the names are equal.
  _children->SetKeyCompareFunction(CStringCompareFunc);
  return B_NO_ERROR;
}

status_t DataNode::EnsureIndex() {
  if (_orderedIndex) return B_NO_ERROR;
  _orderedIndex = new (std::nothrow) DataNodeIndex(3);
  if (_orderedIndex == NULL) {
    NARWEN_WARN_OUT_OF_MEMORY_AT(DATANODE_SOURCE, __LINE__);
    return B_ERROR;
  }
  return B_NO_ERROR;
}

// Only this node's depth is worked out, by counting the links up to the root, so the parent must
// already be in its final place. The report comes last because the session may need the new parent
// and depth, for instance to build the path.
void DataNode::SetParent(DataNode *parent, StorageReflectSession *optNotifyWithOnSetParent) {
  if (_parent && parent) {
    LogTime(NARWEN_LOG_WARNING, "Warning, overwriting previous parent of node [%s]\n",
            _nodeName.Cstr());
  }
  NoteShapeChange();
  _parent = parent;
  if (_parent == NULL) _subscribers.Clear();
  _depth = 0;
  for (const DataNode *p = _parent; p; p = p->_parent) _depth++;
  if (_parent && optNotifyWithOnSetParent)
    optNotifyWithOnSetParent->NotifySubscribersOfNewNode(*this);
}

status_t DataNode::PutChild(const DataNodeRef &child, StorageReflectSession *optNotifyWithOnSetParent,
                            StorageReflectSession *optNotifyChangedData) {
  DataNode *c = child();
  if (c == NULL) return B_ERROR;
  if (EnsureChildTable() != B_NO_ERROR) return B_ERROR;

  c->SetParent(this, optNotifyWithOnSetParent);

  const char *name = c->_nodeName.Cstr();
  // Holds the displaced child until the end of the call: the stored key still points at its name
  // text until it is rewritten below, and its data is reported as the old data.
  DataNodeRef replaced;
  bool wasReplaced = false;
  if (_children->Put(name, child, &replaced, &wasReplaced) != B_NO_ERROR) return B_ERROR;
  NoteShapeChange();
  if (wasReplaced) {
    // The stored key still points into the replaced child's name, which goes with that child:
    // make it point into the new child's name (same text, so the hash stays valid).
    const char *const *storedKey = _children->GetKey(name);
    if (storedKey) *const_cast<const char **>(storedKey) = name;
  }
  if (optNotifyChangedData) {
    optNotifyChangedData->NotifySubscribersThatNodeChanged(
        *c, replaced() ? replaced()->GetData() : MessageRef(), false);
  }
  return B_NO_ERROR;
}

status_t DataNode::InsertOrderedChild(const MessageRef &data, const char *optInsertBefore,
                                      const char *optNodeName,
                                      StorageReflectSession *notifyWithOnSetParent,
                                      StorageReflectSession *optNotifyChangedData,
                                      Hashtable<String, DataNodeRef> *optAddNewChildren) {
  if (notifyWithOnSetParent == NULL) return B_ERROR;  // the new node comes from its pool
  if (EnsureIndex() != B_NO_ERROR) return B_ERROR;

  char autoName[32];
  if (optNodeName == NULL) {
    // Skips names that children already use. With the counter at 2 and a child "I2" present, it
    // tries "I2", settles on "I3" and leaves the counter at 4.
    do {
      snprintf(autoName, sizeof(autoName), "I%lu", (unsigned long)_orderedCounter++);
    } while (HasChild(autoName));
    optNodeName = autoName;
  }

  DataNodeRef node = notifyWithOnSetParent->GetNewDataNode(optNodeName, data);
  if (node() == NULL) {
    NARWEN_WARN_OUT_OF_MEMORY_AT(DATANODE_SOURCE, __LINE__);
    return B_ERROR;
  }

  uint32 insertAt = _orderedIndex->GetNumItems();
  // The search runs from the back, so the last matching entry wins. With the index I0, I1, I2 and
  // "I1" given, insertAt becomes 1; a name that is not found leaves it at 3, the end.
  if (optInsertBefore && optInsertBefore[0] == 'I') {
    for (int32 i = (int32)_orderedIndex->GetNumItems() - 1; i >= 0; i--) {
      if ((*_orderedIndex)[(uint32)i] == optInsertBefore) {
        insertAt = (uint32)i;
        break;
      }
    }
  }

  if (PutChild(node, notifyWithOnSetParent, optNotifyChangedData) != B_NO_ERROR) return B_ERROR;
  // This text belongs to the new child, which the local reference keeps alive, so it stays usable
  // through the rollback and the report below.
  const char *name = node()->GetNodeName().Cstr();
  if (_orderedIndex->InsertItemAt(insertAt, node()->GetNodeName()) != B_NO_ERROR) {
    (void)RemoveChild(name, notifyWithOnSetParent, false, NULL);
    return B_ERROR;
  }

  // Recording the path is best effort: a failure here does not undo the insertion.
  if (optAddNewChildren) {
    String path;
    if (node()->GetNodePath(path, 0) == B_NO_ERROR) (void)optAddNewChildren->Put(path, node);
  }
  notifyWithOnSetParent->NotifySubscribersThatNodeIndexChanged(*this, INDEX_OP_ENTRYINSERTED,
                                                               insertAt, name);
  return B_NO_ERROR;
}

status_t DataNode::ReorderChild(const DataNode &child, const char *optMoveToBeforeThis,
                                StorageReflectSession *optNotifyWith) {
  if (_orderedIndex == NULL) return B_ERROR;
  if (optMoveToBeforeThis && child._nodeName == optMoveToBeforeThis) return B_ERROR;

  // The name is copied: the entry being moved is the only index copy of it.
  const String name(child._nodeName);
  // Fails when the child has no entry in the index, so reordering never adds one for a child that
  // was not indexed.
  if (RemoveIndexEntry(name.Cstr(), optNotifyWith) != B_NO_ERROR) return B_ERROR;

  // The position is looked up after the removal, so it already allows for the shift. Moving I0
  // before I2 in I0, I1, I2 leaves I1, I2, finds target 1 and gives I1, I0, I2; the session is
  // told of a removal at 0 and an insertion at 1.
  uint32 target = _orderedIndex->GetNumItems();
  if (optMoveToBeforeThis && HasChild(optMoveToBeforeThis)) {
    for (int32 i = (int32)_orderedIndex->GetNumItems() - 1; i >= 0; i--) {
      if ((*_orderedIndex)[(uint32)i] == optMoveToBeforeThis) {
        target = (uint32)i;
        break;
      }
    }
  }
  if (_orderedIndex->InsertItemAt(target, name) != B_NO_ERROR) return B_ERROR;
  if (optNotifyWith) {
    optNotifyWith->NotifySubscribersThatNodeIndexChanged(*this, INDEX_OP_ENTRYINSERTED, target,
                                                         name.Cstr());
  }
  return B_NO_ERROR;
}

status_t DataNode::RemoveChild(const char *key, StorageReflectSession *optNotifyWith, bool recurse,
                               uint32 *optCurrentNodeCount) {
  if (_children == NULL || key == NULL) return B_ERROR;
  // This reference keeps the child alive after its table entry is gone.
  DataNodeRef child;
  if (_children->GetValue(key, child) != B_NO_ERROR) return B_ERROR;

  // The key may point into the child's own name: keep a copy for the steps after the child
  // has been unlinked.
  const String keyCopy(key);
  DataNode *c = child();
  if (c) {
    if (recurse) {
      // Each round takes the first remaining child with a new iterator, because the nested call
      // changes the table. Descendants therefore go before their ancestors: removing a from a/b/c
      // reports c, then b, then a. A failed removal ends the loop, which would otherwise retry the
      // same child forever.
      while (c->_children && c->_children->GetNumItems() > 0) {
        DataNodeChildIterator it(*c->_children, ITERATOR_FLAG_UNREGISTERED);
        const char *const *firstKey = it.GetNextKey();
        if (firstKey == NULL) break;
        if (c->RemoveChild(*firstKey, optNotifyWith, recurse, optCurrentNodeCount) != B_NO_ERROR)
          break;
      }
    }
    (void)RemoveIndexEntry(keyCopy.Cstr(), optNotifyWith);
    // Must come before the unlinking, which clears the subscriber table and the parent link that
    // the path is built from.
    if (optNotifyWith) optNotifyWith->NotifySubscribersThatNodeChanged(*c, c->GetData(), true);
    c->SetParent(NULL, optNotifyWith);
  }
  if (optCurrentNodeCount && *optCurrentNodeCount > 0) (*optCurrentNodeCount)--;
  (void)_children->Remove(keyCopy.Cstr());
  NoteShapeChange();
  return B_NO_ERROR;
}

status_t DataNode::RemoveIndexEntry(const char *key, StorageReflectSession *optNotifyWith) {
  if (_orderedIndex == NULL || key == NULL || key[0] != 'I') return B_ERROR;
  for (int32 i = (int32)_orderedIndex->GetNumItems() - 1; i >= 0; i--) {
    if ((*_orderedIndex)[(uint32)i] == key) {
      // Copied because removing the entry destroys its text, which the report still needs.
      const String removed((*_orderedIndex)[(uint32)i]);
      (void)_orderedIndex->RemoveItemAt((uint32)i);
      if (optNotifyWith) {
        optNotifyWith->NotifySubscribersThatNodeIndexChanged(*this, INDEX_OP_ENTRYREMOVED,
                                                             (uint32)i, removed.Cstr());
      }
      return B_NO_ERROR;
    }
  }
  return B_ERROR;
}

status_t DataNode::RemoveIndexEntryAt(uint32 index, StorageReflectSession *optNotifyWith) {
  if (_orderedIndex == NULL || index >= _orderedIndex->GetNumItems()) return B_ERROR;
  const String removed((*_orderedIndex)[index]);
  (void)_orderedIndex->RemoveItemAt(index);
  if (optNotifyWith) {
    optNotifyWith->NotifySubscribersThatNodeIndexChanged(*this, INDEX_OP_ENTRYREMOVED, index,
                                                         removed.Cstr());
  }
  return B_NO_ERROR;
}

// Adds an index entry for a child that already exists; a key with no child in the table is
// refused.
status_t DataNode::InsertIndexEntryAt(uint32 index, StorageReflectSession *notifyWith,
                                      const char *key) {
  if (_children == NULL || key == NULL) return B_ERROR;
  const char *const *storedKey = _children->GetKey(key);
  if (storedKey == NULL) return B_ERROR;
  if (EnsureIndex() != B_NO_ERROR) return B_ERROR;
  const String name(*storedKey);
  if (_orderedIndex->InsertItemAt(index, name) != B_NO_ERROR) return B_ERROR;
  if (notifyWith) {
    notifyWith->NotifySubscribersThatNodeIndexChanged(*this, INDEX_OP_ENTRYINSERTED, index,
                                                      name.Cstr());
  }
  return B_NO_ERROR;
}

void DataNode::SetData(const MessageRef &data, StorageReflectSession *optNotifyWith,
                       bool isBeingCreated) {
  MessageRef oldData;
  if (!isBeingCreated) oldData = _data;
  // The new data is in place before the report, so the session reads it from the node and gets the
  // previous data as an argument. For a node being created, that argument is an empty reference.
  _data = data;
  if (optNotifyWith) optNotifyWith->NotifySubscribersThatNodeChanged(*this, oldData, false);
}

void DataNode::IncrementSubscriptionRefCount(const char *sessionID, int32 delta) {
  if (sessionID == NULL || delta == 0) return;
  uint32 *count = _subscribers.GetValue(sessionID);
  if (delta > 0) {
    if (count) *count += (uint32)delta;
    else (void)_subscribers.Put(sessionID, (uint32)delta);
  } else {
    if (count == NULL) return;
    // -delta as an unsigned magnitude, also for the most negative value.
    const uint32 magnitude = (uint32)(-(int64)delta);
    // An entry is dropped rather than left at zero, so the table lists only sessions with a live
    // count. From a count of 3, a delta of -2 leaves 1, and -5 removes the entry.
    if (magnitude >= *count) (void)_subscribers.Remove(sessionID);
    else *count -= magnitude;
  }
}

// Measures the path first, then fills the buffer from the end while climbing to the root. For a
// node at /h/s/a (depth 3), start depth 0 gives length 6 and "/h/s/a"; start depth 2 counts "s"
// and "a" as 4, drops one for the leading slash and gives "s/a". The root's own name is never
// included, since the climb stops at depth 1.
status_t DataNode::GetNodePath(String &retPath, uint32 startDepth) const {
  if (_parent == NULL) {
    if (startDepth == 0) retPath = "/";
    else retPath.Clear();
    return B_NO_ERROR;
  }
  if (startDepth > _depth) {
    retPath.Clear();
    return B_NO_ERROR;
  }

  // Length first: the names of the nodes at depths max(startDepth, 1) .. _depth, each with a
  // '/' in front, the very first '/' only for start depth 0.
  const uint32 firstDepth = (startDepth == 0) ? 1 : startDepth;
  uint32 len = 0;
  for (const DataNode *n = this; n && n->_depth >= firstDepth; n = n->_parent)
    len += n->_nodeName.Length() + 1;
  if (startDepth > 0 && len > 0) len--;  // no leading '/'

  char stackBuf[256];
  char *buf = stackBuf;
  // The extra byte is for the terminator, so paths of up to 255 characters avoid the heap.
  if (len + 1 > sizeof(stackBuf)) {
    buf = new (std::nothrow) char[len + 1];
    if (buf == NULL) {
      NARWEN_WARN_OUT_OF_MEMORY_AT(DATANODE_SOURCE, __LINE__);
      return B_ERROR;
    }
  }
  buf[len] = '\0';
  uint32 pos = len;
  for (const DataNode *n = this; n && n->_depth >= firstDepth; n = n->_parent) {
    const uint32 nl = n->_nodeName.Length();
    pos -= nl;
    memcpy(buf + pos, n->_nodeName.Cstr(), nl);
    // At position 0 the topmost name has just been written without a leading slash, and there is
    // no room for one.
    if (pos > 0 || startDepth == 0) buf[--pos] = '/';
  }
  const status_t ret = retPath.SetCstr(buf, len);
  if (buf != stackBuf) delete[] buf;
  return ret;
}

// Climbs one link per level of difference: from depth 3, asking for depth 1 takes two steps. The
// returned text belongs to that ancestor and must not outlive it.
const char *DataNode::GetPathClause(uint32 depth) const {
  if (depth > _depth) return NULL;
  const DataNode *n = this;
  for (uint32 d = _depth; d > depth && n; d--) n = n->_parent;
  return n ? n->_nodeName.Cstr() : NULL;
}

}  // namespace narwen
