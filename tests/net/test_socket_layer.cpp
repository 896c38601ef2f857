// The socket layer run as the program runs it: real sockets on loopback,
// the hidden window's notifications and the task engine.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "core/errors.h"
#include "core/prefs.h"
#include "core/task.h"
#include "load/protocol.h"
#include "load/request.h"
#include "net/netio.h"
#include "net/socket_api.h"
#include "resources/strings.h"
#include "core/browser_window.h"
#include "support/net_env.h"
#include "support/net_fixture.h"
#include "support/nginx.h"

namespace {

// These tests drive the lookup, connect, send, receive, pump and head-reading steps against real
// sockets. A step is pushed by a small outer task, and the test pumps notifications until that
// task sets a flag or the time runs out. run_step wraps this for steps that simply run to their
// end; tests that must act while a step is waiting start the outer task themselves. The steps
// share the global host cache, the wait table, prefs and the installed socket functions, so tests
// that fill one of them by hand clear it again. Addresses are kept in network byte order
// throughout.
uint32_t ip(const char* dotted) { return inet_addr(dotted); }

// A listener on addr:port (port 0: any); backlog as given.
int listen_on(const char* addr, int port, int backlog, int* port_out = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = ip(addr);
  sa.sin_port = htons(uint16_t(port));
  // On failure the socket is closed and port_out is left alone, so callers must check for -1
  // before they use the port.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  // With port 0 the kernel picks the port at bind, and asking the socket for its name is how the
  // caller learns it.
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  if (port_out) *port_out = ntohs(sa.sin_port);
  return fd;
}

// Runs one step function with its data block in a Task of `window` to the end.
template <typename T>
bool run_step(StepFn step, T* data, BrowserWindow* window, int ms = 5000) {
  bool* finished = new bool(false);
  // The step below must be a plain function, so its lambda can capture nothing. The step, its data
  // and the address of the flag travel in this block instead.
  struct Outer {
    StepFn step;
    T* data;
    bool* finished;
  };
  auto* outer = new Outer{step, data, finished};
  task_start(
      [](BrowserWindow*, int32_t state, void** d) -> int32_t {
        auto* o = static_cast<Outer*>(*d);
        // State 0 pushes the step under test and asks to be called next with state 1. The engine
        // comes back here when the pushed step has ended, so reaching the code below means that it
        // is done.
        if (state == 0) {
          task_push(o->step, o->data);
          return 1;
        }
        *o->finished = true;
        return STEP_DONE;
      },
      outer, window);
  // False means the step was still going after ms milliseconds; callers assert on it before they
  // look at any result.
  bool ok = net_run_until([&] { return *finished; }, ms);
  delete finished;
  return ok;
}

class SocketLayer : public NetWindowTest {
 protected:
  SocketLayer() : NetWindowTest(WINDOW_KIND_DOCUMENT, true) {}
};

TEST_F(SocketLayer, HostTextPortsAndDottedAddresses) {
  struct Case {
    const char* host;
    uint16_t port;
    uint32_t address;
  } cases[] = {
      {"127.0.0.1:8080", 8080, ip("127.0.0.1")},
      {"127.0.0.1:", 80, ip("127.0.0.1")},
      {"localhost:8081", 8081, ip("127.0.0.1")},
      {"localhost", 80, ip("127.0.0.1")},
  };
  for (const Case& c : cases) {
    AddressList list;
    // The port goes in as the default, in network byte order. Text without a port, or with a colon
    // and nothing after it, must leave 80 in place; "localhost:8081" must replace it.
    uint16_t port = htons(80);
    // The lookups checked below give 0, so 99 shows up if the step ends without storing a result.
    int32_t result = 99;
    auto* r = new LookupRequest;
    r->list = &list;
    r->port = &port;
    r->host = c.host;
    r->result = &result;
    ASSERT_TRUE(run_step(lookup_host_step, r, window_)) << c.host;
    EXPECT_EQ(result, 0) << c.host;
    EXPECT_EQ(ntohs(port), c.port) << c.host;
    ASSERT_GE(list.count, 1) << c.host;
    // The usable address is the one at index current, which need not be the first.
    EXPECT_EQ(list.addresses[list.current], c.address) << c.host;
  }
  // Dotted addresses need no lookup and must not take up places in the cache.
  for (const HostCacheEntry& e : host_cache) EXPECT_NE(e.name, "127.0.0.1");
}

TEST_F(SocketLayer, UnknownNameFailsWithItsMessage) {
  AddressList list;
  uint16_t port = htons(80);
  int32_t result = 0;
  // Names under .invalid are reserved and never resolve, so the failure does not depend on the
  // network the test runs in.
  auto* r = new LookupRequest{&list, &port, "nothing-here.invalid", &result};
  ASSERT_TRUE(run_step(lookup_host_step, r, window_));
  EXPECT_EQ(result, -1);
  EXPECT_NE(take_errors(window_).find("could not find the address for 'nothing-here.invalid'"), std::string::npos);
}

TEST_F(SocketLayer, EmptyHostFails) {
  AddressList list;
  int32_t result = 0;
  // The port pointer may be null when the caller has no use for a port.
  auto* r = new LookupRequest{&list, nullptr, "", &result};
  ASSERT_TRUE(run_step(lookup_host_step, r, window_));
  EXPECT_EQ(result, -1);
}

TEST_F(SocketLayer, BlockingLookupToo) {
  prefs.use_async_dns = false;
  // Without this, an entry for localhost from an earlier lookup could answer, and the blocking
  // resolver would not be called.
  host_cache_reset();
  AddressList list;
  int32_t result = 1;
  auto* r = new LookupRequest{&list, nullptr, "localhost", &result};
  ASSERT_TRUE(run_step(lookup_host_step, r, window_));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(list.addresses[0], ip("127.0.0.1"));
}

TEST_F(SocketLayer, CacheAnswersAndReplacesTheOldestEntry) {
  host_cache_reset();
  // The lambda returns the lookup's result; it starts at 1 so that neither success nor failure can
  // be read from a value nobody stored.
  auto lookup = [&](const char* name, AddressList& list) {
    int32_t result = 1;
    auto* r = new LookupRequest{&list, nullptr, name, &result};
    EXPECT_TRUE(run_step(lookup_host_step, r, window_));
    return result;
  };
  AddressList list;
  ASSERT_EQ(lookup("localhost", list), 0);
  // Ten names in the cache, the fourth used longest ago.
  for (int i = 0; i < HOST_CACHE_SIZE; ++i) {
    host_cache[i].name = "h" + std::to_string(i) + ".example";
    host_cache[i].list = AddressList{};
    host_cache[i].list.count = 1;
    host_cache[i].list.addresses[0] = ip("127.0.0.9");
    // Slot 3 gets 50 and the others 100 to 109, which makes it the one to be replaced.
    host_cache[i].last_use = i == 3 ? 50 : 100 + i;
  }
  // Not in the cache under any spelling, so it has to be resolved, and with no place free it takes
  // slot 3. The name is stored as it was asked for, in capitals.
  ASSERT_EQ(lookup("LOCALHOST", list), 0);
  EXPECT_EQ(host_cache[3].name, "LOCALHOST");
  // A cached name is answered from the cache, ignoring case.
  host_cache[3].list.addresses[0] = ip("127.0.0.77");
  ASSERT_EQ(lookup("localHost", list), 0);
  EXPECT_EQ(list.addresses[0], ip("127.0.0.77"));
  // A name in use gets a new time stamp, far above the small numbers written by hand, so it is no
  // longer the next to be replaced.
  EXPECT_GT(host_cache[3].last_use, 1000);
  ASSERT_EQ(lookup("h5.example", list), 0);
  EXPECT_EQ(list.addresses[0], ip("127.0.0.9"));
  // Clears the made-up names and addresses so that they cannot answer lookups in later tests.
  host_cache_reset();
}

// The setting is in seconds and is shared out among the addresses, in milliseconds: 120 s over
// three gives 40000. Over ten it would give 12000, but the result is held at 15000 so that no
// address gets too little time to answer.
TEST_F(SocketLayer, TimeOutPerAddress) {
  prefs.socket_connect_timeout = 120;
  EXPECT_EQ(connect_timeout_per_address(3), 40000);
  EXPECT_EQ(connect_timeout_per_address(10), 15000);
  EXPECT_EQ(connect_timeout_per_address(1), 120000);
}

// The starting values are ones that the outcomes tested here do not produce, so a field the step
// did not write is noticed. The object must outlive the connect, because the request points into
// it.
struct Connected {
  SocketHandle socket = -5;
  int32_t result = 99;
  uint32_t answered = 0;
};

// The list and out are used by address and must stay in place until the step has ended. The port
// is turned to network byte order here, so tests pass the plain number.
ConnectRequest* connect_request(AddressList* list, int port, Connected& out) {
  auto* r = new ConnectRequest;
  r->socket = &out.socket;
  r->list = list;
  r->port = htons(uint16_t(port));
  r->result = &out.result;
  r->answered = &out.answered;
  return r;
}

TEST_F(SocketLayer, RefusedOnlyAddressFailsAtOnce) {
  int port = free_loopback_port();
  AddressList list;
  list.count = 1;
  list.addresses[0] = ip("127.0.0.1");
  Connected c;
  // The limit of three seconds is the real check of "at once": a refused connect must end there
  // and then, without sitting out its time-out.
  ASSERT_TRUE(run_step(connect_step, connect_request(&list, port, c), window_, 3000));
  EXPECT_EQ(c.result, -1);
  EXPECT_EQ(c.socket, INVALID_SOCKET_HANDLE);
}

TEST_F(SocketLayer, SecondAddressAnswersAndIsTriedFirstNextTime) {
  int port = 0;
  int fd = listen_on("127.0.0.1", 0, 8, &port);
  ASSERT_GE(fd, 0);
  AddressList list;
  list.count = 3;
  list.addresses[0] = ip("127.0.0.2");  // nobody listens there
  list.addresses[1] = ip("127.0.0.1");
  list.addresses[2] = ip("127.0.0.3");
  host_cache_reset();
  host_cache[0].name = "three.example";
  // The cache entry gets its own copy of the list, so the two checks on current below look at two
  // separate places.
  host_cache[0].list = list;
  Connected c;
  ASSERT_TRUE(run_step(connect_step, connect_request(&list, port, c), window_, 3000));
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.answered, ip("127.0.0.1"));
  EXPECT_EQ(list.current, 1);
  // The index of the address that answered is also stored in the cached copy. The next lookup of
  // that name hands it out, and the connect then begins with an address known to work.
  EXPECT_EQ(host_cache[0].list.current, 1);
  EXPECT_GE(c.socket, 0);
  socket_api.closesocket(c.socket);
  ::close(fd);
  host_cache_reset();
}

