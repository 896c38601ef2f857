#pragma once
// What the program interface's verbs and its notifications share: the
// registrations other programs made, the routes of requests handed on to a
// protocol program, the versions clients announced and the services on
// the bus.
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "load/atom.h"
#include "load/protocol.h"
#include "platform/dde_bus.h"

struct BrowserWindow;

constexpr size_t DDE_SERVICE_MAX = 49;
constexpr size_t DDE_REGISTRATION_TOPIC_MAX = 29;
constexpr size_t DDE_PROGRESS_SERVICE_MAX = 31;
// Longer outgoing items go through a file to clients that can read one.
constexpr size_t DDE_LONG_ITEM = 255;
constexpr int DDE_NOTIFY_TIMEOUT_MS = 120000;
// Incoming "^file" items: what is read of the file at most.
constexpr size_t DDE_ITEM_FILE_MAX = 1 << 20;

struct DdeRegistration {
  std::string service;  // empty: nobody wants the result
  std::string topic;
  int32_t transaction = 0;
  int32_t window_id = 0;
  bool close_on_failure = false;
  bool cancelled = false;  // stopped by a client: its end is no success
  std::string show_url;  // the address a shown file stands for
  std::string scheme;    // a protocol program's scheme
  Atom mime_type = NO_ATOM;
  // A protocol registration either changed an entry of the registry (its
  // earlier self is kept to put back) or added one of its own.
  ProtocolEntry* changed = nullptr;
  std::unique_ptr<ProtocolEntry> replaced;
  std::unique_ptr<ProtocolEntry> added;
};

struct DdeProgressRoute {
  int32_t transaction = 0;
  int32_t handler_transaction = 0;
  std::string handler_service;
  std::string progress_service;
};

struct DdeClientVersion {
  std::string service;
  int32_t major = 0, minor = 0;
};

// Newest first.
extern std::list<DdeRegistration> dde_registrations;
extern std::list<DdeProgressRoute> dde_routes;
extern std::list<DdeClientVersion> dde_client_versions;

DdeRegistration* dde_registration_of_transaction(int32_t transaction);
void dde_drop_transaction(int32_t transaction);
DdeProgressRoute* dde_route_of(int32_t transaction);
DdeProgressRoute* dde_route_of_handler(int32_t handler_transaction);

// A new transaction id.
int32_t dde_new_transaction();

// The service owns its name on the bus now.
bool dde_server_known(const std::string& service);

// Sends `item` (and for a poke `data`) to `service` without waiting; an
// item longer than DDE_LONG_ITEM goes as "^" and the name of a file that
// holds it when the service announced a version above 0. `done` gets the
// reply, or false when the client failed, vanished or stayed silent.
void dde_send(const std::string& service, const std::string& topic, DdeCall kind, const std::string& item,
              const std::string& data = {}, DdeReplyFn done = {});
// An integer reply as sent (four bytes); 0 for anything else.
int32_t dde_reply_int(const std::string& reply);

// The document window with that id (-1: the active one); none.
BrowserWindow* dde_document_window(int64_t id);
// The window driven by a transaction, of either kind; none.
BrowserWindow* dde_window_of_transaction(int32_t transaction);

// A program the browser started has `seconds` to confirm its registration;
// the window's load waits meanwhile and is cancelled when it does not.
void dde_register_wait(int32_t transaction, BrowserWindow* window, int seconds);
void dde_register_done(int32_t transaction);
