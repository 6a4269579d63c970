// One node of the tree that the storage sessions of a reflect server share: a name, a data
// message, named children, an optional ordered index of its children and a count per session
// of how many of that session's subscriptions match the node. Every change is reported to the
// storage session the caller names (or to nobody), which turns it into subscription results.
#ifndef NARWEN_REFLECTOR_DATANODE_H
#define NARWEN_REFLECTOR_DATANODE_H

#include <atomic>

#include "narwen/message/Message.h"
#include "narwen/reflector/SubscriberTable.h"
#include "narwen/util/Hashtable.h"
#include "narwen/util/ObjectPool.h"
#include "narwen/util/Queue.h"
#include "narwen/util/RefCount.h"
#include "narwen/util/String.h"

namespace narwen {

class DataNode;
class StorageReflectSession;

typedef Ref<DataNode> DataNodeRef;

// Children by name; the key points to the child's own name text.
typedef Hashtable<const char *, DataNodeRef> DataNodeChildTable;
typedef HashtableIterator<const char *, DataNodeRef> DataNodeChildIterator;
// Subscription counts by session ID.
typedef SubscriberTable DataNodeSubscriberTable;
// Entries of an ordered index: the key texts in order. Each entry keeps its own copy of the
// text, so an entry can never point into a child that has left the tree.
typedef Queue<String> DataNodeIndex;

class DataNode : public RefCountable {
 public:
  DataNode();
  virtual ~DataNode();

  // Sets the name and the data; no parent, depth 0.
  void Init(const char *name, const MessageRef &data);
  // Drops children, index, subscribers, parent and data; keeps the name and the index counter.
  // The node pool's recycle step.
  void Reset();

  // Links the node under the parent (or unlinks it with NULL, which empties the subscriber
  // table). With a session and a parent, that session reports the node as new.
  void SetParent(DataNode *parent, StorageReflectSession *optNotifyWithOnSetParent);

  // Stores the child under its name (a child of the same name is taken out).
  status_t PutChild(const DataNodeRef &child, StorageReflectSession *optNotifyWithOnSetParent,
                    StorageReflectSession *optNotifyChangedData);

  // Makes a new child (named optNodeName, or "I<n>" when none) with the data and enters it
  // into the ordered index before optInsertBefore (at the end when that is not an index key).
  status_t InsertOrderedChild(const MessageRef &data, const char *optInsertBefore,
                              const char *optNodeName, StorageReflectSession *notifyWithOnSetParent,
                              StorageReflectSession *optNotifyChangedData,
                              Hashtable<String, DataNodeRef> *optAddNewChildren);

  // Moves the child's index entry before the named one (or to the end).
  status_t ReorderChild(const DataNode &child, const char *optMoveToBeforeThis,
                        StorageReflectSession *optNotifyWith);

  // Removes the named child (with recurse, its descendants first), reporting each removal.
  status_t RemoveChild(const char *key, StorageReflectSession *optNotifyWith, bool recurse,
                       uint32 *optCurrentNodeCount);

  status_t RemoveIndexEntry(const char *key, StorageReflectSession *optNotifyWith);
  status_t RemoveIndexEntryAt(uint32 index, StorageReflectSession *optNotifyWith);
  status_t InsertIndexEntryAt(uint32 index, StorageReflectSession *notifyWith, const char *key);

  void SetData(const MessageRef &data, StorageReflectSession *optNotifyWith, bool isBeingCreated);

  void IncrementSubscriptionRefCount(const char *sessionID, int32 delta);

  // A process-wide count of changes to the shape of any node tree (a node linked, unlinked,
  // replaced, emptied or gone) and of any server's session table. What a walk of a tree found
  // stays true while the count stays the same.
  static uint64 GetShapeGeneration() { return _shapeGeneration.load(std::memory_order_acquire); }
  static void NoteShapeChange() { _shapeGeneration.fetch_add(1, std::memory_order_acq_rel); }

  // The node's path: from the root with a leading '/' for start depth 0 ("/h/s/a"), else the
  // names from that depth down without a leading '/'.
  status_t GetNodePath(String &retPath, uint32 startDepth = 0) const;
  String GetNodePath() const {
    String s;
    (void)GetNodePath(s, 0);
    return s;
  }

  // The name of the ancestor at that depth (this node at its own depth), or NULL.
  const char *GetPathClause(uint32 depth) const;

  bool HasChild(const char *name) const { return _children && _children->ContainsKey(name); }
  status_t GetChild(const char *name, DataNodeRef &retChild) const {
    return _children ? _children->GetValue(name, retChild) : B_ERROR;
  }
  // The child of that name without touching its reference count, or NULL.
  DataNode *GetChildPointer(const char *name) const {
    const DataNodeRef *r = _children ? _children->GetValue(name) : NULL;
    return r ? (*r)() : NULL;
  }
  DataNodeChildIterator GetChildIterator(uint32 flags = 0) const {
    return _children ? DataNodeChildIterator(*_children, flags) : DataNodeChildIterator();
  }
  uint32 CountChildren() const { return _children ? _children->GetNumItems() : 0; }
  const DataNodeChildTable *GetChildTable() const { return _children; }

  const String &GetNodeName() const { return _nodeName; }
  MessageRef GetData() const { return _data; }
  const Message *GetDataPointer() const { return _data(); }
  DataNode *GetParent() const { return _parent; }
  uint32 GetDepth() const { return _depth; }
  // The IDs of the sessions that count a subscription on the node, as copies: what a session
  // does with a report about the node may change the table.
  status_t GetSubscribers(Queue<String> &retIDs) const { return _subscribers.GetIDs(retIDs); }
  const DataNodeSubscriberTable &GetSubscriberTable() const { return _subscribers; }
  const DataNodeIndex *GetIndex() const { return _orderedIndex; }

 private:
  DataNode(const DataNode &);
  DataNode &operator=(const DataNode &);

  status_t EnsureIndex();
  status_t EnsureChildTable();

  DataNode *_parent;
  MessageRef _data;
  DataNodeChildTable *_children;
  DataNodeIndex *_orderedIndex;
  uint32 _orderedCounter;
  String _nodeName;
  uint32 _depth;
  DataNodeSubscriberTable _subscribers;

  static std::atomic<uint64> _shapeGeneration;
};

// The pool's recycle step for data nodes: DataNode::Reset.
void ResetNodeFunc(DataNode *node, void *cookie);

// The process-wide pool of data nodes (at most 100 spare ones).
ObjectPool<DataNode> &GetDataNodePool();

}  // namespace narwen

#endif
