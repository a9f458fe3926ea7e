// Whether a print server that could not be reached is running but overwhelmed: a local server's listening
// socket whose queue of connections waiting to be taken is full refuses new ones at once, as a stopped
// server would, though the server runs on and keeps its subscriptions and events.
#pragma once

#include "CupsConnection.h"

namespace cupslayer {

// True when the server is a local socket whose queue of waiting connections is full; false for a server
// that is not there, one with room, and any server reached over the network (which cannot be told apart).
bool ListenerQueueFull(const ServerAddress& server);

}  // namespace cupslayer
