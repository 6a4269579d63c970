// The storage protocol: command and result codes that clients and storage sessions exchange,
// the field names both use, and the bounds the sessions keep to.
#ifndef NARWEN_REFLECTOR_STORAGEREFLECTCONSTANTS_H
#define NARWEN_REFLECTOR_STORAGEREFLECTCONSTANTS_H

#include "platform/support/SupportDefs.h"

namespace narwen {

// Commands, client to session. Every code above BEGIN_PR_COMMANDS and not above
// END_PR_COMMANDS is a command; codes of that range without a handler are bounced as
// unimplemented.
enum {
  BEGIN_PR_COMMANDS = 0x2150632F,                 // '!Pc/' (not itself a command)
  PR_COMMAND_SETPARAMETERS = 0x21506331,          // '!Pc1'
  PR_COMMAND_GETPARAMETERS = 0x21506332,          // '!Pc2'
  PR_COMMAND_REMOVEPARAMETERS = 0x21506333,       // '!Pc3'
  PR_COMMAND_SETDATA = 0x21506334,                // '!Pc4'
  PR_COMMAND_GETDATA = 0x21506335,                // '!Pc5'
  PR_COMMAND_REMOVEDATA = 0x21506336,             // '!Pc6'
  PR_COMMAND_JETTISONRESULTS = 0x21506337,        // '!Pc7'
  PR_COMMAND_INSERTORDEREDDATA = 0x21506338,      // '!Pc8'
  PR_COMMAND_PING = 0x21506339,                   // '!Pc9'
  PR_COMMAND_KICK = 0x2150633A,                   // '!Pc:'
  PR_COMMAND_ADDBANS = 0x2150633B,                // '!Pc;'
  PR_COMMAND_REMOVEBANS = 0x2150633C,             // '!Pc<'
  PR_COMMAND_BATCH = 0x2150633D,                  // '!Pc='
  PR_COMMAND_NOOP = 0x2150633E,                   // '!Pc>'
  PR_COMMAND_REORDERDATA = 0x2150633F,            // '!Pc?'
  PR_COMMAND_ADDREQUIRES = 0x21506340,            // '!Pc@'
  PR_COMMAND_REMOVEREQUIRES = 0x21506341,         // '!PcA'
  PR_COMMAND_GETDATATREES = 0x21506343,           // '!PcC'
  PR_COMMAND_JETTISONDATATREES = 0x21506344,      // '!PcD'
  END_PR_COMMANDS = 0x21506351                    // '!PcQ', the last code of the range
};

// Results, session to client.
enum {
  PR_RESULT_PARAMETERS = 0x21507231,     // '!Pr1'
  PR_RESULT_DATAITEMS = 0x21507232,      // '!Pr2'
  PR_RESULT_UNIMPLEMENTED = 0x21507233,  // '!Pr3'
  PR_RESULT_INDEXUPDATED = 0x21507234,   // '!Pr4'
  PR_RESULT_PONG = 0x21507235,           // '!Pr5'
  PR_RESULT_ACCESSDENIED = 0x21507236,   // '!Pr6'
  PR_RESULT_DATATREES = 0x21507237       // '!Pr7'
};

// Privilege bits of "!Priv".
enum {
  PR_PRIVILEGE_KICK = 0,
  PR_PRIVILEGE_ADDBANS = 1,
  PR_PRIVILEGE_REMOVEBANS = 2,
  PR_NUM_PRIVILEGES
};

// Index operation letters of PR_RESULT_INDEXUPDATED values.
enum {
  INDEX_OP_ENTRYINSERTED = 'i',
  INDEX_OP_ENTRYREMOVED = 'r',
  INDEX_OP_CLEARED = 'c'
};

#define PR_NAME_KEYS "!SnKy"
#define PR_NAME_FILTERS "!SnFl"
#define PR_NAME_SUBSCRIBE_QUIETLY "!SnQs"
#define PR_NAME_SET_QUIETLY "!SnQ2"
#define PR_NAME_REMOVE_QUIETLY "!SnQ3"
#define PR_NAME_REMOVED_DATAITEMS "!SnRd"
#define PR_NAME_SUBSCRIBE_PREFIX "SUBSCRIBE:"
#define PR_NAME_REFLECT_TO_SELF "!Self"
#define PR_NAME_DISABLE_SUBSCRIPTIONS "!Dsub"
#define PR_NAME_MAX_UPDATE_MESSAGE_ITEMS "!MxUp"
#define PR_NAME_REPLY_ENCODING "!Enc"
#define PR_NAME_PRIVILEGE_BITS "!Priv"
#define PR_NAME_SESSION_ROOT "!Root"
#define PR_NAME_SERVER_VERSION "!Msv"
#define PR_NAME_SERVER_MEM_AVAILABLE "!Mav"
#define PR_NAME_SERVER_MEM_USED "!Mus"
#define PR_NAME_SERVER_MEM_MAX "!Mmx"
#define PR_NAME_SERVER_UPTIME "!Mup"
#define PR_NAME_MAX_NODES_PER_SESSION "!Mns"
#define PR_NAME_MAX_SUBSCRIPTIONS_PER_SESSION "!Mss"
#define PR_NAME_REJECTED_MESSAGE "!Rjct"
#define PR_NAME_TREE_REQUEST_ID "!TRid"
#define PR_NAME_SESSION "session"

// Fields of a subtree archive.
#define PR_NAME_NODEDATA "data"
#define PR_NAME_NODECHILDREN "kids"
#define PR_NAME_NODEINDEX "index"

// The central-state field that holds a server's shared storage record.
#define SRS_SHARED_DATA_NAME "srs_shared"

// The library version reported in "!Msv".
#define NARWEN_LIBRARY_VERSION_STRING "3.20"

// The default item limit of one data result.
const uint32 DEFAULT_MAX_UPDATE_MESSAGE_ITEMS = 50;

// The deepest node path a client may use below its session node (also the most clauses of a
// path in any command): deeper paths are refused, so that no walk of the tree or of a path
// can recurse without bound.
const uint32 MAX_NODE_PATH_CLAUSES = 100;

// A node's depth below the root is at most this: root 0, host 1, session 2, then the
// session's own levels.
const uint32 MAX_DATA_NODE_DEPTH = 2 + MAX_NODE_PATH_CLAUSES;

}  // namespace narwen

#endif
