// The session class of a reflect server that keeps a node database. All storage sessions of
// one server share one tree of DataNodes: each session owns the subtree under its own session
// node (/host/sessionID), reads the nodes of the others through subscriptions and queries, and
// sends messages to other sessions by naming node paths. Everything here runs on the server's
// thread.
#ifndef NARWEN_REFLECTOR_STORAGEREFLECTSESSION_H
#define NARWEN_REFLECTOR_STORAGEREFLECTSESSION_H

#include "narwen/message/Message.h"
#include "narwen/reflector/DataNode.h"
#include "narwen/reflector/DumbReflectSession.h"
#include "narwen/reflector/ReflectSessionFactory.h"
#include "narwen/reflector/RouteMatcherCache.h"
#include "narwen/reflector/StorageReflectConstants.h"
#include "narwen/regex/PathMatcher.h"
#include "narwen/regex/QueryFilter.h"
#include "narwen/util/Hashtable.h"
#include "narwen/util/Queue.h"
#include "narwen/util/String.h"

namespace narwen {

class StorageReflectSession;

// The record that the storage sessions of one server share, kept in the server's central
// state under "srs_shared" from the first storage session's attach to the last one's detach.
class StorageReflectSessionSharedData {
 public:
  explicit StorageReflectSessionSharedData(const DataNodeRef &root) : _root(root), _subsDirty(false) {}
  DataNodeRef _root;
  bool _subsDirty;  // some session has queued a subscription result since the last push
};

// A table of sessions by session ID.
typedef Hashtable<String, AbstractReflectSessionRef> SessionResultTable;

class StorageReflectSession : public DumbReflectSession {
 public:
  // A traversal callback: the value returned is the depth from which the walk goes on.
  typedef int32 (*PathMatchCallback)(StorageReflectSession *This, DataNode &node, void *userData);

  // Wildcard node paths (with optional query filters) matched against nodes, and the walk of
  // a subtree that calls a callback for every matching node. Literal clauses are looked up by
  // name; only clauses with wildcards make the walk scan all children.
  class NodePathMatcher : public PathMatcher {
   public:
    NodePathMatcher() {}
    virtual ~NodePathMatcher() {}

    bool MatchesNode(DataNode &node, const Message *optData, uint32 rootDepth) const;
    uint32 GetMatchCount(DataNode &node, const Message *optData, uint32 rootDepth) const;
    bool PathMatches(DataNode &node, const Message *optData, const PathMatcherEntry &entry,
                     uint32 rootDepth) const;

    // Walks the subtree below node (node itself is never passed); returns node's depth when
    // the walk ran to its end, or the callback's value that ended it.
    int32 DoTraversal(PathMatchCallback cb, StorageReflectSession *This, DataNode &node,
                      bool useFilters, void *userData);

   private:
    struct TraversalContext {
      PathMatchCallback _cb;
      StorageReflectSession *_This;
      bool _useFilters;
      void *_userData;
      uint32 _rootDepth;
    };
    int32 DoTraversalAux(const TraversalContext &ctx, DataNode &node);
    bool CheckChildForTraversal(const TraversalContext &ctx, DataNode *child, int32 &depth);
  };

  StorageReflectSession();
  virtual ~StorageReflectSession();

  virtual status_t AttachedToServer();
  virtual void AboutToDetachFromServer();
  virtual const char *GetTypeName() const { return "Session"; }

  // Commands are handled, other messages are routed to the sessions whose nodes match.
  virtual void MessageReceivedFromGateway(const MessageRef &msg, void *userData);
  // Pushes every session's pending subscription results.
  virtual void AfterMessageReceivedFromGateway(const MessageRef &msg, void *userData);
  // Queues the message for the client. A data result of this session's own that has to wait
  // behind others is queued as its flattened bytes (a PackedMessage), which is what it costs
  // on the wire.
  virtual void MessageReceivedFromSession(AbstractReflectSession &from, const MessageRef &msg,
                                          void *userData);

