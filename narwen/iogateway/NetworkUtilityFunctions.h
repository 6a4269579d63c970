// Socket helpers: listening, accepting, connecting (blocking or with a time limit), sending and
// receiving with one result rule, host lookup, socket options and a connected socket pair.
//
// IPv4 only. Addresses are uint32 in host order with the first dotted number in the most
// significant byte (127.0.0.1 is 0x7F000001); 0 means "none" in results and "any interface" in
// arguments. Ports are uint16 in host order; port 0 asks for any free port. Status results are
// 0 / -1; functions that take a socket fail without a system call for a negative one.
//
// Every socket call goes through platform/net, so this file is the same in both socket layers;
// the few points where the layers differ are marked "net_server:" / "BONE:" below.
#ifndef NARWEN_IOGATEWAY_NETWORKUTILITYFUNCTIONS_H
#define NARWEN_IOGATEWAY_NETWORKUTILITYFUNCTIONS_H

#include "platform/support/SupportDefs.h"

namespace narwen {

// The loopback address.
const uint32 LOCALHOST_IP_ADDRESS = 0x7F000001;

// A listening TCP socket on the port (0 = any) and interface (0 = all), with address reuse on.
// When optRetPort is given it receives the port bound (the one the system chose for port 0),
// or 0 when that cannot be read back. Returns the socket, in blocking mode, or -1.
int CreateAcceptingSocket(uint16 port, int maxBacklog = 20, uint16* optRetPort = NULL,
                          uint32 optInterfaceIP = 0);

// Accepts one connection on a listening socket. The accepted socket, or -1.
int Accept(int listenSocket);

// Resolves the host with GetHostByName, then connects as the by-address form does (the name
// is used in the log lines). A debugTitle turns on the log lines ("%s: Connecting to ...");
// errorsOnly keeps only the failure lines. maxConnectTime (microseconds; all ones = no limit) limits the wait.
int Connect(const char* hostName, uint16 port, const char* debugTitle = NULL,
            bool errorsOnly = true, uint64 maxConnectTime = (uint64)-1);

// A connected TCP socket to the address and port, in blocking mode, or -1. With no time limit
// the connect blocks; with one it runs asynchronously and fails once the limit has passed.
// debugHostName names the peer in the log lines (NULL: the dotted address).
int Connect(uint32 hostIP, uint16 port, const char* debugHostName = NULL,
            const char* debugTitle = NULL, bool errorsOnly = true,
            uint64 maxConnectTime = (uint64)-1);

// Starts a non-blocking connect. Returns the (non-blocking) socket, with retIsReady true when
// it connected at once and false while the connect is in progress (wait until the socket is
// writable, then call FinalizeAsyncConnect); -1 on any other failure, no socket left open.
int ConnectAsync(uint32 hostIP, uint16 port, bool& retIsReady);

// Confirms a connect started by ConnectAsync once its socket has become writable: 0 when the
// connection is established, -1 when it failed (or for a negative socket). Confirmation is a
// zero-byte send. net_server: the first call in the process asks the application roster
// whether the net_server ("application/x-vnd.Be-NETS") runs, and keeps the answer; since it
// never runs here, the zero-byte send is always the path taken.
int FinalizeAsyncConnect(int socket);

// The IPv4 address of a host name or dotted address, or 0 when it cannot be resolved.
// Thread-safe. The loopback address 127.0.0.1 is answered with the local-host override when
// one is set, else with this machine's first other address when it has one.
uint32 GetHostByName(const char* name);

// The address of the peer of a connected socket, 0 for none; a loopback peer is answered as
// GetHostByName answers 127.0.0.1.
uint32 GetPeerIPAddress(int socket);

// The which-th address of this machine that is neither 0 nor 127.0.0.1 (from the host name's
// address list, in order), or 0 when there is no such address.
uint32 GetLocalIPAddress(uint32 which = 0);

// Two connected loopback TCP sockets, with the given blocking mode and Nagle setting.
// 0, or -1 with both set to -1. No listening socket remains open.
int CreateConnectedSocketPair(int& retSocket1, int& retSocket2, bool blocking = false,
                              bool useNagles = false);

// Accepts on listenSocket until the accepted connection is the one connectedSocket made
// (its peer address and port equal connectedSocket's local address and port). Connections
// from anyone else are closed. Gives up after maxTries accepts. The accepted socket, or -1.
int AcceptConnectionFrom(int listenSocket, int connectedSocket, uint32 maxTries = 16);

// recv() / send() with one result rule: the byte count moved; -1 for a negative socket, an
// error, or (on receive) a peer that closed the connection; 0 for a size of 0, and 0 on a
// non-blocking socket when nothing could move yet (would block or interrupted). A blocking
// socket reports every failure, an interrupted call included, as -1. Sizes above 2^31 - 1 are
// moved in part.
int32 ReceiveData(int socket, void* buffer, uint32 size, bool socketIsBlocking);
int32 SendData(int socket, const void* data, uint32 size, bool socketIsBlocking);

// shutdown() of the read side, the write side or both. -1 for a negative socket; 0 without a
// call when both flags are false.
int ShutdownSocket(int socket, bool shutInput = true, bool shutOutput = true);

// Closes a non-negative socket and returns the close call's result; a negative value is
// returned unchanged. net_server: closesocket(). BONE: close().
int CloseSocket(int socket);

// Switches blocking mode. net_server: the socket-level option SO_NONBLOCK. BONE: O_NONBLOCK
// through fcntl().
int SetSocketBlockingEnabled(int socket, bool blocking);

// Nagle's algorithm on or off. net_server: -1, the socket untouched. BONE: TCP_NODELAY.
int SetSocketNaglesAlgorithmEnabled(int socket, bool enabled);

// Send and receive buffer sizes. net_server: -1, nothing done. BONE: SO_SNDBUF / SO_RCVBUF.
int SetSocketSendBufferSize(int socket, uint32 size);
int SetSocketReceiveBufferSize(int socket, uint32 size);

// Sleeps the calling thread; the platform snooze's status.
int Snooze64(uint64 microseconds);

// UDP. A new IPv4 datagram socket, or a negative value.
int CreateUDPSocket();
// Binds to the port (0 = any) and interface (0 = all); with allowShared the address-reuse
// option is set first. optRetPort receives the bound port. 0 or -1.
int BindUDPSocket(int socket, uint16 port, uint16* optRetPort = NULL, uint32 optInterfaceIP = 0,
                  bool allowShared = false);
// Sets the datagram target (connect()). 0 or -1; the name form fails for an unresolved name.
int SetUDPSocketTarget(int socket, uint32 remoteIP, uint16 remotePort);
int SetUDPSocketTarget(int socket, const char* remoteHostName, uint16 remotePort);
// recvfrom() when a sender value is asked for, else recv(). An empty datagram gives 0.
int32 ReceiveDataUDP(int socket, void* buffer, uint32 size, bool socketIsBlocking,
                     uint32* optFromIP = NULL, uint16* optFromPort = NULL);
// send() to the connected target, or sendto() the given address and port (a missing one of
// the two is taken from the connected target).
int32 SendDataUDP(int socket, const void* data, uint32 size, bool socketIsBlocking,
                  uint32 optToIP = 0, uint16 optToPort = 0);
// SO_BROADCAST. net_server: the option number -1, which fails. 0 or -1.
int SetUDPSocketBroadcastEnabled(int socket, bool enabled);

}  // namespace narwen

#endif
