// StorageReflectSession: the storage commands ('!Pc' codes) and their results ('!Pr' codes).
#include <stdio.h>

#include "narwen/iogateway/MessageIOGateway.h"
#include "narwen/message/MessageNesting.h"
#include "narwen/reflector/PackedMessage.h"
#include "narwen/reflector/StorageReflectSession.h"
#include "narwen/regex/QueryFilterFactory.h"
#include "narwen/regex/StringMatcher.h"
#include "narwen/system/FailureReports.h"
#include "narwen/system/Log.h"

namespace narwen {

#define SRS_SOURCE "../narwen/reflector/StorageReflectSession"
#define SRS_WARN_OUT_OF_MEMORY NARWEN_WARN_OUT_OF_MEMORY_AT(SRS_SOURCE, __LINE__)

// Counts the nine letters and the colon, so "SUBSCRIBE:foo/bar" is cut to "foo/bar". It has to
// change together with PR_NAME_SUBSCRIBE_PREFIX.
static const uint32 SUBSCRIBE_PREFIX_LENGTH = 10;  // strlen("SUBSCRIBE:")

// Naming this session as the sender marks the result as its own, which is what allows a waiting
// data result to be queued as packed bytes.
void StorageReflectSession::SendToClient(const MessageRef &msg) {
  MessageReceivedFromSession(*this, msg, NULL);
}

// A null msgRef gives a reply that carries the code alone. When the message should be attached but
// adding it fails, no reply goes out at all.
void StorageReflectSession::BounceMessage(uint32 resultCode, const MessageRef &msgRef) {
  MessageRef reply = GetMessageFromPool(resultCode);
  if (reply() == NULL) return;
  // The bounced message goes one level deeper; one already at the readers' bound is left out
  // rather than making the client refuse the whole reply.
  if (msgRef() && GetMessageNestingDepth(*msgRef(), MAX_MESSAGE_NESTING_DEPTH - 1) <
                      MAX_MESSAGE_NESTING_DEPTH &&
      reply()->AddMessage(PR_NAME_REJECTED_MESSAGE, msgRef) != B_NO_ERROR) {
    return;
  }
  SendToClient(reply);
}

// Privilege n is bit n of the stored parameter: bits of 5 (binary 101) grant privileges 0 and 2
// but not 1. Without the parameter no privilege is held. The range check keeps the shift below the
// width of 32 bits, where it is defined.
bool StorageReflectSession::HasPrivilege(int32 privilege) const {
  int32 bits;
  if (privilege < 0 || privilege > 31) return false;
  if (_parameters.FindInt32(PR_NAME_PRIVILEGE_BITS, &bits) != B_NO_ERROR) return false;
  return ((((uint32)bits) >> privilege) & 1) != 0;
}

// The cast gives NULL for a missing gateway as well as for one of another kind; the encoding
// request then has no effect.
void StorageReflectSession::SetReplyEncoding(int32 encoding) {
  MessageIOGateway *gw = dynamic_cast<MessageIOGateway *>(GetGateway());
  if (gw) gw->SetOutgoingEncoding(encoding);
}

// Rebuilds the route from the stored keys and filters as a whole, because a command may replace or
// remove one of the two fields without the other.
void StorageReflectSession::UpdateDefaultMessageRoute() {
  _defaultMessageRoute.Clear();
  (void)PutBoundedPathsFromMessage(_defaultMessageRoute, _defaultMessageRouteMessage, "*/*");
}

// --- Parameters ------------------------------------------------------------------------------

void StorageReflectSession::HandleSetParameters(const MessageRef &msgRef) {
  const Message &msg = *msgRef();
  // Read before the loop because the fields may come in any order, and a subscription listed ahead
  // of this flag must obey it too.
  const bool quiet = msg.HasName(PR_NAME_SUBSCRIBE_QUIETLY, B_ANY_TYPE);
  // Collects the newly subscribed paths, so that one query after the loop can fetch the current
  // values for all of them.
  Message query(PR_COMMAND_GETDATA);
  bool routeChanged = false;
  // Keeps keys and filters in step: a path without a filter still adds an entry, so the filter of
  // a later path isn't taken for its own.
  const MessageRef emptyFilter(const_cast<Message *>(&GetEmptyMessage()), false);
  Ref<QueryFilterFactory> factory = GetGlobalQueryFilterFactory();

  MessageFieldNameIterator it(msg, B_ANY_TYPE);
  const String *name;
  while ((name = it.GetNextFieldNameString()) != NULL) {
    // Whether the field is kept in _parameters, the record that HandleGetParameters returns and
    // HandleRemoveParameters searches.
    bool store = true;
    if (name->StartsWith(PR_NAME_SUBSCRIBE_PREFIX)) {
      const String path = name->Substring(SUBSCRIBE_PREFIX_LENGTH);
      MessageRef filterMsg;
      Ref<QueryFilter> filter;
      if (msg.FindMessage(*name, 0, filterMsg) == B_NO_ERROR && filterMsg() && factory())
        filter = factory()->CreateQueryFilter(*filterMsg());
      else filterMsg.Reset();
      String absPath(path);
      _subscriptions.AdjustStringPrefix(absPath, "*/*");
      // A refused path is neither stored as a parameter nor queried, while the other fields of the
      // command still take effect.
      if (AddSubscription(absPath, filter) != B_NO_ERROR) {
        store = false;
      } else if (!quiet && query.AddString(PR_NAME_KEYS, path) == B_NO_ERROR) {
        (void)query.AddMessage(PR_NAME_FILTERS, filterMsg() ? filterMsg : emptyFilter);
      }
    } else if (*name == PR_NAME_REFLECT_TO_SELF) {
      // The field's presence is enough and its value isn't read, so even a false value turns this
      // on. Removing the parameter turns it off.
      SetReflectToSelf(true);
    } else if (*name == PR_NAME_DISABLE_SUBSCRIPTIONS) {
      _subscriptionsEnabled = false;
    } else if (*name == PR_NAME_KEYS || *name == PR_NAME_FILTERS) {
      (void)msg.CopyName(*name, _defaultMessageRouteMessage);
      // The rebuild waits until the loop ends, when both keys and filters of this command have
      // been copied.
      routeChanged = true;
    } else if (*name == PR_NAME_SUBSCRIBE_QUIETLY) {
      // Applies to this one command, so it isn't kept as a setting.
      store = false;
    } else if (*name == PR_NAME_MAX_UPDATE_MESSAGE_ITEMS) {
      int32 v;
      // The cast makes -1 into 4294967295, in practice no limit. With 0 the test for a full
      // message holds after the first item, so items go out one by one.
      if (msg.FindInt32(*name, 0, &v) == B_NO_ERROR) _maxSubscriptionMessageItems = (uint32)v;
    } else if (*name == PR_NAME_PRIVILEGE_BITS) {
      store = false;  // privileges come from the server, never from the client
    } else if (*name == PR_NAME_REPLY_ENCODING) {
      int32 v;
      if (msg.FindInt32(*name, 0, &v) != B_NO_ERROR) v = MESSAGE_ENCODING_DEFAULT;
      SetReplyEncoding(v);
    }
    if (store) (void)msg.CopyName(*name, _parameters);
  }

  if (routeChanged) UpdateDefaultMessageRoute();
  // Runs last so that reflect-to-self and the item limit set by the same command already apply to
  // these results, wherever their fields stood.
  if (query.HasName(PR_NAME_KEYS, B_STRING_TYPE)) DoGetData(query);
}

void StorageReflectSession::HandleGetParameters() {
  if (_sessionNode() == NULL) return;
  // The reply starts as a copy of the parameters; the server's own facts are then put into the
  // copy and don't end up in _parameters.
  MessageRef reply = GetMessageFromPool(_parameters);
  String rootPath;
  if (reply() == NULL || _sessionNode()->GetNodePath(rootPath, 0) != B_NO_ERROR) {
    SRS_WARN_OUT_OF_MEMORY;
    return;
  }
  // Adding to an existing field would append a second value. A client may have stored a parameter
  // under one of these names, so each is removed before the server's value is added.
  Message &r = *reply();
  (void)r.RemoveName(PR_NAME_SESSION_ROOT);
  (void)r.AddString(PR_NAME_SESSION_ROOT, rootPath);
  (void)r.RemoveName(PR_NAME_SERVER_VERSION);
  (void)r.AddString(PR_NAME_SERVER_VERSION, NARWEN_LIBRARY_VERSION_STRING);
  (void)r.RemoveName(PR_NAME_SERVER_MEM_AVAILABLE);
  (void)r.AddInt64(PR_NAME_SERVER_MEM_AVAILABLE, (int64)(uint64)GetNumAvailableBytes());
  (void)r.RemoveName(PR_NAME_SERVER_MEM_USED);
  (void)r.AddInt64(PR_NAME_SERVER_MEM_USED, (int64)(uint64)GetNumUsedBytes());
  (void)r.RemoveName(PR_NAME_SERVER_MEM_MAX);
  (void)r.AddInt64(PR_NAME_SERVER_MEM_MAX, (int64)(uint64)GetMaxNumBytes());
  (void)r.RemoveName(PR_NAME_SERVER_UPTIME);
  (void)r.AddInt64(PR_NAME_SERVER_UPTIME, (int64)GetServerUptime());
  (void)r.RemoveName(PR_NAME_MAX_NODES_PER_SESSION);
  (void)r.AddInt64(PR_NAME_MAX_NODES_PER_SESSION, (int64)(uint64)_maxNodeCount);
  SendToClient(reply);
}

void StorageReflectSession::HandleRemoveParameters(const Message &msg) {
  // Matching names are gathered first and removed in a second pass, so _parameters doesn't change
  // while it is being iterated.
  Queue<String> names;
  String pattern;
  for (uint32 i = 0; msg.FindString(PR_NAME_KEYS, i, pattern) == B_NO_ERROR; i++) {
    StringMatcher sm;
    if (sm.SetPattern(pattern, true) != B_NO_ERROR) {
      LogTime(NARWEN_LOG_ERROR,
              "PR_COMMAND_REMOVEPARAMETERS:  Error, StringMatcher couldn't match on [%s]\n",
              pattern.Cstr());
      // A bad pattern is passed over; the remaining ones still count.
      continue;
    }
    MessageFieldNameIterator it(_parameters, B_ANY_TYPE);
    const String *n;
    while ((n = it.GetNextFieldNameString()) != NULL)
      if (sm.Match(n->Cstr())) (void)names.AddTail(*n);
  }

  bool routeChanged = false;
  // Filled by the loop and handed over as a whole, so that dropping many subscriptions costs one
  // walk of the tree instead of one for each.
  Queue<String> goneSubscriptions;
  for (int32 i = (int32)names.GetNumItems() - 1; i >= 0; i--) {
    const String &n = names[(uint32)i];
    if (_parameters.RemoveName(n) != B_NO_ERROR) continue;  // listed twice: handled once
    if (n.StartsWith(PR_NAME_SUBSCRIBE_PREFIX)) {
      String absPath = n.Substring(SUBSCRIBE_PREFIX_LENGTH);
      _subscriptions.AdjustStringPrefix(absPath, "*/*");
      (void)goneSubscriptions.AddTail(absPath);
    } else if (n == PR_NAME_REFLECT_TO_SELF) {
      SetReflectToSelf(false);
    } else if (n == PR_NAME_DISABLE_SUBSCRIPTIONS) {
      _subscriptionsEnabled = true;
    } else if (n == PR_NAME_MAX_UPDATE_MESSAGE_ITEMS) {
      _maxSubscriptionMessageItems = DEFAULT_MAX_UPDATE_MESSAGE_ITEMS;
    } else if (n == PR_NAME_REPLY_ENCODING) {
      SetReplyEncoding(MESSAGE_ENCODING_DEFAULT);
    } else if (n == PR_NAME_KEYS || n == PR_NAME_FILTERS) {
      (void)_defaultMessageRouteMessage.RemoveName(n);
      routeChanged = true;
    }
  }
  RemoveSubscriptions(goneSubscriptions);
  if (routeChanged) UpdateDefaultMessageRoute();
}

// --- Data ------------------------------------------------------------------------------------

void StorageReflectSession::HandleSetData(const Message &msg) {
  const bool quiet = msg.HasName(PR_NAME_SET_QUIETLY, B_ANY_TYPE);
  MessageFieldNameIterator it(msg, B_MESSAGE_TYPE);
  const String *name;
  while ((name = it.GetNextFieldNameString()) != NULL) {
    MessageRef data;
    // The field name is the node path. Several values under one name are stored one after another,
    // so with values A and B the node ends up holding B. A failed store doesn't stop the rest.
    for (uint32 i = 0; msg.FindMessage(*name, i, data) == B_NO_ERROR; i++)
      (void)SetDataNode(*name, data, true, true, quiet, false, NULL);
  }
}

// Empties the caller's slot before sending, so that the next item starts a new message instead of
// being added to one already queued. A null slot sends nothing.
void StorageReflectSession::SendGetDataResults(MessageRef &result) {
  if (result()) {
    const MessageRef m = result;
    result.Reset();
    SendToClient(m);
  }
}

bool StorageReflectSession::IsOwnNodeToSkip(DataNode &node) const {
  if (GetReflectToSelf() || _indexingPresent) return false;
  // Climbs to the session level, whose node name is the session ID: from /host/7/a/b at depth 4,
  // two steps up reach "7".
  DataNode *n = &node;
  while (n->GetDepth() > 2 && n->GetParent()) n = n->GetParent();
  return GetSession(n->GetNodeName())() == this;
}

void StorageReflectSession::DoGetData(const Message &msg) {
  DataNode *root = GetGlobalRoot();
  if (root == NULL) return;
  NodePathMatcher matcher;
  (void)PutBoundedPathsFromMessage(matcher, msg, "*/*");
  if (matcher.GetEntries().GetNumItems() == 0) return;
  // The callback fills both slots and sends one whenever it is full; what remains in them after
  // the walk is sent below. A query that matches nothing sends no reply.
  MessageRef results[2];  // data result, index result
  (void)matcher.DoTraversal(GetDataCallbackFunc, this, *root, true, results);
  SendGetDataResults(results[0]);
  SendGetDataResults(results[1]);
}

int32 StorageReflectSession::GetDataCallback(DataNode &node, void *userData) {
  MessageRef *results = static_cast<MessageRef *>(userData);
  // Depth 2 is the session level: from a deeper node of its own the session sends the walk back up
  // there.
  if (IsOwnNodeToSkip(node)) return 2;

  if (results[0]() == NULL) results[0] = GetMessageFromPool(PR_RESULT_DATAITEMS);
  String path;
  if (results[0]() == NULL || node.GetNodePath(path, 0) != B_NO_ERROR) {
    SRS_WARN_OUT_OF_MEMORY;
    // Gives up the walk. DoGetData still sends what has been collected so far.
    return 0;
  }
  (void)results[0]()->AddMessage(path, node.GetData());
  // Field names are node paths, so this counts nodes. With a limit of 3 and 7 matching nodes, two
  // messages of 3 leave from here and DoGetData sends the last one with 1.
  if (results[0]()->CountNames(B_ANY_TYPE) >= _maxSubscriptionMessageItems)
    SendGetDataResults(results[0]);

  const DataNodeIndex *index = node.GetIndex();
  if (index && index->GetNumItems() > 0) {
    if (results[1]() == NULL) results[1] = GetMessageFromPool(PR_RESULT_INDEXUPDATED);
    if (results[1]() == NULL) {
      SRS_WARN_OUT_OF_MEMORY;
      return 0;
    }
    Message &r = *results[1]();
    // The list starts with a "cleared" entry, so the client rebuilds the index from nothing. For
    // an index of I0 and I1 the entries after it are the insert code followed by "0:I0" and
    // "1:I1".
    char prefix[2] = {(char)INDEX_OP_CLEARED, '\0'};
    (void)r.AddString(path, prefix);
    for (uint32 k = 0; k < index->GetNumItems(); k++) {
      // Enough for the code, the 20 digits a 64-bit unsigned long can have, the colon and the
      // terminator: 23 bytes.
      char buf[24];
      snprintf(buf, sizeof(buf), "%c%lu:", (char)INDEX_OP_ENTRYINSERTED, (unsigned long)k);
      String entry(buf);
      entry += (*index)[k];
      (void)r.AddString(path, entry);
    }
    if (r.CountNames(B_ANY_TYPE) >= _maxSubscriptionMessageItems) SendGetDataResults(results[1]);
  }
  return (int32)node.GetDepth();
}

// Paths get no prefix because DoRemoveData walks from the session node, which limits a client to
// nodes below its own.
void StorageReflectSession::HandleRemoveData(const Message &msg) {
  NodePathMatcher matcher;
  (void)PutBoundedPathsFromMessage(matcher, msg, NULL);
  DoRemoveData(matcher, msg.HasName(PR_NAME_REMOVE_QUIETLY, B_ANY_TYPE));
}

// Success means that the path was accepted, even when it matched no node.
status_t StorageReflectSession::RemoveDataNodes(const String &nodePath, const Ref<QueryFilter> &filter,
                                                bool quiet) {
  NodePathMatcher matcher;
  if (GetPathDepth(nodePath.Cstr()) > (int32)MAX_NODE_PATH_CLAUSES) return B_ERROR;
  if (matcher.PutPathString(nodePath, filter) != B_NO_ERROR) return B_ERROR;
  DoRemoveData(matcher, quiet);
  return B_NO_ERROR;
}

void StorageReflectSession::DoRemoveData(NodePathMatcher &matcher, bool quiet) {
  if (_sessionNode() == NULL) return;
  // Nodes are collected first and removed afterwards, because removal during the walk would change
  // the child tables being walked. The Refs keep the nodes alive until then.
  Queue<DataNodeRef> doomed;
  (void)matcher.DoTraversal(RemoveDataCallbackFunc, this, *_sessionNode(), true, &doomed);
  for (int32 i = (int32)doomed.GetNumItems() - 1; i >= 0; i--) {
    DataNode *n = doomed[(uint32)i]();
    DataNode *parent = n ? n->GetParent() : NULL;
    // A quiet removal passes no session to notify through. The counter is handed along so that
    // removed nodes free room under _maxNodeCount.
    if (parent) (void)parent->RemoveChild(n->GetNodeName().Cstr(), quiet ? NULL : this, true, &_currentNodeCount);
  }
}

int32 StorageReflectSession::RemoveDataCallback(DataNode &node, void *userData) {
  // Host and session nodes, at depths 1 and 2, can't be removed this way.
  if (node.GetDepth() <= 2) return (int32)node.GetDepth();
  Queue<DataNodeRef> &doomed = *static_cast<Queue<DataNodeRef> *>(userData);
  // The callback gets a plain reference; the counted one has to be fetched from the parent's
  // table.
  DataNodeRef ref;
  if (node.GetParent() && node.GetParent()->GetChild(node.GetNodeName().Cstr(), ref) == B_NO_ERROR)
    (void)doomed.AddTail(ref);
  // One level up means no descent: the children go with the removed node, so they needn't be
  // listed.
  return (int32)node.GetDepth() - 1;
}

// --- Jettison --------------------------------------------------------------------------------

void StorageReflectSession::HandleJettisonResults(const Message &msg) {
  // With keys, matching items are taken out of the waiting data results; without keys those
  // results are dropped entirely.
  if (msg.HasName(PR_NAME_KEYS, B_STRING_TYPE)) {
    NodePathMatcher matcher;
    (void)PutBoundedPathsFromMessage(matcher, msg, "*/*");
    JettisonOutgoingResults(&matcher);
  } else {
    JettisonOutgoingResults(NULL);
  }
}

void StorageReflectSession::JettisonOutgoingResults(const NodePathMatcher *optMatcher) {
  AbstractMessageIOGateway *gw = GetGateway();
  if (gw == NULL) return;
  Queue<MessageRef> &q = gw->GetOutgoingMessageQueue();
  // Runs from the end, since removing an entry shifts only those behind it, which have been
  // handled.
  for (int32 i = (int32)q.GetNumItems() - 1; i >= 0; i--) {
    MessageRef &slot = q[(uint32)i];
    if (slot() == NULL || slot()->what != PR_RESULT_DATAITEMS) continue;

    const PackedMessage *packed = dynamic_cast<const PackedMessage *>(slot());
    if (packed) {
      // A result that waits as its bytes: its fields are read back to be sifted.
      if (optMatcher == NULL) {
        (void)q.RemoveItemAt((uint32)i);
        continue;
      }
      MessageRef full = packed->Unpack();
      // When the bytes can't be read back, the result stays queued as it is.
      if (full() == NULL) continue;
      // The slot is a reference into the gateway's queue, so this assignment replaces the queued
      // message itself.
      slot = full;
    } else if (slot()->GetRefCount() > 1) {
      // A queued message may also sit in other sessions' queues (a routed message with this
      // code is the very object the sender sent to all of them): change only a copy of our own.
      MessageRef copy = GetMessageFromPool(*slot());
      if (copy() == NULL) continue;
      slot = copy;
    }
    Message &m = *slot();

    if (optMatcher == NULL) {
      m.Clear();
    } else {
      String path;
      // The index advances only past entries that stay. If b is removed from a, b, c, then c moves
      // to index 1 and is tested there next.
      for (uint32 j = 0; m.FindString(PR_NAME_REMOVED_DATAITEMS, j, path) == B_NO_ERROR;) {
        if (optMatcher->MatchesPath(path.Cstr())) (void)m.RemoveData(PR_NAME_REMOVED_DATAITEMS, j);
        else j++;
      }

      Queue<String> names;
      MessageFieldNameIterator it(m, B_MESSAGE_TYPE);
      const String *n;
      while ((n = it.GetNextFieldNameString()) != NULL) (void)names.AddTail(*n);
      // A filter looks at the data, so values under one path can differ in outcome and are tested
      // singly. Without filters the path decides for the whole field.
      const bool withFilters = (optMatcher->GetNumFilters() > 0);
      for (uint32 k = 0; k < names.GetNumItems(); k++) {
        const String &name = names[k];
        if (withFilters) {
          MessageRef value;
          for (uint32 j = 0; m.FindMessage(name, j, value) == B_NO_ERROR;) {
            if (optMatcher->MatchesPath(name.Cstr(), value())) (void)m.RemoveData(name, j);
            else j++;
          }
        } else if (optMatcher->MatchesPath(name.Cstr())) {
          (void)m.RemoveName(name);
        }
      }
    }
    // Drops a result that has been emptied; one that still holds updates or removal notices stays
    // in its place.
    if (m.CountNames(B_ANY_TYPE) == 0) (void)q.RemoveItemAt((uint32)i);
  }
}

void StorageReflectSession::JettisonOutgoingSubtrees(const char *optTreeRequestID) {
  AbstractMessageIOGateway *gw = GetGateway();
  if (gw == NULL) return;
  StringMatcher sm;
  const bool haveMatcher = (sm.SetPattern(optTreeRequestID ? optTreeRequestID : "", true) == B_NO_ERROR);
  Queue<MessageRef> &q = gw->GetOutgoingMessageQueue();
  for (int32 i = (int32)q.GetNumItems() - 1; i >= 0; i--) {
    const Message *m = q[(uint32)i]();
    if (m == NULL || m->what != PR_RESULT_DATATREES) continue;
    const char *id = NULL;
    const bool hasID = (m->FindString(PR_NAME_TREE_REQUEST_ID, 0, &id) == B_NO_ERROR);
    // Given an ID pattern, only replies with a matching ID go, and an invalid pattern removes
    // nothing. Given NULL, only the replies without an ID go.
    const bool remove = optTreeRequestID ? (hasID && haveMatcher && sm.Match(id)) : !hasID;
    if (remove) (void)q.RemoveItemAt((uint32)i);
  }
}

void StorageReflectSession::HandleJettisonDataTrees(const Message &msg) {
  if (msg.HasName(PR_NAME_TREE_REQUEST_ID, B_STRING_TYPE)) {
    const char *id;
    for (uint32 i = 0; msg.FindString(PR_NAME_TREE_REQUEST_ID, i, &id) == B_NO_ERROR; i++)
      JettisonOutgoingSubtrees(id);
  } else {
    JettisonOutgoingSubtrees(NULL);
  }
}

// --- Ordered data ----------------------------------------------------------------------------

struct InsertOrderedArgs {
  // Both pointers are borrowed for the length of one traversal. _newNodes may be NULL when the
  // caller doesn't want the new nodes listed.
  const Message *_msg;
  Hashtable<String, DataNodeRef> *_newNodes;
};

// An error means there is no session node or no message. Paths that match nothing and inserts that
// fail still return success.
status_t StorageReflectSession::InsertOrderedData(const MessageRef &insertMsg,
                                                  Hashtable<String, DataNodeRef> *optNewNodes) {
  if (_sessionNode() == NULL || insertMsg() == NULL) return B_ERROR;
  NodePathMatcher matcher;
  (void)PutBoundedPathsFromMessage(matcher, *insertMsg(), NULL);
  InsertOrderedArgs args = {insertMsg(), optNewNodes};
  (void)matcher.DoTraversal(InsertOrderedDataCallbackFunc, this, *_sessionNode(), true, &args);
  return B_NO_ERROR;
}

// Every matched node receives all Message values of the command: 2 nodes and 3 values make 6 new
// children.
int32 StorageReflectSession::InsertOrderedDataCallback(DataNode &node, void *userData) {
  const InsertOrderedArgs &a = *static_cast<const InsertOrderedArgs *>(userData);
  if (node.GetDepth() >= MAX_DATA_NODE_DEPTH) return (int32)node.GetDepth();  // no deeper levels
  MessageFieldNameIterator it(*a._msg, B_MESSAGE_TYPE);
  const String *name;
  while ((name = it.GetNextFieldNameString()) != NULL) {
    MessageRef value;
    for (uint32 i = 0; a._msg->FindMessage(*name, i, value) == B_NO_ERROR; i++) {
      // Values beyond the node limit are skipped without a report. With 98 of 100 nodes in use,
      // two more inserts succeed and the rest are passed over.
      if (_currentNodeCount >= _maxNodeCount) continue;
      if (node.InsertOrderedChild(value, name->Cstr(), NULL, this, this, a._newNodes) == B_NO_ERROR) {
        // From here on IsOwnNodeToSkip no longer hides the session's own nodes from its queries.
        _indexingPresent = true;
        // Counted only on success, to match the nodes that exist; DoRemoveData takes them off the
        // same counter.
        _currentNodeCount++;
      }
    }
  }
  return (int32)node.GetDepth();
}

void StorageReflectSession::HandleReorderData(const Message &msg) {
  if (_sessionNode() == NULL) return;
  MessageFieldNameIterator it(msg, B_STRING_TYPE);
  const String *name;
  while ((name = it.GetNextFieldNameString()) != NULL) {
    const char *key = NULL;
    if (msg.FindString(*name, 0, &key) != B_NO_ERROR) continue;
    // A new matcher for each field, because each path has its own key to pass to the callback.
    NodePathMatcher matcher;
    if (PutBoundedPath(matcher, *name, Ref<QueryFilter>(), NULL) != B_NO_ERROR) continue;
    (void)matcher.DoTraversal(ReorderDataCallbackFunc, this, *_sessionNode(), true,
                              const_cast<char *>(key));
  }
}

int32 StorageReflectSession::ReorderDataCallback(DataNode &node, void *userData) {
  // The order of children belongs to the parent, so the matched node is moved through it.
  DataNode *parent = node.GetParent();
  if (parent) (void)parent->ReorderChild(node, static_cast<const char *>(userData), this);
  return (int32)node.GetDepth();
}

// --- Privileged commands ---------------------------------------------------------------------

void StorageReflectSession::HandleKick(const MessageRef &msgRef) {
  if (!HasPrivilege(PR_PRIVILEGE_KICK)) {
    BounceMessage(PR_RESULT_ACCESSDENIED, msgRef);
    return;
  }
  if (!msgRef()->HasName(PR_NAME_KEYS, B_STRING_TYPE)) return;
  DataNode *root = GetGlobalRoot();
  if (root == NULL) return;
  NodePathMatcher matcher;
  (void)PutBoundedPathsFromMessage(matcher, *msgRef(), "*/*");
  (void)matcher.DoTraversal(KickClientCallbackFunc, this, *root, true, NULL);
}

int32 StorageReflectSession::KickClientCallback(DataNode &node, void *) {
  AbstractReflectSession *other = GetOwningSession(node);
  // A pattern that also matches the sender's nodes doesn't end the sender's own session.
  if (other && other != this) {
    LogTime(NARWEN_LOG_DEBUG, "Session [%s/%s] is kicking session [%s/%s] off the server.\n",
            GetHostName().Cstr(), GetSessionIDString(), other->GetHostName().Cstr(),
            other->GetSessionIDString());
    other->EndSession();
  }
  // One matching node is enough to end its session, so from a deeper node the walk returns to the
  // session level.
  return 2;
}

// The caller names the privilege the command needs. With the privilege but no factory on this
// session's port, the message is dropped without a reply.
void StorageReflectSession::HandlePassToFactory(const MessageRef &msgRef, int32 privilege) {
  if (!HasPrivilege(privilege)) {
    BounceMessage(PR_RESULT_ACCESSDENIED, msgRef);
    return;
  }
  ReflectSessionFactoryRef factory = GetFactory(GetPort());
  if (factory()) factory()->MessageReceivedFromSession(*this, msgRef, NULL);
}

void StorageReflectSession::HandleBatch(const MessageRef &msgRef, void *userData) {
  // Unflattened messages nest at most MAX_MESSAGE_NESTING_DEPTH deep; batches built in the
  // process are held to the same bound.
  if (_batchNesting >= (uint32)MAX_MESSAGE_NESTING_DEPTH) return;
  // A batch inside a batch comes back to this method through the dispatch below, so the counter
  // holds the current depth. It must be lowered again on every path out after this point.
  _batchNesting++;
  MessageRef sub;
  for (uint32 i = 0; msgRef()->FindMessage(PR_NAME_KEYS, i, sub) == B_NO_ERROR; i++)
    CallMessageReceivedFromGateway(sub, userData);
  _batchNesting--;
}

// --- Subtrees --------------------------------------------------------------------------------

void StorageReflectSession::HandleGetDataTrees(const Message &msg) {
  const char *id = NULL;
  (void)msg.FindString(PR_NAME_TREE_REQUEST_ID, 0, &id);
  MessageRef reply = GetMessageFromPool(PR_RESULT_DATATREES);
  if (reply() == NULL) return;
  // Echoing the ID lets the client pair the reply with its request, and lets
  // HandleJettisonDataTrees find it while it is still queued.
  if (id && reply()->AddString(PR_NAME_TREE_REQUEST_ID, id) != B_NO_ERROR) return;
  DataNode *root = GetGlobalRoot();
  if (root && msg.HasName(PR_NAME_KEYS, B_STRING_TYPE)) {
    NodePathMatcher matcher;
    (void)PutBoundedPathsFromMessage(matcher, msg, "*/*");
    (void)matcher.DoTraversal(GetSubtreesCallbackFunc, this, *root, true, reply());
  }
  // Unlike DoGetData, this answers even when nothing matched, so the client learns that its
  // request is done.
  SendToClient(reply);
}

int32 StorageReflectSession::GetSubtreesCallback(DataNode &node, void *userData) {
  if (IsOwnNodeToSkip(node)) return 2;
  Message &reply = *static_cast<Message *>(userData);
  // The archive is added to the reply while empty and filled through the shared reference. The
  // reply takes up one nesting level, which is why the archive may use one less than the maximum.
  MessageRef archive = GetMessageFromPool(0);
  String path;
  if (archive() && node.GetNodePath(path, 0) == B_NO_ERROR &&
      reply.AddMessage(path, archive) == B_NO_ERROR &&
      SaveNodeTreeToMessage(*archive(), &node, true, MAX_MESSAGE_NESTING_DEPTH - 1) == B_NO_ERROR) {
    // The walk continues below, so a descendant that matches as well gets an archive of its own
    // besides its place in this one.
    return (int32)node.GetDepth();
  }
  return 0;
}

}  // namespace narwen