  // Stores the message at the path (relative to the session node), creating the nodes on the
  // way. 0 on success (also for an empty or absolute path, which changes nothing), -1 on
  // failure.
  virtual status_t SetDataNode(const String &nodePath, const MessageRef &dataMsgRef,
                               bool allowOverwriteData = true, bool allowCreateNode = true,
                               bool quiet = false, bool addToIndex = false,
                               const char *optInsertBefore = NULL);
  // Removes every node below the session node that the path (and filter) matches.
  virtual status_t RemoveDataNodes(const String &nodePath,
                                   const Ref<QueryFilter> &filter = Ref<QueryFilter>(),
                                   bool quiet = false);
  // Inserts the command's message fields as ordered children of the nodes its "!SnKy" paths
  // match.
  virtual status_t InsertOrderedData(const MessageRef &insertMsg,
                                     Hashtable<String, DataNodeRef> *optNewNodes);
  virtual bool HasPrivilege(int32 privilege) const;
  // Reports a changed or removed node to the sessions that count a subscription on it.
  virtual void NotifySubscribersThatNodeChanged(DataNode &modifiedNode, const MessageRef &oldData,
                                                bool isBeingRemoved);
  virtual void NotifySubscribersThatNodeIndexChanged(DataNode &modifiedNode, char op, uint32 index,
                                                     const char *key);
  // What this session does with a report about a node it may subscribe to.
  virtual void NodeChanged(DataNode &modifiedNode, const MessageRef &oldData, bool isBeingRemoved);
  virtual void NodeIndexChanged(DataNode &modifiedNode, char op, uint32 index, const char *key);

  // Every session of the server counts its matching subscriptions on the new node.
  void NotifySubscribersOfNewNode(DataNode &newNode);
  void NodeCreated(DataNode &newNode);

  // Sends every session's pending results (repeating while pushing queues more).
  void PushSubscriptionMessages();

  // A node from the pool, initialised; NULL when out of memory.
  DataNodeRef GetNewDataNode(const char *name, const MessageRef &initialValue);
  // Returns a node that was never held by a Ref to the pool.
  void ReleaseDataNode(DataNode *node);
  // The process-wide blank message (code 0, no fields), shared without counting.
  static MessageRef GetBlankMessage();

  DataNodeRef GetSessionNode() const { return _sessionNode; }
  DataNode *GetGlobalRoot() const;
  const Message &GetParameters() const { return _parameters; }
  void SetSubscriptionsEnabled(bool e) { _subscriptionsEnabled = e; }
  bool GetSubscriptionsEnabled() const { return _subscriptionsEnabled; }
  uint32 GetMaxSubscriptionMessageItems() const { return _maxSubscriptionMessageItems; }
  uint32 GetCurrentNodeCount() const { return _currentNodeCount; }
  uint32 GetMaxNodeCount() const { return _maxNodeCount; }
  // Subscription paths beyond this count are refused (the central state's
  // PR_NAME_MAX_SUBSCRIPTIONS_PER_SESSION, read on attach; no bound without it).
  uint32 GetMaxSubscriptionCount() const { return _maxSubscriptionCount; }
  uint32 GetSubscriptionCount() const { return _subscriptions.GetEntries().GetNumItems(); }
  bool GetIndexingPresent() const { return _indexingPresent; }
  const NodePathMatcher &GetSubscriptions() const { return _subscriptions; }
  const NodePathMatcher &GetDefaultRoute() const { return _defaultMessageRoute; }
  // The matchers kept for the "!SnKy" paths of routed messages.
  const RouteMatcherCache &GetRouteMatcherCache() const { return _routeMatchers; }

  // Routes the message to the sessions that own nodes matching the path (relative paths get
  // "*/*/" in front); an empty path broadcasts.
  status_t SendMessageToMatchingSessions(const MessageRef &msgRef, const String &nodePath,
                                         const Ref<QueryFilter> &filter, bool includeSelf);
  status_t FindMatchingSessions(const String &nodePath, const Ref<QueryFilter> &filter,
                                SessionResultTable &retSessions, bool includeSelf,
                                uint32 maxResults = 0xFFFFFFFF) const;
  AbstractReflectSessionRef FindMatchingSession(const String &nodePath,
                                                const Ref<QueryFilter> &filter,
                                                bool includeSelf) const;