// A listener whose queue is full drops new connection requests, so a
// connect to it waits until its time-out.
struct FullListener {
  int fd = -1;
  int port = 0;
  std::vector<int> fillers;
  FullListener() {
    fd = listen_on("127.0.0.1", 0, 0, &port);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = ip("127.0.0.1");
    sa.sin_port = htons(uint16_t(port));
    // These connections are never accepted, so they occupy the queue for as long as the object
    // lives. The sockets do not block, otherwise the constructor itself would hang on the first
    // connect the full queue drops.
    for (int i = 0; i < 3; ++i) {
      int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      fillers.push_back(s);
    }
    // Gives the kernel a tenth of a second to finish the handshakes, so that the queue is full
    // before a test connects.
    usleep(100000);
  }
  ~FullListener() {
    for (int s : fillers) ::close(s);
    ::close(fd);
  }
};

// Returns the first socket found in the wait table. That is enough for a test with a single
// operation pending.
SocketHandle waiting_socket() {
  for (const WaitSlot& s : wait_table)
    if (s.socket != INVALID_SOCKET_HANDLE) return s.socket;
  return INVALID_SOCKET_HANDLE;
}

TEST_F(SocketLayer, ConnectTimeOutMovesToTheNextAddress) {
  FullListener full;
  // The second listener uses the port number of the full one, because a connect request holds one
  // port for the whole list.
  int other = listen_on("127.0.0.3", full.port, 8);
  ASSERT_GE(other, 0);
  AddressList list;
  list.count = 2;
  list.addresses[0] = ip("127.0.0.1");
  list.addresses[1] = ip("127.0.0.3");
  Connected c;
  auto* r = connect_request(&list, full.port, c);
  bool done = false;
  struct Outer {
    ConnectRequest* r;
    bool* done;
  };
  // Started by hand and not through run_step, which would pump to the end and leave no chance to
  // fire the time-out while the connect is pending.
  task_start(
      [](BrowserWindow*, int32_t state, void** d) -> int32_t {
        auto* o = static_cast<Outer*>(*d);
        if (state == 0) {
          task_push(connect_step, o->r);
          return 1;
        }
        *o->done = true;
        return STEP_DONE;
      },
      new Outer{r, &done}, window_);
  // The condition never holds, so this just pumps for 300 ms and lets the connect get as far as
  // waiting.
  net_run_until([] { return false; }, 300);
  if (done) GTEST_SKIP() << "this system's loopback accepts past a full queue";
  // The handle is fetched from the wait table because the connect has not finished and c.socket
  // cannot be relied on yet.
  SocketHandle s = waiting_socket();
  ASSERT_NE(s, INVALID_SOCKET_HANDLE);
  on_connect_timeout(s);  // what the socket's timer does when it fires
  ASSERT_TRUE(net_run_until([&] { return done; }, 3000));
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.answered, ip("127.0.0.3"));
  socket_api.closesocket(c.socket);
  ::close(other);
}

