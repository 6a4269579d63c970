// StorageReflectSession: attaching to the shared node tree and leaving it, subscriptions and
// their batched results, routing of client messages by node path, and the session factory.
#include "narwen/reflector/StorageReflectSession.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "narwen/iogateway/MessageIOGateway.h"
#include "narwen/reflector/PackedMessage.h"
#include "narwen/regex/QueryFilterFactory.h"
#include "narwen/regex/StringMatcher.h"
#include "narwen/system/FailureReports.h"
#include "narwen/system/Log.h"

namespace narwen {

#define SRS_SOURCE "../narwen/reflector/StorageReflectSession"
// A macro and not a function, so that __LINE__ names the place where memory ran out.
#define SRS_WARN_OUT_OF_MEMORY NARWEN_WARN_OUT_OF_MEMORY_AT(SRS_SOURCE, __LINE__)

// Defined ahead of the reference below, which takes its address.
static Message _blankMessage(0);
// Built as a reference that does not count, since a static object must not be freed or recycled
// when the last reference goes. The root, host and session nodes all start out with this one
// message, so changing it in place would change the data of each of them.
static const MessageRef _blankMessageRef(&_blankMessage, false);

MessageRef StorageReflectSession::GetBlankMessage() { return _blankMessageRef; }

// Both limits start at 0xFFFFFFFF, the largest uint32, and so do not bind until AttachedToServer
// finds other values in the central state.
StorageReflectSession::StorageReflectSession()
    : _parameters(PR_RESULT_PARAMETERS),
      _sharedData(NULL),
      _defaultMessageRouteMessage(0),
      _subscriptionsEnabled(true),
      _maxSubscriptionMessageItems(DEFAULT_MAX_UPDATE_MESSAGE_ITEMS),
      _indexingPresent(false),
      _currentNodeCount(0),
      _maxNodeCount(0xFFFFFFFF),
      _maxSubscriptionCount(0xFFFFFFFF),
      _subscriptionLimitLogged(false),
      _batchNesting(0) {}

StorageReflectSession::~StorageReflectSession() {
  _nextSubscriptionMessage.Reset();
  _nextIndexSubscriptionMessage.Reset();
  _sessionNode.Reset();
}

// NULL before attachment and after Cleanup, so callers test it before they walk the tree.
DataNode *StorageReflectSession::GetGlobalRoot() const {
  return _sharedData ? _sharedData->_root() : NULL;
}

// Takes a node from the pool and names it before anyone can see it. The result is a null reference
// when the pool has nothing to give, and callers must test for that.
DataNodeRef StorageReflectSession::GetNewDataNode(const char *name, const MessageRef &initialValue) {
  DataNode *n = GetDataNodePool().ObtainObject();  // the pool reports running out of memory
  if (n == NULL) return DataNodeRef();
  n->Init(name, initialValue);
  return DataNodeRef(n);
}

void StorageReflectSession::ReleaseDataNode(DataNode *node) {
  if (node) GetDataNodePool().RecycleTypedObject(node);
}

// Finds the record that holds the node tree, or creates it for the first storage session on this
// server. The central state keeps a plain pointer, which owns nothing: the record lives until
// Cleanup of the last session deletes it.
StorageReflectSessionSharedData *StorageReflectSession::InitSharedData() {
  Message &state = GetCentralState();
  void *p = NULL;
  if (state.FindPointer(SRS_SHARED_DATA_NAME, &p) == B_NO_ERROR && p)
    return static_cast<StorageReflectSessionSharedData *>(p);

  DataNodeRef root = GetNewDataNode("", GetBlankMessage());
  if (root() == NULL) return NULL;
  StorageReflectSessionSharedData *sd = new (std::nothrow) StorageReflectSessionSharedData(root);
  if (sd == NULL) {
    SRS_WARN_OUT_OF_MEMORY;
    return NULL;  // the root goes back to the pool with its reference
  }
  // Without the entry in the central state the next session would build a second tree of its own,
  // so a failure here discards the record.
  if (state.AddPointer(SRS_SHARED_DATA_NAME, sd) != B_NO_ERROR) {
    delete sd;
    return NULL;
  }
  return sd;
}

// Places the session in the tree as /host/id, creating the host level if this is the first session
// from there. The failures after the shared record is found go through Cleanup, which undoes
// whatever part was done, including a record made just for this session.
status_t StorageReflectSession::AttachedToServer() {
  if (DumbReflectSession::AttachedToServer() != B_NO_ERROR) return B_ERROR;

  _sharedData = InitSharedData();
  if (_sharedData == NULL) return B_ERROR;

  DataNode *root = _sharedData->_root();
  const String &hostName = GetHostName();
  const char *id = GetSessionIDString();

  DataNodeRef hostNode;
  // Sessions from the same host share one host node, so it is created only when the lookup misses.
  if (root->GetChild(hostName.Cstr(), hostNode) != B_NO_ERROR) {
    hostNode = GetNewDataNode(hostName.Cstr(), GetBlankMessage());
    if (hostNode() == NULL || root->PutChild(hostNode, this, this) != B_NO_ERROR) {
      SRS_WARN_OUT_OF_MEMORY;
      Cleanup();
      return B_ERROR;
    }
  }

  // A clash is logged and does not stop the attachment: the PutChild further down still puts the
  // new node under this name.
  if (hostNode()->HasChild(id))
    LogTime(NARWEN_LOG_WARNING, "WARNING:  Non-unique session id [%s] being overwritten!\n", id);

  String rootPath("/");
  rootPath += hostName;
  rootPath += "/";
  rootPath += id;
  SetSessionRootPath(rootPath);

  DataNodeRef sessionNode = GetNewDataNode(id, GetBlankMessage());
  if (sessionNode() == NULL) {
    SRS_WARN_OUT_OF_MEMORY;
    Cleanup();
    return B_ERROR;
  }

  // Privileges granted by the server's central state: "privN" holds host name patterns; a
  // match of priv3 grants every privilege, of priv0..priv2 the one bit.
  const Message &state = GetCentralState();
  // The bits add up over the rounds: a host that matches patterns in priv0 and priv2 gets 1 | 4 =
  // 5. A match in priv3 sets all 32 bits at once.
  int32 privBits = 0;
  // The bound is inclusive, because the key one past the last privilege, priv3, is the one that
  // grants everything.
  for (int32 n = 0; n <= PR_NUM_PRIVILEGES; n++) {
    char key[16];
    snprintf(key, sizeof(key), "priv%i", (int)n);
    const String keyName(key);
    String pattern;
    for (uint32 i = 0; state.FindString(keyName, i, pattern) == B_NO_ERROR; i++) {
      StringMatcher sm;
      // A pattern that does not compile is passed over and grants nothing; the next one under the
      // same key is still tried.
      if (sm.SetPattern(pattern, true) == B_NO_ERROR && sm.Match(hostName.Cstr())) {
        privBits |= (n == PR_NUM_PRIVILEGES) ? (int32)~0 : (1 << n);
        // One match settles this key, and further patterns could only set the same bit again.
        break;
      }
    }
  }
  // A host without privileges gets no field at all, which leaves the parameters as they were.
  if (privBits != 0) {
    (void)_parameters.RemoveName(PR_NAME_PRIVILEGE_BITS);
    (void)_parameters.AddInt32(PR_NAME_PRIVILEGE_BITS, privBits);
  }

  // Putting the node into the tree comes last among the steps that can fail, so the root path and
  // the privileges are in place before other sessions can learn of the node.
  if (hostNode()->PutChild(sessionNode, this, this) == B_NO_ERROR) {
    _sessionNode = sessionNode;
    // Attaching does not come from a client message, so no AfterMessageReceivedFromGateway call
    // follows to send what the new nodes caused. The results are pushed here instead.
    PushSubscriptionMessages();
    int32 maxNodes;
    if (state.FindInt32(PR_NAME_MAX_NODES_PER_SESSION, &maxNodes) == B_NO_ERROR)
      _maxNodeCount = (uint32)maxNodes;
    int32 maxSubscriptions;
    if (state.FindInt32(PR_NAME_MAX_SUBSCRIPTIONS_PER_SESSION, &maxSubscriptions) == B_NO_ERROR)
      _maxSubscriptionCount = (uint32)maxSubscriptions;
    // A limit missing from the central state leaves the constructor's value standing. The field is
    // a signed int32 read as unsigned, so -1 gives 0xFFFFFFFF, which is again no practical limit.
    return B_NO_ERROR;
  }
  SRS_WARN_OUT_OF_MEMORY;
  Cleanup();
  return B_ERROR;
}

// Cleanup runs before the base class's part because it still uses the server's central state and
// session table.
void StorageReflectSession::AboutToDetachFromServer() {
  Cleanup();
  DumbReflectSession::AboutToDetachFromServer();
}

// Takes the session out of the tree and drops its counts from the nodes that remain. It serves
// both a normal detach and an attachment that failed halfway, so it copes with missing nodes. A
// second call does no harm, as _sharedData is NULL by then.
void StorageReflectSession::Cleanup() {
  if (_sharedData) {
    DataNode *root = _sharedData->_root();
    if (root) {
      DataNodeRef hostNode;
      if (root->GetChild(GetHostName().Cstr(), hostNode) == B_NO_ERROR) {
        (void)hostNode()->RemoveChild(GetSessionIDString(), this, true, NULL);
        // An empty host node goes with its last session. Otherwise the root would keep a child and
        // the test below could not tell that no session is left.
        if (hostNode()->CountChildren() == 0)
          (void)root->RemoveChild(hostNode()->GetNodeName().Cstr(), this, true, NULL);
      }
      // Subscribers hear of the removed nodes now, while _sharedData is still set:
      // PushSubscriptionMessages returns at once without it.
      PushSubscriptionMessages();

      // Children left under the root mean that other sessions are still using the tree, so just
      // this session's subscription counts are taken off. With none left the whole record goes.
      if (root->CountChildren() > 0) {
        // Walking the patterns costs each visited node a look at every pattern; with many
        // patterns one plain walk of the tree is cheaper and its cost does not depend on
        // what the client sent.
        if (_subscriptions.GetEntries().GetNumItems() > 16) {
          DropAllSubscribeRefs(*root);
        } else {
          (void)_subscriptions.DoTraversal(DoSubscribeRefCallbackFunc, this, *root, false,
                                           (void *)(intptr_t)(-INT32_MAX));
        }
      } else {
        (void)GetCentralState().RemoveName(SRS_SHARED_DATA_NAME);
        // The central-state entry has been removed just before, so a session that attaches later
        // cannot find the freed record and builds a new one.
        delete _sharedData;  // the root goes back to the pool
      }
    }
    _sharedData = NULL;
  }
  _sessionNode.Reset();
  _nextSubscriptionMessage.Reset();
  _nextIndexSubscriptionMessage.Reset();
}

// --- Subscriptions ---------------------------------------------------------------------------

void StorageReflectSession::NotifySubscribersOfNewNode(DataNode &newNode) {
  // Asks every storage session and not just known subscribers, because a new node carries no
  // subscription counts yet. Sessions of other kinds fail the cast and are passed over.
  SessionTableIterator it = GetSessions();
  AbstractReflectSessionRef s;
  while (it.GetNextValue(s) == B_NO_ERROR) {
    StorageReflectSession *srs = dynamic_cast<StorageReflectSession *>(s());
    if (srs) srs->NodeCreated(newNode);
  }
}

void StorageReflectSession::NodeCreated(DataNode &newNode) {
  // The count covers each of this session's subscriptions that matches, not just whether one does.
  // Two matching paths add 2, and removing one of them later takes off 1, which leaves the node
  // subscribed.
  const uint32 count = _subscriptions.GetMatchCount(newNode, NULL, 0);
  if (count > 0) {
    newNode.IncrementSubscriptionRefCount(GetSessionIDString(),
                                          (count > (uint32)INT32_MAX) ? INT32_MAX : (int32)count);
  }
}

// Goes by the subscriber IDs counted on the node, so sessions without a matching subscription cost
// nothing here. The IDs are copied to a queue first, as NodeChanged may deliver messages before
// the loop is done.
void StorageReflectSession::NotifySubscribersThatNodeChanged(DataNode &modifiedNode,
                                                             const MessageRef &oldData,
                                                             bool isBeingRemoved) {
  Queue<String> ids;
  if (modifiedNode.GetSubscribers(ids) != B_NO_ERROR) SRS_WARN_OUT_OF_MEMORY;
  for (uint32 i = 0; i < ids.GetNumItems(); i++) {
    // The reference keeps the session alive during the call. An ID that no longer has a session
    // gives a null reference, which the cast turns into NULL.
    AbstractReflectSessionRef s = GetSession(ids[i]);
    StorageReflectSession *srs = dynamic_cast<StorageReflectSession *>(s());
    // The session that made the change hears of it only if it asked for its own changes to be
    // reflected.
    if (srs && (srs != this || GetReflectToSelf()))
      srs->NodeChanged(modifiedNode, oldData, isBeingRemoved);
  }
}

// Decides what a change means to this subscriber once filters are taken into account. Without
// filters every change is passed on as it is, since the node's counts already show that a path
// matches.
void StorageReflectSession::NodeChanged(DataNode &modifiedNode, const MessageRef &oldData,
                                        bool isBeingRemoved) {
  if (!_subscriptionsEnabled) return;
  if (_subscriptions.GetNumFilters() > 0) {
    if (isBeingRemoved) {
      // For a removal the old data decides: if the filters did not let it through, the client was
      // not shown it and needs no notice.
      if (!_subscriptions.MatchesNode(modifiedNode, oldData(), 0)) return;
    } else if (oldData()) {
      if (!_subscriptions.MatchesNode(modifiedNode, modifiedNode.GetDataPointer(), 0)) {
        // The new data fails the filters. If the old data passed them, the node has left the
        // client's view, so the update is turned into a removal; if neither passes, nothing is
        // sent. With a filter for values above 10, a change from 12 to 8 reads as a removal, and
        // one from 7 to 8 is silent.
        if (_subscriptions.MatchesNode(modifiedNode, oldData(), 0)) isBeingRemoved = true;
        else return;
      }
    } else if (!_subscriptions.MatchesNode(modifiedNode, modifiedNode.GetDataPointer(), 0)) {
      return;
    }
  }
  NodeChangedAux(modifiedNode, isBeingRemoved);
}

// Adds one update or removal to the pending result, without looking at filters or at
// _subscriptionsEnabled. Those are for the caller to settle, as NodeChanged and AddSubscription
// do.
void StorageReflectSession::NodeChangedAux(DataNode &modifiedNode, bool isBeingRemoved) {
  String path;
  const bool havePath = (modifiedNode.GetNodePath(path, 0) == B_NO_ERROR);

  // A removal of a node whose update is still pending goes into a later result, so that the
  // client sees the update before the removal.
  if (havePath && isBeingRemoved && _nextSubscriptionMessage() &&
      _nextSubscriptionMessage()->HasName(path, B_MESSAGE_TYPE)) {
    PushSubscriptionMessages();
    // The push above sends nothing if the dirty flag is clear, which can happen while an outer
    // push is running. Sending this session's result directly makes sure that the removal starts a
    // new one.
    if (_nextSubscriptionMessage()) PushSubscriptionMessage(_nextSubscriptionMessage);
  }

  if (_nextSubscriptionMessage() == NULL) {
    _nextSubscriptionMessage = GetMessageFromPool(PR_RESULT_DATAITEMS);
    if (_nextSubscriptionMessage() == NULL) {
      SRS_WARN_OUT_OF_MEMORY;
      return;
    }
  }
  // PushSubscriptionMessages does nothing while this flag is clear, so a result that is pending
  // without it would stay unsent.
  if (_sharedData) _sharedData->_subsDirty = true;

  if (havePath) {
    // Removals are strings gathered under one shared field, while an update is a message stored
    // under the node's own path.
    if (isBeingRemoved) (void)_nextSubscriptionMessage()->AddString(PR_NAME_REMOVED_DATAITEMS, path);
    else (void)_nextSubscriptionMessage()->AddMessage(path, modifiedNode.GetData());
  }
  // The limit counts field names and not values. With the default of 50, updates to 49 different
  // paths plus the field for removals reach it; two updates to one path count once.
  if (_nextSubscriptionMessage()->CountNames(B_ANY_TYPE) >= _maxSubscriptionMessageItems) {
    PushSubscriptionMessages();
    if (_nextSubscriptionMessage()) PushSubscriptionMessage(_nextSubscriptionMessage);
  }
}

void StorageReflectSession::NotifySubscribersThatNodeIndexChanged(DataNode &modifiedNode, char op,
                                                                  uint32 index, const char *key) {
  Queue<String> ids;
  if (modifiedNode.GetSubscribers(ids) != B_NO_ERROR) SRS_WARN_OUT_OF_MEMORY;
  for (uint32 i = 0; i < ids.GetNumItems(); i++) {
    AbstractReflectSessionRef s = GetSession(ids[i]);
    StorageReflectSession *srs = dynamic_cast<StorageReflectSession *>(s());
    // Unlike a data change, an index change also goes to the session that made it, whatever its
    // reflect-to-self setting.
    if (srs) srs->NodeIndexChanged(modifiedNode, op, index, key);
  }
}

// Adds the change to a pending result kept apart from the data items. Changes to the same node
// gather as further values under its path, in the order they were made, so a client can replay
// them.
void StorageReflectSession::NodeIndexChanged(DataNode &modifiedNode, char op, uint32 index,
                                             const char *key) {
  if (!_subscriptionsEnabled) return;
  if (_nextIndexSubscriptionMessage() == NULL)
    _nextIndexSubscriptionMessage = GetMessageFromPool(PR_RESULT_INDEXUPDATED);
  String path;
  if (_nextIndexSubscriptionMessage() == NULL || modifiedNode.GetNodePath(path, 0) != B_NO_ERROR) {
    SRS_WARN_OUT_OF_MEMORY;
    return;
  }
  if (_sharedData) _sharedData->_subsDirty = true;
  String op_text;
  char buf[24];
  // The form is letter, index, colon, key: an insertion of I5 at 3 gives "i3:I5", and a clear
  // without a key gives "c0:". A uint32 has at most 10 digits, so the buffer of 24 has room to
  // spare.
  snprintf(buf, sizeof(buf), "%c%lu:", op, (unsigned long)index);
  op_text = buf;
  op_text += key ? key : "";
  (void)_nextIndexSubscriptionMessage()->AddString(path, op_text);
}

// Sends the pending results of all storage sessions, not just this one's, because a change made
// here fills the results of others. The dirty flag is shared by the sessions on the tree and saves
// a pass over the session table when nothing is pending.
void StorageReflectSession::PushSubscriptionMessages() {
  StorageReflectSessionSharedData *sd = _sharedData;
  if (sd == NULL) return;
  while (sd->_subsDirty) {
    // Cleared before the pass and not after it: a delivery may cause new changes, and those set
    // the flag again and bring another round. Clearing it afterwards would lose them.
    sd->_subsDirty = false;
    SessionTableIterator it = GetSessions();
    AbstractReflectSessionRef s;
    while (it.GetNextValue(s) == B_NO_ERROR) {
      StorageReflectSession *srs = dynamic_cast<StorageReflectSession *>(s());
      if (srs) {
        srs->PushSubscriptionMessage(srs->_nextSubscriptionMessage);
        srs->PushSubscriptionMessage(srs->_nextIndexSubscriptionMessage);
      }
    }
  }
}

// Works on the caller's member by reference, and repeats because a delivery may itself put a new
// result there.
void StorageReflectSession::PushSubscriptionMessage(MessageRef &msgRef) {
  while (msgRef()) {
    const MessageRef m = msgRef;
    // Emptied before the delivery, so that changes made meanwhile start a fresh message. It also
    // leaves m as the one reference kept here, which the packing test in
    // MessageReceivedFromSession depends on.
    msgRef.Reset();
    MessageReceivedFromSession(*this, m, NULL);
  }
}

// The user data is the step itself, cast to a pointer: 1 when a subscription is added, -INT32_MAX
// when the session leaves. Returning the node's own depth lets the walk carry on below it.
int32 StorageReflectSession::DoSubscribeRefCallback(DataNode &node, void *userData) {
  node.IncrementSubscriptionRefCount(GetSessionIDString(), (int32)(intptr_t)userData);
  return (int32)node.GetDepth();
}

// Takes off as many counts as there are removed paths that match the node, so one walk serves the
// whole list. A node matched by two of them loses 2 in its single visit.
int32 StorageReflectSession::DropSubscribeRefsCallback(DataNode &node, void *userData) {
  const NodePathMatcher &gone = *static_cast<const NodePathMatcher *>(userData);
  const uint32 count = gone.GetMatchCount(node, NULL, 0);
  if (count > 0) {
    node.IncrementSubscriptionRefCount(GetSessionIDString(),
                                       -(int32)((count > INT32_MAX) ? INT32_MAX : count));
  }
  return (int32)node.GetDepth();
}

// Recurses once per tree level, so its depth is bounded by MAX_DATA_NODE_DEPTH, which is 2 + 100 =
// 102. The step of -INT32_MAX is as large as the biggest increment NodeCreated makes.
void StorageReflectSession::DropAllSubscribeRefs(DataNode &node) {
  node.IncrementSubscriptionRefCount(GetSessionIDString(), -INT32_MAX);
  DataNodeChildIterator it = node.GetChildIterator(ITERATOR_FLAG_UNREGISTERED);
  DataNodeRef child;
  while (it.GetNextValue(child) == B_NO_ERROR)
    if (child()) DropAllSubscribeRefs(*child());
}

// The filters before and after a subscription's filter changed.
struct ChangeQueryFilterArgs {
  // Plain pointers: AddSubscription holds references to both filters for the length of the walk.
  const QueryFilter *_oldFilter;
  const QueryFilter *_newFilter;
};

// Tells the client about nodes that enter or leave its view when only the filter of a subscription
// changes. A missing filter counts as a match, so going from no filter to one the node fails
// reports a removal, and the opposite reports an update.
int32 StorageReflectSession::ChangeQueryFilterCallback(DataNode &node, void *userData) {
  const ChangeQueryFilterArgs &a = *static_cast<const ChangeQueryFilterArgs *>(userData);
  const Message *data = node.GetDataPointer();
  const bool oldMatches = (a._oldFilter == NULL || data == NULL || a._oldFilter->Matches(*data, &node));
  const bool newMatches = (a._newFilter == NULL || data == NULL || a._newFilter->Matches(*data, &node));
  // Bypasses NodeChanged, which would judge the node by _subscriptions, where the old filter still
  // stands at this point.
  if (oldMatches != newMatches) NodeChangedAux(node, oldMatches);
  return (int32)node.GetDepth();
}

// Adds a path, or replaces the filter of one already subscribed. B_ERROR is returned only when the
// subscription limit refuses a new path; a path too deep for any node is dropped and reported as
// success.
status_t StorageReflectSession::AddSubscription(const String &absPath,
                                                const Ref<QueryFilter> &filter) {
  if (GetPathDepth(absPath.Cstr()) > (int32)MAX_DATA_NODE_DEPTH) return B_NO_ERROR;  // matches nothing
  // Looked up by the path's text, so the same path twice is one subscription with its filter
  // replaced. The node counts stay as they are then, because they go by path alone.
  const PathMatcherEntry *old = _subscriptions.GetEntries().GetValue(absPath);
  DataNode *root = GetGlobalRoot();
  if (old == NULL) {
    if (_subscriptions.GetEntries().GetNumItems() >= _maxSubscriptionCount) {
      if (!_subscriptionLimitLogged) {
        // Logged once per session, or a client that keeps asking could fill the log.
        _subscriptionLimitLogged = true;
        LogTime(NARWEN_LOG_WARNING, "Session %s: subscriptions beyond %u refused\n",
                GetSessionIDString(), _maxSubscriptionCount);
      }
      return B_ERROR;
    }
    if (_subscriptions.PutPathString(absPath, filter) != B_NO_ERROR) return B_NO_ERROR;
    if (root) {
      // A matcher with just the new path, so that nodes matched by older subscriptions are not
      // counted again. It carries no filter: a node whose data fails now may pass after a later
      // change, and must have this session among its subscribers by then.
      NodePathMatcher temp;
      if (temp.PutPathString(absPath, Ref<QueryFilter>()) == B_NO_ERROR)
        (void)temp.DoTraversal(DoSubscribeRefCallbackFunc, this, *root, false, (void *)(intptr_t)1);
    }
  } else {
    // Held by reference because replacing the entry at the end may drop the table's own hold on
    // the old filter.
    const Ref<QueryFilter> oldFilter = old->GetFilter();
    // With no filter before or after, the set of visible nodes cannot differ and the walk is
    // spared.
    if (root && _subscriptionsEnabled && (oldFilter() || filter())) {
      NodePathMatcher temp;
      if (temp.PutPathString(absPath, Ref<QueryFilter>()) == B_NO_ERROR) {
        ChangeQueryFilterArgs args = {oldFilter(), filter()};
        (void)temp.DoTraversal(ChangeQueryFilterCallbackFunc, this, *root, false, &args);
      }
    }
    (void)_subscriptions.PutPathString(absPath, filter);
  }
  return B_NO_ERROR;
}

// Gathers the paths that were really subscribed and lowers the counts in one walk. An unknown
// path, or the second copy of a duplicate, fails to be removed and so does not take counts off a
// second time.
void StorageReflectSession::RemoveSubscriptions(const Queue<String> &absPaths) {
  NodePathMatcher gone;
  for (uint32 i = 0; i < absPaths.GetNumItems(); i++) {
    if (_subscriptions.RemovePathString(absPaths[i]) == B_NO_ERROR)
      (void)gone.PutPathString(absPaths[i], Ref<QueryFilter>());
  }
  DataNode *root = GetGlobalRoot();
  if (root == NULL || gone.GetEntries().GetNumItems() == 0) return;
  (void)gone.DoTraversal(DropSubscribeRefsCallbackFunc, this, *root, false, &gone);
}

// --- Routing ---------------------------------------------------------------------------------

void StorageReflectSession::MessageReceivedFromGateway(const MessageRef &msgRef, void *userData) {
  Message *msg = msgRef();
  if (msg == NULL) return;
  const uint32 what = msg->what;
  // The lower bound is excluded and the upper one included: 0x2150632F is routed like any other
  // message, while 0x21506351 goes to the switch.
  if (what <= BEGIN_PR_COMMANDS || what > END_PR_COMMANDS) {
    RouteMessage(msgRef);
    return;
  }
  switch (what) {
    case PR_COMMAND_SETPARAMETERS: HandleSetParameters(msgRef); break;
    case PR_COMMAND_GETPARAMETERS: HandleGetParameters(); break;
    case PR_COMMAND_REMOVEPARAMETERS: HandleRemoveParameters(*msg); break;
    case PR_COMMAND_SETDATA: HandleSetData(*msg); break;
    case PR_COMMAND_GETDATA: DoGetData(*msg); break;
    case PR_COMMAND_REMOVEDATA: HandleRemoveData(*msg); break;
    case PR_COMMAND_JETTISONRESULTS: HandleJettisonResults(*msg); break;
    case PR_COMMAND_INSERTORDEREDDATA: (void)InsertOrderedData(msgRef, NULL); break;
    case PR_COMMAND_PING:
      // The client's own message is sent back with just its code changed, so whatever fields it
      // carried return with the reply.
      msg->what = PR_RESULT_PONG;
      SendToClient(msgRef);
      break;
    case PR_COMMAND_KICK: HandleKick(msgRef); break;
    case PR_COMMAND_ADDBANS: HandlePassToFactory(msgRef, PR_PRIVILEGE_ADDBANS); break;
    case PR_COMMAND_REMOVEBANS: HandlePassToFactory(msgRef, PR_PRIVILEGE_REMOVEBANS); break;
    // The require commands are checked against the ban privileges, as they have no bits of their
    // own.
    case PR_COMMAND_ADDREQUIRES: HandlePassToFactory(msgRef, PR_PRIVILEGE_ADDBANS); break;
    case PR_COMMAND_REMOVEREQUIRES: HandlePassToFactory(msgRef, PR_PRIVILEGE_REMOVEBANS); break;
    case PR_COMMAND_BATCH: HandleBatch(msgRef, userData); break;
    case PR_COMMAND_NOOP: break;
    case PR_COMMAND_REORDERDATA: HandleReorderData(*msg); break;
    case PR_COMMAND_GETDATATREES: HandleGetDataTrees(*msg); break;
    case PR_COMMAND_JETTISONDATATREES: HandleJettisonDataTrees(*msg); break;
    // Reached by codes of the range that have no case, such as 0x21506342.
    default: BounceMessage(PR_RESULT_UNIMPLEMENTED, msgRef); break;
  }
}

// Packs a data result into a PackedMessage when it has to wait in the outgoing queue anyway. A
// result that others also hold, or one that is already packed, goes on unchanged.
void StorageReflectSession::MessageReceivedFromSession(AbstractReflectSession &from, const MessageRef &msg,
                                                       void *userData) {
  const AbstractMessageIOGateway *gw = GetGateway();
  // Only a result no one else holds, that will not go out before the ones queued ahead of it.
  if (&from == this && msg() && msg()->what == PR_RESULT_DATAITEMS && msg.IsRefCounting() &&
      msg()->GetRefCount() == 1 && gw && !gw->GetOutgoingMessageQueue().IsEmpty() &&
      dynamic_cast<const PackedMessage *>(msg()) == NULL) {
    // Packing is optional: if it fails, the plain message is delivered below.
    const MessageRef packed = PackedMessage::Pack(*msg());
    if (packed()) {
      DumbReflectSession::MessageReceivedFromSession(from, packed, userData);
      return;
    }
  }
  DumbReflectSession::MessageReceivedFromSession(from, msg, userData);
}

// The changes caused by one client message gather in the pending results and go out here once it
// has been handled, instead of one result per change.
void StorageReflectSession::AfterMessageReceivedFromGateway(const MessageRef &msg, void *userData) {
  DumbReflectSession::AfterMessageReceivedFromGateway(msg, userData);
  PushSubscriptionMessages();
}

// Delivers a message that is not a command. The paths in the message come first, then the default
// route from the session's parameters, and without either the base class handles it.
void StorageReflectSession::RouteMessage(const MessageRef &msgRef) {
  Message &msg = *msgRef();
  // The sender's own ID replaces whatever the client wrote there, so no session can speak
  // for another.
  if (msg.HasName(PR_NAME_SESSION, B_STRING_TYPE))
    (void)msg.ReplaceString(false, PR_NAME_SESSION, 0, GetSessionIDString());

  // Flattened here, once: every queue it enters then learns its size from the kept bytes, and
  // every plain gateway sends those bytes.
  (void)msg.GetFlattenedBytes(true);

  DataNode *root = GetGlobalRoot();
  if (msg.HasName(PR_NAME_KEYS, B_STRING_TYPE)) {
    if (root == NULL) return;
    bool remembers = false;
    Ref<NodePathMatcher> matcher = GetRouteMatcher(msg, remembers);
    // Out of memory: the message is dropped, as falling through to the other routes would send it
    // to sessions the client did not name.
    if (matcher() == NULL) return;
    MessageRef hold(msgRef);
    // The cast holds because GetRouteMatcher sets the flag only for matchers in the cache, and it
    // stores nothing but RouteMatchers there.
    RouteMatcher *rm = remembers ? static_cast<RouteMatcher *>(matcher()) : NULL;
    // A busy matcher is in the middle of an outer delivery whose target list must not be rebuilt.
    // A nested message to the same paths therefore takes a plain walk.
    if (rm && !rm->_busy) RouteByMemory(*rm, *root, hold);
    else (void)matcher()->DoTraversal(PassMessageCallbackFunc, this, *root, true, &hold);
  } else if (_parameters.HasName(PR_NAME_KEYS, B_STRING_TYPE)) {
    if (root == NULL) return;
    MessageRef hold(msgRef);
    (void)_defaultMessageRoute.DoTraversal(PassMessageCallbackFunc, this, *root, true, &hold);
  } else {
    DumbReflectSession::MessageReceivedFromGateway(msgRef, NULL);
  }
}

// Returns a matcher for the message's paths, from the cache when the same list came before. The
// flag tells the caller whether the result is a cached RouteMatcher that can remember its targets.
Ref<StorageReflectSession::NodePathMatcher> StorageReflectSession::GetRouteMatcher(const Message &msg,
                                                                                 bool &retRemembers) {
  retRemembers = false;
  // Paths with filters are compiled per message (a filter archive has no cheap key); plain
  // paths are kept under their texts, each prefixed by its length so no two lists collide.
  const bool cacheable = !msg.HasName(PR_NAME_FILTERS);
  String key;
  if (cacheable) {
    const String keys(PR_NAME_KEYS);
    const char *path;
    char len[16];
    for (uint32 i = 0; msg.FindString(keys, i, &path) == B_NO_ERROR; i++) {
      // The lengths keep lists apart: "ab" and "c" give "2:ab1:c", while "a" and "bc" give
      // "1:a2:bc". Without them both would read "abc".
      snprintf(len, sizeof(len), "%u:", (unsigned)strlen(path));
      key += len;
      key += path;
    }
    Ref<PathMatcher> kept = _routeMatchers.Get(key);
    if (kept()) {
      retRemembers = true;
      return Ref<NodePathMatcher>(static_cast<NodePathMatcher *>(kept()), kept.IsRefCounting());
    }
  }
  Ref<NodePathMatcher> matcher(cacheable ? static_cast<NodePathMatcher *>(new (std::nothrow) RouteMatcher)
                                         : new (std::nothrow) NodePathMatcher);
  if (matcher() == NULL) {
    SRS_WARN_OUT_OF_MEMORY;
    return matcher;
  }
  (void)PutBoundedPathsFromMessage(*matcher(), msg, "*/*");
  // If it cannot be cached the matcher still serves this message, but its targets are not
  // remembered, as it would be gone before they could be used again.
  if (cacheable && _routeMatchers.Put(key, Ref<PathMatcher>(matcher)) == B_NO_ERROR) retRemembers = true;
  return matcher;
}

// What one routing walk does besides delivering: it may skip sessions that already have the
// message, and it may write down where it delivered.
struct StorageReflectSession::RouteWalkArgs {
  // A null _skip leaves nobody out and a null _record writes nothing down.
  const MessageRef *_msg;
  const Hashtable<AbstractReflectSession *, bool> *_skip;
  Queue<RouteMatcherTarget> *_record;
  bool _recordFailed;
};

// Delivers to the session that owns the matched node, under the rules in the walk's arguments.
int32 StorageReflectSession::RouteCallback(DataNode &node, void *userData) {
  RouteWalkArgs &a = *static_cast<RouteWalkArgs *>(userData);
  AbstractReflectSession *s = GetSessionPointerOfNode(node);
  if (s == NULL) return 2;
  if (a._record) {
    // Written down before the delivery, since the receiver may change the tree. The sender itself
    // is recorded too even when it is not delivered to, so that a later change of its
    // reflect-to-self setting works with the remembered list.
    const RouteMatcherTarget t = {s, &node};
    if (a._record->AddTail(t) != B_NO_ERROR) a._recordFailed = true;
  }
  if ((a._skip == NULL || !a._skip->ContainsKey(s)) && (s != this || GetReflectToSelf()))
    s->MessageReceivedFromSession(*this, *a._msg, &node);
  return 2;  // as PassMessageCallback: one delivery per session
}

// Replays the targets of an earlier walk as long as the tree and the sessions have kept their
// shape, and otherwise walks the tree and writes the targets down. The targets are plain pointers,
// so the shape generation is what tells whether they may still be used.
void StorageReflectSession::RouteByMemory(RouteMatcher &matcher, DataNode &root, const MessageRef &msg) {
  // Set for the whole delivery, because a receiver may route a message through this same matcher.
  // Each way out of the method has to clear it.
  matcher._busy = true;
  const uint64 gen = DataNode::GetShapeGeneration();
  if (matcher._valid && matcher._generation == gen && matcher._root == &root) {
    const bool toSelf = GetReflectToSelf();
    const uint32 n = matcher._targets.GetNumItems();
    for (uint32 i = 0; i < n; i++) {
      const RouteMatcherTarget &t = matcher._targets[i];
      if (t.session != this || toSelf) t.session->MessageReceivedFromSession(*this, msg, t.node);
      // Checked after every target and before the next one is touched, since a single receiver can
      // make the rest of the list stale.
      if (DataNode::GetShapeGeneration() != gen) {
        // A receiver changed a tree or the sessions: what is written down may be gone. The rest
        // get it from a walk of the tree as it is now, which skips those that have it.
        matcher._valid = false;
        Hashtable<AbstractReflectSession *, bool> done;
        // Includes the target just served, hence j <= i. If the shape changed while i was 2,
        // targets 0, 1 and 2 are skipped and the walk serves the others.
        for (uint32 j = 0; j <= i; j++) (void)done.Put(matcher._targets[j].session, true);
        RouteWalkArgs args = {&msg, &done, NULL, false};
        (void)matcher.DoTraversal(RouteCallbackFunc, this, root, true, &args);
        matcher._busy = false;
        return;
      }
    }
    matcher._busy = false;
    return;
  }
  // Invalid until the walk has finished, so a half-filled list is not taken for a complete one.
  matcher._valid = false;
  matcher._targets.Clear();
  RouteWalkArgs args = {&msg, NULL, &matcher._targets, false};
  (void)matcher.DoTraversal(RouteCallbackFunc, this, root, true, &args);
  // The list is kept only if it is complete and the generation is still the one read before the
  // walk. If a receiver changed the shape on the way, some of the pointers may already be stale.
  if (!args._recordFailed && DataNode::GetShapeGeneration() == gen) {
    matcher._valid = true;
    matcher._generation = gen;
    matcher._root = &root;
  } else {
    matcher._targets.Clear();
  }
  matcher._busy = false;
}

AbstractReflectSession *StorageReflectSession::GetOwningSession(DataNode &node) const {
  DataNode *n = &node;
  while (n->GetDepth() > 2 && n->GetParent()) n = n->GetParent();
  // Only a node at depth 2 stands for a session, so the root and the host nodes have no owner. A
  // node at depth 4 such as /host/id/a/b climbs two levels and is looked up as id.
  if (n->GetDepth() != 2) return NULL;
  return GetSession(n->GetNodeName())();
}

AbstractReflectSession *StorageReflectSession::GetSessionPointerOfNode(DataNode &node) const {
  DataNode *n = &node;
  while (n->GetDepth() > 2 && n->GetParent()) n = n->GetParent();
  // Once per delivery: no reference is taken, as the session table keeps the session for
  // the whole pass.
  return GetSessionPointer(n->GetNodeName());
}

int32 StorageReflectSession::PassMessageCallbackAux(DataNode &node, const MessageRef &msg,
                                                    bool includeSelf) {
  AbstractReflectSession *s = GetSessionPointerOfNode(node);
  if (s && (s != this || includeSelf)) s->MessageReceivedFromSession(*this, msg, &node);
  // Returns the session level and not the node's own depth, which takes the walk out of this
  // session so that further matching nodes in it do not deliver again.
  return 2;
}

int32 StorageReflectSession::PassMessageCallback(DataNode &node, void *userData) {
  return PassMessageCallbackAux(node, *static_cast<const MessageRef *>(userData), GetReflectToSelf());
}

struct SendMessageArgs {
  MessageRef _msg;
  bool _includeSelf;
};

int32 StorageReflectSession::SendMessageCallback(DataNode &node, void *userData) {
  const SendMessageArgs &a = *static_cast<const SendMessageArgs *>(userData);
  return PassMessageCallbackAux(node, a._msg, a._includeSelf);
}

// Relative paths count from every session node; absolute ones from the root.
static String _AdjustRoutePath(const String &nodePath) {
  if (nodePath.StartsWith('/')) return nodePath.Substring(1);
  return String("*/*/") + nodePath;
}

// Lets server code send to sessions by node path. Unlike routed client messages, the caller states
// whether this session is included, and its reflect-to-self setting plays no part.
status_t StorageReflectSession::SendMessageToMatchingSessions(const MessageRef &msgRef,
                                                              const String &nodePath,
                                                              const Ref<QueryFilter> &filter,
                                                              bool includeSelf) {
  // No path means every session, so the broadcast goes out without a walk of the tree.
  if (nodePath.Length() == 0) {
    BroadcastToAllSessions(msgRef, NULL, includeSelf);
    return B_NO_ERROR;
  }
  NodePathMatcher matcher;
  if (PutBoundedPath(matcher, _AdjustRoutePath(nodePath), filter, NULL) != B_NO_ERROR)
    return B_ERROR;
  DataNode *root = GetGlobalRoot();
  if (root) {
    // A walk that matches no node is still a success; B_ERROR is returned for a path that is
    // refused.
    SendMessageArgs args = {msgRef, includeSelf};
    (void)matcher.DoTraversal(SendMessageCallbackFunc, this, *root, true, &args);
  }
  return B_NO_ERROR;
}

struct FindSessionsArgs {
  SessionResultTable *_results;
  uint32 _maxResults;
  status_t _ret;
};

int32 StorageReflectSession::FindSessionsCallback(DataNode &node, void *userData) {
  FindSessionsArgs &a = *static_cast<FindSessionsArgs *>(userData);
  DataNode *n = &node;
  while (n->GetDepth() > 2 && n->GetParent()) n = n->GetParent();
  AbstractReflectSessionRef s = GetSession(n->GetNodeName());
  if (s()) {
    // Keyed by session ID, so a session that comes up twice takes one entry and counts once
    // towards the limit.
    if (a._results->Put(String(s()->GetSessionIDString()), s) != B_NO_ERROR) {
      a._ret = B_ERROR;
      // A negative result ends the whole walk, here because of the failure and below because
      // enough sessions were found.
      return -1;
    }
    if (a._results->GetNumItems() >= a._maxResults) return -1;
  }
  return 2;
}

status_t StorageReflectSession::FindMatchingSessions(const String &nodePath,
                                                     const Ref<QueryFilter> &filter,
                                                     SessionResultTable &retSessions,
                                                     bool includeSelf, uint32 maxResults) const {
  status_t ret = B_NO_ERROR;
  if (nodePath.Length() == 0) {
    // Without a path the session table is read directly, so sessions of other kinds than storage
    // sessions are included.
    SessionTableIterator it = GetSessions();
    const String *id;
    AbstractReflectSessionRef *s;
    while (it.GetNextKeyAndValue(id, s) == B_NO_ERROR) {
      if (retSessions.Put(*id, *s) != B_NO_ERROR) ret = B_ERROR;
    }
  } else {
    NodePathMatcher matcher;
    if (PutBoundedPath(matcher, _AdjustRoutePath(nodePath), filter, NULL) != B_NO_ERROR)
      return B_ERROR;
    DataNode *root = GetGlobalRoot();
    if (root) {
      FindSessionsArgs args = {&retSessions, maxResults, B_NO_ERROR};
      (void)matcher.DoTraversal(FindSessionsCallbackFunc, const_cast<StorageReflectSession *>(this),
                                *root, true, &args);
      // The walk's own return value is not used, so a failed insertion comes back through the
      // arguments.
      ret = args._ret;
    }
  }
  if (!includeSelf) (void)retSessions.Remove(String(GetSessionIDString()));
  return ret;
}

AbstractReflectSessionRef StorageReflectSession::FindMatchingSession(const String &nodePath,
                                                                     const Ref<QueryFilter> &filter,
                                                                     bool includeSelf) const {
  SessionResultTable results;
  if (FindMatchingSessions(nodePath, filter, results, includeSelf, 1) != B_NO_ERROR)
    return AbstractReflectSessionRef();
  HashtableIterator<String, AbstractReflectSessionRef> it(results, ITERATOR_FLAG_UNREGISTERED);
  AbstractReflectSessionRef ret;
  (void)it.GetNextValue(ret);
  // Still a null reference if the table was empty, which is also what the caller gets for an
  // error.
  return ret;
}

// --- Paths from clients ----------------------------------------------------------------------

status_t StorageReflectSession::PutBoundedPath(NodePathMatcher &matcher, const String &path,
                                               const Ref<QueryFilter> &filter,
                                               const char *optPrefix) const {
  // A copy, as the prefix is put into the string in place. The depth is measured after that, so
  // the clauses of the prefix count towards the limit of 102.
  String p(path);
  matcher.AdjustStringPrefix(p, optPrefix);
  // No node lies deeper than MAX_DATA_NODE_DEPTH, so a longer pattern could match nothing;
  // refusing it keeps every walk and every compile bounded.
  if (GetPathDepth(p.Cstr()) > (int32)MAX_DATA_NODE_DEPTH) return B_ERROR;
  return matcher.PutPathString(p, filter);
}

// Goes on after a path that is refused, so the good ones still take effect and the result just
// tells that at least one was not. GetRouteMatcher ignores the result for that reason.
status_t StorageReflectSession::PutBoundedPathsFromMessage(NodePathMatcher &matcher,
                                                           const Message &msg,
                                                           const char *optPrefix) const {
  status_t ret = B_NO_ERROR;
  const String keys(PR_NAME_KEYS);
  const String filters(PR_NAME_FILTERS);
  Ref<QueryFilterFactory> factory = GetGlobalQueryFilterFactory();
  String path;
  for (uint32 i = 0; msg.FindString(keys, i, path) == B_NO_ERROR; i++) {
    // Paths and filter archives pair up by index, as in PathMatcher::PutPathsFromMessage:
    // a path without an archive of its own has no filter.
    Ref<QueryFilter> filter;
    MessageRef archive;
    if (msg.FindMessage(filters, i, archive) == B_NO_ERROR && archive()) {
      filter = factory() ? factory()->CreateQueryFilter(*archive()) : Ref<QueryFilter>();
    }
    if (PutBoundedPath(matcher, path, filter, optPrefix) != B_NO_ERROR) ret = B_ERROR;
  }
  return ret;
}

// --- Factory ---------------------------------------------------------------------------------

StorageReflectSessionFactory::StorageReflectSessionFactory() : _maxIncomingMessageSize(0xFFFFFFFF) {}

AbstractReflectSessionRef StorageReflectSessionFactory::CreateSession(const String &) {
  StorageReflectSession *s = new (std::nothrow) StorageReflectSession;
  if (s == NULL) {
    SRS_WARN_OUT_OF_MEMORY;
    return AbstractReflectSessionRef();
  }
  // Takes ownership before the next step can fail, so both returns below need no delete.
  AbstractReflectSessionRef ref(s);
  if (SetMaxIncomingMessageSizeFor(s) != B_NO_ERROR) {
    SRS_WARN_OUT_OF_MEMORY;
    return AbstractReflectSessionRef();  // destroys the new session
  }
  return ref;
}

// Passes the factory's message size limit to the session's gateway. 0xFFFFFFFF stands for no limit
// and leaves the session untouched, even if it is NULL.
status_t StorageReflectSessionFactory::SetMaxIncomingMessageSizeFor(AbstractReflectSession *session) const {
  if (_maxIncomingMessageSize == 0xFFFFFFFF) return B_NO_ERROR;
  if (session == NULL) return B_ERROR;
  // The limit lives in the gateway, so a session that has none yet is given one now.
  if (session->GetGateway() == NULL) session->SetGateway(session->CreateGateway());
  MessageIOGateway *gw = dynamic_cast<MessageIOGateway *>(session->GetGateway());
  // NULL both when no gateway could be made and when it is of another kind. It is an error and not
  // ignored, as the session would otherwise run without the limit that was asked for.
  if (gw == NULL) return B_ERROR;
  gw->SetMaxIncomingMessageSize(_maxIncomingMessageSize);
  return B_NO_ERROR;
}

}  // namespace narwen
