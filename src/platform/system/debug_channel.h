// Where the debugger channel's messages go on Linux, for the sender
// (OutputDebugStringW) and for listeners (the tests; lumora-monitor follows
// the same rules in Python).
//
// Each message is one datagram sent to a Unix socket in a directory private
// to the user: $XDG_RUNTIME_DIR/lumora when XDG_RUNTIME_DIR is set, else
// /tmp/lumora-<uid>. Abstract socket names carry no permissions, so any user
// could bind them; a path inside a directory that only its owner can enter
// can be reached by that user alone. In it, "debug.<pid>" is the address of
// one process and "debug" the address of every process of the user that has
// no listener of its own. Callable from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace lumora::platform::debugchannel {

// The channel's directory for this process (fixed when first asked).
std::string directory();
// Where a listener binds to hear process `pid`, or every process of the user.
std::string processAddress(pid_t pid);
std::string userAddress();

// Whether `path` is a directory of this user that no other user can enter,
// in a parent that no other user can swap it out of.
bool isPrivateDirectory(const std::string& path);
// Creates the channel's directory when it is missing (mode 0700) and tells
// whether it is private. For listeners; the sender never creates it.
bool makePrivateDirectory();

// Messages dropped because a listener's queue was full, since the process
// started. A note with the count of those not reported yet follows the next
// message that is queued.
uint64_t droppedMessages();

}  // namespace lumora::platform::debugchannel