TEST_F(SocketLayer, EscapeEndsAPendingConnect) {
  FullListener full;
  AddressList list;
  list.count = 1;
  list.addresses[0] = ip("127.0.0.1");
  Connected c;
  auto* r = connect_request(&list, full.port, c);
  task_start(
      [](BrowserWindow*, int32_t state, void** d) -> int32_t {
        if (state == 0) {
          // The task's data is the connect request itself. Once it is pushed, the pointer is
          // cleared so that the outer task no longer refers to a block the connect step now works
          // with.
          task_push(connect_step, static_cast<ConnectRequest*>(*d));
          *d = nullptr;
          return 1;
        }
        return STEP_DONE;
      },
      static_cast<void*>(r), window_, nullptr);
  net_run_until([] { return false; }, 200);
  // No task left means that the connect has already ended, so there is nothing pending to cancel.
  if (!task_any()) GTEST_SKIP() << "this system's loopback accepts past a full queue";
  EXPECT_EQ(wait_table_used(), 1);
  task_cancel_window(window_);
  // Nothing is pumped between the cancel and these checks: the cancel has to end the tasks, store
  // -1 as the result and give back the wait slot before it returns.
  EXPECT_FALSE(task_any());
  EXPECT_EQ(c.result, -1);
  EXPECT_EQ(wait_table_used(), 0);
}

