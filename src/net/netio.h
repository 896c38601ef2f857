#pragma once
// The network steps every protocol client is built from: host lookup with
// a ten-entry cache, connect with fall-back over a host's addresses and a
// time-out per address, send, receive, the chain of 4096-byte input blocks
// with line reading, reading a response head, and pumping a connection
// into a Stream.
#include "load/net_buffer.h"
#include "load/pump.h"
#include "net/connect.h"
#include "net/connection.h"
#include "net/lookup.h"
#include "net/read_head.h"
#include "net/wait_table.h"