  // The node at the path (relative to the session node, or absolute with a leading '/').
  DataNode *GetDataNode(const String &nodePath) const;
  // The subtree archive of node ("data", "index", "kids"), msg at most maxDepth levels deep
  // (msg itself counted): data and children that would go deeper are left out, so that the
  // archive can always be read back.
  status_t SaveNodeTreeToMessage(Message &msg, const DataNode *node, bool saveData,
                                 uint32 maxDepth = MAX_MESSAGE_NESTING_DEPTH) const;
  // Rebuilds an archived subtree at the path.
  status_t RestoreNodeTreeFromMessage(const Message &msg, const String &path, bool loadData,
                                      bool appendToIndex = false);
  typedef MessageRef (*PruneFunc)(const MessageRef &data, void *userData);
  status_t CloneDataNodeSubtree(const DataNode &node, const String &destPath,
                                bool allowOverwriteData = true, bool allowCreateNode = true,
                                bool quiet = false, bool addToIndex = false,
                                const char *optInsertBefore = NULL, PruneFunc optPruneFunc = NULL,
                                void *pruneUserData = NULL);

  // Sends the message back to the client inside a result of that code ("!Rjct").
  void BounceMessage(uint32 resultCode, const MessageRef &msgRef);

 protected:
  // Queues a result for this session's client (through its own MessageReceivedFromSession).
  void SendToClient(const MessageRef &msg);

  void DoGetData(const Message &msg);
  void DoRemoveData(NodePathMatcher &matcher, bool quiet);
  void SendGetDataResults(MessageRef &result);
  void UpdateDefaultMessageRoute();
  void JettisonOutgoingResults(const NodePathMatcher *optMatcher);
  void JettisonOutgoingSubtrees(const char *optTreeRequestID);

#define NARWEN_DECLARE_TRAVERSAL_CALLBACK(name)                                           \
  int32 name(DataNode &node, void *userData);                                             \
  static int32 name##Func(StorageReflectSession *This, DataNode &node, void *userData) { \
    return This->name(node, userData);                                                    \
  }
  NARWEN_DECLARE_TRAVERSAL_CALLBACK(PassMessageCallback)
  NARWEN_DECLARE_TRAVERSAL_CALLBACK(SendMessageCallback)
  NARWEN_DECLARE_TRAVERSAL_CALLBACK(FindSessionsCallback)
  NARWEN_DECLARE_TRAVERSAL_CALLBACK(DoSubscribeRefCallback)
  NARWEN_DECLARE_TRAVERSAL_CALLBACK(DropSubscribeRefsCallback)
  NARWEN_DECLARE_TRAVERSAL_CALLBACK(ChangeQueryFilterCallback)
  NARWEN_DECLARE_TRAVERSAL_CALLBACK(GetDataCallback)
  NARWEN_DECLARE_TRAVERSAL_CALLBACK(GetSubtreesCallback)
  NARWEN_DECLARE_TRAVERSAL_CALLBACK(RemoveDataCallback)
  NARWEN_DECLARE_TRAVERSAL_CALLBACK(InsertOrderedDataCallback)
  NARWEN_DECLARE_TRAVERSAL_CALLBACK(ReorderDataCallback)
  NARWEN_DECLARE_TRAVERSAL_CALLBACK(KickClientCallback)
  NARWEN_DECLARE_TRAVERSAL_CALLBACK(RouteCallback)
#undef NARWEN_DECLARE_TRAVERSAL_CALLBACK

 private:
  // A kept routing matcher that also remembers where its last walk delivered (each matching
  // session with the node it matched at), so that while no tree or session table has changed
  // shape the next message to the same paths reaches the same places without a walk.
  struct RouteMatcherTarget {
    AbstractReflectSession *session;
    DataNode *node;
  };
  struct RouteWalkArgs;
  class RouteMatcher : public NodePathMatcher {
   public:
    RouteMatcher() : _root(NULL), _generation(0), _valid(false), _busy(false) {}
    Queue<RouteMatcherTarget> _targets;
    DataNode *_root;     // the root the walk started from
    uint64 _generation;  // DataNode::GetShapeGeneration() when the walk was made
    bool _valid;
    bool _busy;  // a delivery with it is under way (a receiver may route again)
  };

  StorageReflectSession(const StorageReflectSession &);
  StorageReflectSession &operator=(const StorageReflectSession &);