TEST_F(SocketLayer, FullWaitTableFailsTheNewOperation) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
  // Made-up handles fill the table. The socket has nothing to read, so the receive has to wait and
  // needs a slot, and finding none must give an error at once rather than a wait that nobody would
  // end.
  for (int i = 0; i < WAIT_TABLE_SIZE; ++i) wait_table[i].socket = 100000 + i;
  char buffer[16];
  int32_t result = 5;
  auto* r = new RecvRequest{pair[0], buffer, int32_t(sizeof buffer), &result};
  ASSERT_TRUE(run_step(recv_step, r, window_, 2000));
  EXPECT_EQ(result, -1);
  EXPECT_NE(take_errors(window_).find("Insufficient memory"), std::string::npos);
  // The made-up handles must go, or later tests would find no free slot.
  wait_table_clear();
  socket_api.closesocket(pair[0]);
  ::close(pair[1]);
}

TEST_F(SocketLayer, ConnectionAliveSeesAClosedPeer) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // This socket is left in blocking mode, so the check must not wait for data: on a quiet
  // connection that would hang the test.
  EXPECT_EQ(connection_alive(pair[0]), 0);
  ASSERT_EQ(::write(pair[1], "stale", 5), 5);
  EXPECT_EQ(connection_alive(pair[0]), 0);  // unread bytes are dropped, the peer is still there
  ::close(pair[1]);
  // The bytes were taken out by the call before, so this one meets the end of the stream and
  // reports the peer as gone.
  EXPECT_EQ(connection_alive(pair[0]), -1);
  socket_api.closesocket(pair[0]);
}

