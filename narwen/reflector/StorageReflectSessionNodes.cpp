// StorageReflectSession: storing messages at node paths, finding nodes by path, and turning
// subtrees into archive messages and back.
#include <string.h>

#include "narwen/message/MessageNesting.h"
#include "narwen/reflector/StorageReflectSession.h"
#include "narwen/system/FailureReports.h"

namespace narwen {

#define SRS_SOURCE "../narwen/reflector/StorageReflectSession"

// Walks nodePath clause by clause from the session node and stores dataMsgRef at the last clause.
// For "a/b/c" with only "a" present, b is made with a blank message and c with dataMsgRef, and
// both need allowCreateNode and room under the node limit.
status_t StorageReflectSession::SetDataNode(const String &nodePath, const MessageRef &dataMsgRef,
                                            bool allowOverwriteData, bool allowCreateNode,
                                            bool quiet, bool addToIndex,
                                            const char *optInsertBefore) {
  if (_sessionNode() == NULL) return B_ERROR;
  // An empty or absolute path stores nothing yet reports success, so code that builds a path must
  // not let it start with a slash.
  if (nodePath.Length() == 0 || nodePath[0] == '/') return B_NO_ERROR;
  // A path deeper than any node may be refused before anything is made, so that no walk of
  // the tree (removal, archive, traversal) ever recurses without bound.
  if (GetPathDepth(nodePath.Cstr()) > (int32)MAX_NODE_PATH_CLAUSES) return B_ERROR;

  DataNode *node = _sessionNode();
  const char *p = nodePath.Cstr();
  while (true) {
    const char *slash = strchr(p, '/');
    const bool last = (slash == NULL);
    const String clause = last ? String(p) : String(p, (uint32)(slash - p));

    DataNode *child = node->GetChildPointer(clause.Cstr());
    bool created = false;
    if (child == NULL) {
      if (!allowCreateNode || _currentNodeCount >= _maxNodeCount) return B_ERROR;
      if (node->GetDepth() >= MAX_DATA_NODE_DEPTH) return B_ERROR;
      if (last && addToIndex) {
        // This call both links and indexes the node, so the branch returns without PutChild or
        // SetData. An empty last clause, as in "list/", is passed as NULL instead of as an empty
        // name.
        if (node->InsertOrderedChild(dataMsgRef, optInsertBefore,
                                     clause.Length() ? clause.Cstr() : NULL, this,
                                     quiet ? NULL : this, NULL) != B_NO_ERROR) {
          return B_ERROR;
        }
        _indexingPresent = true;
        _currentNodeCount++;
        return B_NO_ERROR;
      }
      DataNodeRef newNode = GetNewDataNode(clause.Cstr(), last ? dataMsgRef : GetBlankMessage());
      if (newNode() == NULL) {
        NARWEN_WARN_OUT_OF_MEMORY_AT(SRS_SOURCE, __LINE__);
        return B_ERROR;
      }
      // A node that could not be linked is not counted: the count always equals the number
      // of this session's nodes in the tree.
      if (node->PutChild(newNode, this, (quiet || last) ? NULL : this) != B_NO_ERROR) return B_ERROR;
      _currentNodeCount++;
      child = newNode();
      created = true;
    }
    node = child;

    if (last) {
      if (addToIndex && !created) return B_NO_ERROR;  // an existing node stays as it is
      if (!allowOverwriteData && !created) return B_ERROR;
      // A new last node was linked without a session to notify, which leaves the notice to this
      // call, where the data and the created flag are known.
      node->SetData(dataMsgRef, quiet ? NULL : this, created);
      return B_NO_ERROR;
    }
    p = slash + 1;
  }
}

// Matches clauses literally, without patterns. Unlike SetDataNode it takes absolute paths: "/a/b"
// starts at the global root, "a/b" at the session node. A clause with no child ends the loop, and
// the caller gets NULL.
DataNode *StorageReflectSession::GetDataNode(const String &nodePath) const {
  if (nodePath.Length() == 0) return _sessionNode();
  DataNode *node;
  const char *p;
  if (nodePath[0] == '/') {
    node = GetGlobalRoot();
    p = nodePath.Cstr() + 1;
  } else {
    node = _sessionNode();
    p = nodePath.Cstr();
  }
  while (node) {
    const char *slash = strchr(p, '/');
    const String clause = slash ? String(p, (uint32)(slash - p)) : String(p);
    node = node->GetChildPointer(clause.Cstr());
    if (slash == NULL) break;
    p = slash + 1;
  }
  return node;
}

// maxDepth counts the message levels still allowed, this one included. With 5, the data may nest 4
// deep, children are archived with 3 and grandchildren with 1, which leaves their messages empty.
// What does not fit is left out without an error. saveData governs the top node alone, since the
// recursive call passes true.
status_t StorageReflectSession::SaveNodeTreeToMessage(Message &msg, const DataNode *node,
                                                      bool saveData, uint32 maxDepth) const {
  if (node == NULL) return B_ERROR;
  // Testing maxDepth >= 2 first keeps maxDepth - 1 at 1 or more and stops it from wrapping at 0.
  if (saveData && node->GetDataPointer() && maxDepth >= 2 &&
      GetMessageNestingDepth(*node->GetDataPointer(), maxDepth - 1) <= maxDepth - 1 &&
      msg.AddMessage(PR_NAME_NODEDATA, node->GetData()) != B_NO_ERROR) {
    return B_ERROR;
  }
  // A child's archive sits two levels below this one, in the "kids" message.
  if (node->CountChildren() == 0 || maxDepth < 3) return B_NO_ERROR;

  const DataNodeIndex *index = node->GetIndex();
  if (index && index->GetNumItems() > 0) {
    MessageRef indexMsg = GetMessageFromPool(0);
    if (indexMsg() == NULL || msg.AddMessage(PR_NAME_NODEINDEX, indexMsg) != B_NO_ERROR) return B_ERROR;
    for (uint32 i = 0; i < index->GetNumItems(); i++)
      if (indexMsg()->AddString(PR_NAME_KEYS, (*index)[i]) != B_NO_ERROR) return B_ERROR;
  }

  MessageRef kids = GetMessageFromPool(0);
  if (kids() == NULL || msg.AddMessage(PR_NAME_NODECHILDREN, kids) != B_NO_ERROR) return B_ERROR;
  // An unregistered iterator will do because nothing here changes the children during the walk;
  // CloneDataNodeSubtree cannot rely on that.
  DataNodeChildIterator it = node->GetChildIterator(ITERATOR_FLAG_UNREGISTERED);
  DataNodeRef child;
  while (it.GetNextValue(child) == B_NO_ERROR) {
    if (child() == NULL) continue;
    MessageRef childMsg = GetMessageFromPool(0);
    if (childMsg() == NULL || kids()->AddMessage(child()->GetNodeName(), childMsg) != B_NO_ERROR ||
        SaveNodeTreeToMessage(*childMsg(), child(), true, maxDepth - 2) != B_NO_ERROR) {
      return B_ERROR;
    }
  }
  return B_NO_ERROR;
}

status_t StorageReflectSession::RestoreNodeTreeFromMessage(const Message &msg, const String &path,
                                                           bool loadData, bool appendToIndex) {
  return RestoreNodeTreeFromMessageAux(msg, path, loadData, appendToIndex, 0);
}

status_t StorageReflectSession::RestoreNodeTreeFromMessageAux(const Message &msg, const String &path,
                                                              bool loadData, bool appendToIndex,
                                                              uint32 nesting) {
  // An archive may not describe levels deeper than a node path can go.
  if (nesting > MAX_NODE_PATH_CLAUSES) return B_ERROR;

  MessageRef data;
  // An archive without data is no error: if a child is stored later, SetDataNode makes this node
  // on the way with a blank message. With an empty path nothing is stored here, so a restore onto
  // the session node goes straight on to the children.
  if (loadData && msg.FindMessage(PR_NAME_NODEDATA, 0, data) == B_NO_ERROR) {
    if (SetDataNode(path, data, true, true, false, appendToIndex, NULL) != B_NO_ERROR) return B_ERROR;
  }

  MessageRef kids;
  if (msg.FindMessage(PR_NAME_NODECHILDREN, 0, kids) != B_NO_ERROR || kids() == NULL) return B_NO_ERROR;

  // Holds the children done in the index pass so that the second pass skips them. With keys "b",
  // "a" and a further child "c", b and a are restored first, in that order and indexed, and c
  // follows unindexed.
  Hashtable<String, bool> restored;
  MessageRef indexMsg;
  if (msg.FindMessage(PR_NAME_NODEINDEX, 0, indexMsg) == B_NO_ERROR && indexMsg()) {
    String key;
    for (uint32 i = 0; indexMsg()->FindString(PR_NAME_KEYS, i, key) == B_NO_ERROR; i++) {
      MessageRef childArchive;
      // A key that names no archived child is passed over and does not fail the restore.
      if (kids()->FindMessage(key, 0, childArchive) != B_NO_ERROR || childArchive() == NULL) continue;
      String childPath(path);
      // Without this test an empty path would give "/key", which SetDataNode accepts without
      // storing anything.
      if (childPath.Length() > 0) childPath += "/";
      childPath += key;
      if (RestoreNodeTreeFromMessageAux(*childArchive(), childPath, loadData, true, nesting + 1) !=
          B_NO_ERROR) {
        return B_ERROR;
      }
      if (restored.Put(key, true) != B_NO_ERROR) return B_ERROR;
    }
  }

  MessageFieldNameIterator it(*kids(), B_MESSAGE_TYPE);
  const String *name;
  while ((name = it.GetNextFieldNameString()) != NULL) {
    if (restored.ContainsKey(*name)) continue;
    MessageRef childArchive;
    if (kids()->FindMessage(*name, 0, childArchive) != B_NO_ERROR || childArchive() == NULL) continue;
    String childPath(path);
    if (childPath.Length() > 0) childPath += "/";
    childPath += *name;
    if (RestoreNodeTreeFromMessageAux(*childArchive(), childPath, loadData, false, nesting + 1) !=
        B_NO_ERROR) {
      return B_ERROR;
    }
  }
  return B_NO_ERROR;
}

// Stores the node itself, then its children depth first, then its index. optPruneFunc is handed
// down, so its result is stored in place of the data at each level, not just at the top.
status_t StorageReflectSession::CloneDataNodeSubtree(const DataNode &node, const String &destPath,
                                                     bool allowOverwriteData, bool allowCreateNode,
                                                     bool quiet, bool addToIndex,
                                                     const char *optInsertBefore,
                                                     PruneFunc optPruneFunc, void *pruneUserData) {
  const MessageRef payload = optPruneFunc ? optPruneFunc(node.GetData(), pruneUserData) : node.GetData();
  if (payload() == NULL) return B_ERROR;
  if (SetDataNode(destPath, payload, allowOverwriteData, allowCreateNode, quiet, addToIndex,
                  optInsertBefore) != B_NO_ERROR) {
    return B_ERROR;
  }

  // Registered: cloning into the source's own subtree adds children while they are walked
  // (the path depth bound of SetDataNode ends such a clone).
  DataNodeChildIterator it = node.GetChildIterator();
  DataNodeRef child;
  while (it.GetNextValue(child) == B_NO_ERROR) {
    if (child() == NULL) continue;
    String childPath(destPath);
    childPath += "/";
    childPath += child()->GetNodeName();
    // The caller's overwrite and index choices apply to the top node alone. A child path that
    // already exists at the destination ends the clone with B_ERROR. addToIndex is false because
    // the index is copied as a whole below.
    if (CloneDataNodeSubtree(*child(), childPath, false, true, quiet, false, NULL, optPruneFunc,
                             pruneUserData) != B_NO_ERROR) {
      return B_ERROR;
    }
  }

  if (node.GetIndex()) {
    const DataNodeIndex index(*node.GetIndex());  // the destination may be the source itself
    DataNode *newNode = GetDataNode(destPath);
    if (newNode == NULL) return B_ERROR;
    // The children exist by now, so the names have their nodes. Inserting entry i at position i,
    // in rising order, reproduces the source's order.
    for (uint32 i = 0; i < index.GetNumItems(); i++)
      if (newNode->InsertIndexEntryAt(i, this, index[i].Cstr()) != B_NO_ERROR) return B_ERROR;
  }
  return B_NO_ERROR;
}

}  // namespace narwen