  StorageReflectSessionSharedData *InitSharedData();
  void Cleanup();
  void NodeChangedAux(DataNode &modifiedNode, bool isBeingRemoved);
  void PushSubscriptionMessage(MessageRef &msgRef);
  int32 PassMessageCallbackAux(DataNode &node, const MessageRef &msg, bool includeSelf);
  // The storage session that owns the node (its ancestor at depth 2), or NULL.
  AbstractReflectSession *GetOwningSession(DataNode &node) const;
  // The session named by the node's session-level ancestor (or the top node reached), without
  // a reference; NULL when none.
  AbstractReflectSession *GetSessionPointerOfNode(DataNode &node) const;
  // The session's own nodes are left out of query answers unless reflect-to-self or indexing.
  bool IsOwnNodeToSkip(DataNode &node) const;
  // Puts the "!SnKy" paths with their "!SnFl" filters of msg into the matcher (with the prefix
  // before relative paths), refusing paths of more clauses than a node path can have.
  status_t PutBoundedPathsFromMessage(NodePathMatcher &matcher, const Message &msg,
                                      const char *optPrefix) const;
  status_t PutBoundedPath(NodePathMatcher &matcher, const String &path,
                          const Ref<QueryFilter> &filter, const char *optPrefix) const;
  // -1 when the count bound refuses the path (then it is not a subscription at all).
  status_t AddSubscription(const String &absPath, const Ref<QueryFilter> &filter);
  // Drops the subscriptions of every path in the list, in one walk of the tree.
  void RemoveSubscriptions(const Queue<String> &absPaths);
  // Takes this session's subscriber counts off every node below node.
  void DropAllSubscribeRefs(DataNode &node);
  void SetReplyEncoding(int32 encoding);

  void HandleSetParameters(const MessageRef &msgRef);
  void HandleGetParameters();
  void HandleRemoveParameters(const Message &msg);
  void HandleSetData(const Message &msg);
  void HandleRemoveData(const Message &msg);
  void HandleJettisonResults(const Message &msg);
  void HandleKick(const MessageRef &msgRef);
  void HandlePassToFactory(const MessageRef &msgRef, int32 privilege);
  void HandleBatch(const MessageRef &msgRef, void *userData);
  void HandleReorderData(const Message &msg);
  void HandleGetDataTrees(const Message &msg);
  void HandleJettisonDataTrees(const Message &msg);
  void RouteMessage(const MessageRef &msgRef);
  // The matcher for the "!SnKy" paths (and "!SnFl" filters) of a routed message: kept from an
  // earlier message with the same paths when it has no filters. Null when out of memory.
  // Kept ones are RouteMatchers (retRemembers tells).
  Ref<NodePathMatcher> GetRouteMatcher(const Message &msg, bool &retRemembers);
  // Delivers to the sessions the kept matcher reaches, by its remembered walk when that is
  // still good, else by a new walk that it then remembers.
  void RouteByMemory(RouteMatcher &matcher, DataNode &root, const MessageRef &msg);

  status_t RestoreNodeTreeFromMessageAux(const Message &msg, const String &path, bool loadData,
                                         bool appendToIndex, uint32 nesting);

  Message _parameters;
  MessageRef _nextSubscriptionMessage;
  MessageRef _nextIndexSubscriptionMessage;
  StorageReflectSessionSharedData *_sharedData;
  DataNodeRef _sessionNode;
  NodePathMatcher _subscriptions;
  NodePathMatcher _defaultMessageRoute;
  RouteMatcherCache _routeMatchers;
  Message _defaultMessageRouteMessage;
  bool _subscriptionsEnabled;
  uint32 _maxSubscriptionMessageItems;
  bool _indexingPresent;
  uint32 _currentNodeCount;
  uint32 _maxNodeCount;
  uint32 _maxSubscriptionCount;
  bool _subscriptionLimitLogged;  // the refusal is logged once per session
  uint32 _batchNesting;  // how deep batch commands are nested in the one being handled
};

typedef Ref<StorageReflectSession> StorageReflectSessionRef;

// Makes a storage session for every accepted connection, with a bound on the size of the
// messages its gateway accepts.
class StorageReflectSessionFactory : public ReflectSessionFactory {
 public:
  StorageReflectSessionFactory();
  virtual ~StorageReflectSessionFactory() {}

  virtual AbstractReflectSessionRef CreateSession(const String &clientHostIP);

  // 0xFFFFFFFF: no limit of the factory's own (the gateway keeps its default).
  void SetMaxIncomingMessageSize(uint32 maxBytes) { _maxIncomingMessageSize = maxBytes; }
  uint32 GetMaxIncomingMessageSize() const { return _maxIncomingMessageSize; }

  // Gives the session's gateway (made when missing) the factory's limit: 0, or -1 when the
  // session has no MessageIOGateway.
  status_t SetMaxIncomingMessageSizeFor(AbstractReflectSession *session) const;

 private:
  uint32 _maxIncomingMessageSize;
};

}  // namespace narwen

#endif