TEST_F(SocketLayer, SendAndReceiveWaitForTheSocket) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
  // More than the socket buffer takes at once, so the send has to wait.
  std::string data(4 * 1024 * 1024, 'x');
  int32_t sent = 0;
  auto* s = new SendRequest{pair[0], data.data(), int32_t(data.size()), &sent};
  std::string got;
  // Set when the sending task ends, which can be before the last bytes have been read from the
  // other side.
  bool reader_done = false;
  struct Outer {
    SendRequest* s;
    bool* done;
  };
  task_start(
      [](BrowserWindow*, int32_t state, void** d) -> int32_t {
        auto* o = static_cast<Outer*>(*d);
        if (state == 0) {
          task_push(send_all_step, o->s);
          return 1;
        }
        *o->done = true;
        return STEP_DONE;
      },
      new Outer{s, &reader_done}, window_);
  ASSERT_TRUE(net_run_until(
      [&] {
        char buf[65536];
        // The reading happens in the same thread that runs the tasks, so it must not block. Up to
        // 65536 bytes are taken per round, which makes room in the buffer and lets the waiting
        // send go on; 4194304 bytes need at least 64 such reads.
        ssize_t n = ::recv(pair[1], buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.append(buf, size_t(n));
        // Both are needed: the send may finish with data still in the socket buffer, and the last
        // bytes may be read before the sending task has ended.
        return reader_done && got.size() == data.size();
      },
      10000));
  EXPECT_EQ(sent, int32_t(data.size()));

  char buffer[64];
  int32_t received = 99;
  auto* r = new RecvRequest{pair[0], buffer, int32_t(sizeof buffer), &received};
  bool recv_done = false;
  struct OuterR {
    RecvRequest* r;
    bool* done;
  };
  task_start(
      [](BrowserWindow*, int32_t state, void** d) -> int32_t {
        auto* o = static_cast<OuterR*>(*d);
        if (state == 0) {
          task_push(recv_step, o->r);
          return 1;
        }
        *o->done = true;
        return STEP_DONE;
      },
      new OuterR{r, &recv_done}, window_);
  // Nothing has been written to the other end yet, so after this short run the receive must still
  // be waiting and hold exactly one slot in the wait table.
  net_run_until([] { return false; }, 50);
  EXPECT_FALSE(recv_done);
  EXPECT_EQ(wait_table_used(), 1);
  ASSERT_EQ(::write(pair[1], "hello", 5), 5);
  ASSERT_TRUE(net_run_until([&] { return recv_done; }, 3000));
  // The receive ends with what has arrived, 5 bytes here, and does not wait until the 64 byte
  // buffer is full.
  EXPECT_EQ(received, 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  socket_api.closesocket(pair[0]);
  ::close(pair[1]);
}

TEST_F(SocketLayer, PumpCopiesEverythingIntoTheStream) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
  Capture cap;
  Request* request = capture_request("gopher://h/0x", &cap);
  request->encoding = intern_atom("7bit");
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\r\n";
  std::string expected;
  // The captured text must have LF where the socket delivered CR LF, so the expected text is built
  // apart from the sent one.
  for (int i = 0; i < 5000; ++i) expected += "line " + std::to_string(i) + "\n";
  // Everything is written before the pump starts. The text is 53890 bytes, which has to fit into
  // the socket buffer, as nobody is reading yet and a blocking write would wait for ever.
  ASSERT_EQ(::write(pair[1], text.data(), text.size()), ssize_t(text.size()));
  ::shutdown(pair[1], SHUT_WR);
  int32_t result = 0;
  auto* p = new PumpRequest;
  p->source = &socket_pump_source;
  p->input_format = intern_atom("text/plain");
  p->socket = pair[0];
  p->request = request;
  p->result = &result;
  ASSERT_TRUE(run_step(pump_to_stream_step, p, window_, 5000));
  EXPECT_EQ(result, LOAD_DONE);
  // Apart from the bytes, the stream must have been told of its end, which follows from the peer
  // shutting down its sending side.
  EXPECT_TRUE(cap.ended);
  EXPECT_EQ(cap.bytes, expected);
  free_capture_request(request);
  socket_api.closesocket(pair[0]);
  ::close(pair[1]);
}

TEST_F(SocketLayer, PumpWithoutConverterFails) {
  Capture cap;
  Request* request = capture_request("gopher://h/0x", &cap, "image/gif");
  int32_t result = 0;
  auto* p = new PumpRequest;
  p->source = &socket_pump_source;
  p->input_format = intern_atom("text/plain");
  // There is no socket behind this pump: the missing converter from text/plain to image/gif has to
  // be noticed before anything is read.
  p->socket = -1;
  p->request = request;
  p->result = &result;
  ASSERT_TRUE(run_step(pump_to_stream_step, p, window_, 2000));
  EXPECT_EQ(result, LOAD_NO_CONVERTER);
  free_capture_request(request);
}

TEST_F(SocketLayer, BinaryFirstBytesEndTheHeadAfterOneBlock) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
  // A hundred bytes with no line end among them. The peer stays open, so a step that kept looking
  // for the end of a head would still be waiting when run_step gives up.
  std::string junk(100, char(0x90));
  ASSERT_EQ(::write(pair[1], junk.data(), junk.size()), 100);
  NetBuffer* chain = net_buffer_new(pair[0]);
  int32_t result = 0;
  auto* h = new HeadRequest;
  h->first = chain;
  h->result = &result;
  ASSERT_TRUE(run_step(read_head_step, h, window_, 2000));
  EXPECT_EQ(result, 100);
  // No second buffer was added, so the step stopped after the first block; its 100 bytes stay in
  // the chain for the caller to use.
  EXPECT_EQ(chain->next, nullptr);
  net_buffer_free(chain);
  socket_api.closesocket(pair[0]);
  ::close(pair[1]);
}

TEST_F(SocketLayer, StandByFunctionsMeanNoNetwork) {
  socket_api_unload();
  socket_api_install_standby();
  EXPECT_LT(make_socket(), 0);
  AddressList list;
  int32_t result = 0;
  // A cached localhost could be answered without a network and would hide the failure expected
  // here.
  host_cache_reset();
  auto* r = new LookupRequest{&list, nullptr, "localhost", &result};
  ASSERT_TRUE(run_step(lookup_host_step, r, window_));
  EXPECT_EQ(result, -1);
  take_errors(window_);
  // The alternative library is not installed: no network, no message.
  prefs.use_pw_seal = true;
  // The load call returns 0 even though the library is missing, so its result does not tell
  // whether there is a network; network_available does.
  EXPECT_EQ(socket_api_load(true), 0);
  EXPECT_FALSE(network_available());
  EXPECT_EQ(take_errors(window_), "");
  prefs.use_pw_seal = false;
  // Besides being checked, this second load brings back the real socket functions, which tests
  // running after this one depend on.
  EXPECT_EQ(socket_api_load(true), 0);
  EXPECT_TRUE(network_available());
  EXPECT_GE(make_socket(), 0);
}

}  // namespace
