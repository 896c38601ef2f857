/*
 * Carries DDE-style requests, pokes and connects over the D-Bus session bus, as server and as
 * client. On the serving side dde_bus_own puts one object on the bus and claims a name for it, and
 * incoming method calls then run the caller's handlers until dde_bus_release. On the client side
 * the blocking and the asynchronous call share one message builder and one reply decoder, so both
 * must stay in step with what the served object accepts. A separate watch reports services coming
 * and going. State sits in plain globals without locks.
 */
#include "platform/dde_bus.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QObject>
#include <QStringList>
#include <QString>
#include <QVariant>
#include <cstdlib>

#include "platform/files.h"

namespace {

const char* const OBJECT_PATH = "/org/tarvo/dde";
const char* const INTERFACE = "org.tarvo.dde.Service";

// Makes one element of a bus name, which may hold only these characters, may not be empty and may
// not start with a digit. "3D view" becomes "_3D_view" and an empty string "_". Names that differ
// only in replaced characters end up the same.
std::string bus_safe(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    out += ok ? char(c) : '_';
  }
  if (out.empty() || (out[0] >= '0' && out[0] <= '9')) out.insert(out.begin(), '_');
  return out;
}

// Keeps copies with different configuration directories apart: the default directory gives no
// suffix, any other gives ".s" and 16 hex digits hashed from its path. Both ends compute this on
// their own, so changing the hash stops them from finding copies that use the old one. The "s"
// keeps the element from starting with a digit.
std::string scope() {
  std::string dir = platform_config_dir();
  const char* home = getenv("HOME");
  if (home && dir == std::string(home) + "/.config/tarvo") return "";
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : dir) h = (h ^ c) * 1099511628211ull;
  char buf[24];
  snprintf(buf, sizeof buf, ".s%016llx", (unsigned long long)h);
  return buf;
}

std::string to_std(const QString& s) { return s.toStdString(); }

class ServiceObject : public QDBusVirtualObject {
 public:
  DdeBusHandlers handlers{};

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.tarvo.dde.Service\">"
        "<method name=\"Request\"><arg name=\"topic\" type=\"s\" direction=\"in\"/>"
        "<arg name=\"item\" type=\"s\" direction=\"in\"/><arg name=\"reply\" type=\"ay\" direction=\"out\"/></method>"
        "<method name=\"Poke\"><arg name=\"topic\" type=\"s\" direction=\"in\"/>"
        "<arg name=\"item\" type=\"s\" direction=\"in\"/><arg name=\"data\" type=\"ay\" direction=\"in\"/></method>"
        "<method name=\"Connect\"><arg name=\"topic\" type=\"s\" direction=\"in\"/>"
        "<arg name=\"known\" type=\"b\" direction=\"out\"/></method>"
        "</interface>");
  }

  // Returning true means the message has been answered here, with a result or an error; false
  // leaves it to Qt. An empty interface is accepted because D-Bus lets a caller omit it.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    if (message.interface() != QLatin1String(INTERFACE) && !message.interface().isEmpty()) return false;
    const QList<QVariant> args = message.arguments();
    const QString member = message.member();
    auto fail = [&](const char* text) {
      connection.send(message.createErrorReply(QStringLiteral("org.tarvo.dde.Error.Failed"), QString::fromUtf8(text)));
      return true;
    };
    auto text_arg = [&](int i) { return to_std(args.value(i).toString()); };
    if (member == QLatin1String("Request")) {
      // The types are checked exactly because QVariant would otherwise convert, turning a number
      // into text without complaint.
      if (args.size() != 2 || args[0].typeId() != QMetaType::QString || args[1].typeId() != QMetaType::QString)
        return fail("Request takes a topic and an item (s, s)");
      std::string reply;
      // A handler that returns true with an empty reply is still a success and sends an empty
      // array.
      if (!handlers.request || !handlers.request(text_arg(0), text_arg(1), reply))
        return fail("The request failed: unknown topic, bad arguments or no such window");
      connection.send(message.createReply(QVariant(QByteArray(reply.data(), qsizetype(reply.size())))));
      return true;
    }
    if (member == QLatin1String("Poke")) {
      if (args.size() != 3 || args[0].typeId() != QMetaType::QString || args[1].typeId() != QMetaType::QString ||
          args[2].typeId() != QMetaType::QByteArray)
        return fail("Poke takes a topic, an item and data (s, s, ay)");
      QByteArray data = args[2].toByteArray();
      // The reply goes out after the handler returns, so a blocking caller waits for it. Without a
      // handler the poke is still acknowledged.
      if (handlers.poke) handlers.poke(text_arg(0), text_arg(1), std::string(data.constData(), size_t(data.size())));
      connection.send(message.createReply());
      return true;
    }
    if (member == QLatin1String("Connect")) {
      if (args.size() != 1 || args[0].typeId() != QMetaType::QString) return fail("Connect takes a topic (s)");
      // Unlike in Request, an unknown topic is a normal answer of false, not an error.
      bool known = handlers.connect && handlers.connect(text_arg(0));
      connection.send(message.createReply(QVariant(known)));
      return true;
    }
    return fail("Unknown method");
  }
};

// Takes the bus's own NameOwnerChanged signal, which the toolkit's
// interface object offers only through a connection it reports as
// deprecated.
class NameWatch : public QObject {
  Q_OBJECT
 public:
  explicit NameWatch(DdeNameFn changed) : changed_(changed) {}
 public slots:
  // SLOT in dde_bus_watch_names finds this by its text, so the name and parameter types must match
  // there.
  void owner_changed(const QString& name, const QString&, const QString& owner);

 private:
  DdeNameFn changed_;
};

// Set only while the name is owned, which is how dde_bus_own refuses a second service.
ServiceObject* service_object = nullptr;
// The name as claimed, so that release gives up that one without working it out again.
QString owned_name;
// Calls from dde_bus_send whose finished handler has not run yet.
int pending_calls = 0;
NameWatch* name_watch = nullptr;

const char* member_of(DdeCall call) {
  return call == DDE_CALL_REQUEST ? "Request" : call == DDE_CALL_POKE ? "Poke" : "Connect";
}

// The argument list grows with the call: Connect sends the topic, Request adds the item, Poke adds
// the data as raw bytes. handleMessage checks exactly these counts and types.
QDBusMessage call_message(const std::string& service, DdeCall call, const std::string& topic,
                          const std::string& item, const std::string& data) {
  QDBusMessage m = QDBusMessage::createMethodCall(QString::fromStdString(dde_bus_name(service)),
                                                  QLatin1String(OBJECT_PATH), QLatin1String(INTERFACE),
                                                  QLatin1String(member_of(call)));
  QList<QVariant> args{QString::fromStdString(topic)};
  if (call != DDE_CALL_CONNECT) args << QString::fromStdString(item);
  if (call == DDE_CALL_POKE) args << QByteArray(data.data(), qsizetype(data.size()));
  m.setArguments(args);
  return m;
}

// Request gives the raw bytes, Connect "1" or "0", Poke an empty string.
std::string reply_of(DdeCall call, const QList<QVariant>& args) {
  if (args.isEmpty()) return {};
  if (call == DDE_CALL_REQUEST) {
    QByteArray b = args[0].toByteArray();
    return std::string(b.constData(), size_t(b.size()));
  }
  if (call == DDE_CALL_CONNECT) return args[0].toBool() ? "1" : "0";
  return {};
}

// Matches services of every scope, not just those sharing this configuration directory.
bool ours(const QString& name) { return name.startsWith(QLatin1String("org.tarvo.dde.")); }

}  // namespace

std::string dde_bus_name(const std::string& service) { return "org.tarvo.dde." + bus_safe(service) + scope(); }

bool dde_bus_own(const std::string& service, const DdeBusHandlers& handlers) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || service_object) return false;
  QString name = QString::fromStdString(dde_bus_name(service));
  auto* object = new ServiceObject;
  object->handlers = handlers;
  // The object goes up before the name is claimed, so whoever sees the name can already call it.
  // Each failure undoes the steps before it.
  if (!bus.registerVirtualObject(QLatin1String(OBJECT_PATH), object)) {
    delete object;
    return false;
  }
  // Without queueing: a second copy must learn at once that the name is taken.
  auto answer = bus.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                                 QDBusConnectionInterface::DontAllowReplacement);
  if (!answer.isValid() || answer.value() != QDBusConnectionInterface::ServiceRegistered) {
    bus.unregisterObject(QLatin1String(OBJECT_PATH));
    delete object;
    return false;
  }
  service_object = object;
  owned_name = name;
  return true;
}

void dde_bus_release() {
  if (!service_object) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterObject(QLatin1String(OBJECT_PATH));
  bus.unregisterService(owned_name);
  delete service_object;
  service_object = nullptr;
  owned_name.clear();
}

// Blocks until the answer or the timeout. Only one output is written: reply on success, error on
// failure.
bool dde_bus_call(const std::string& service, DdeCall call, const std::string& topic, const std::string& item,
                  const std::string& data, std::string& reply, std::string& error, int timeout_ms) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    error = "no session bus";
    return false;
  }
  QDBusMessage r = bus.call(call_message(service, call, topic, item, data), QDBus::Block, timeout_ms);
  if (r.type() == QDBusMessage::ErrorMessage) {
    error = to_std(r.errorMessage());
    return false;
  }
  reply = reply_of(call, r.arguments());
  return true;
}

// Without a bus, done runs before this returns; otherwise it runs later from the event loop. A
// failure reaches it as false with an empty string, without the error text.
void dde_bus_send(const std::string& service, DdeCall call, const std::string& topic, const std::string& item,
                  const std::string& data, int timeout_ms, DdeReplyFn done) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    if (done) done(false, std::string());
    return;
  }
  QDBusPendingCall pending = bus.asyncCall(call_message(service, call, topic, item, data), timeout_ms);
  auto* watcher = new QDBusPendingCallWatcher(pending);
  ++pending_calls;
  // The lambda copies call and done because this function has returned by the time it runs. The
  // count drops first, so done no longer sees its own call as pending.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [call, done](QDBusPendingCallWatcher* w) {
    --pending_calls;
    QDBusMessage r = w->reply();
    // The watcher is still emitting its signal here, so it cannot be deleted directly.
    w->deleteLater();
    bool ok = r.type() == QDBusMessage::ReplyMessage;
    if (done) done(ok, ok ? reply_of(call, r.arguments()) : std::string());
  });
}

int dde_bus_pending() { return pending_calls; }

// Waits for the bus only, not for answers from the services called, so dde_bus_pending may still
// be above zero afterwards.
void dde_bus_flush(int timeout_ms) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // Calls leave in order: once the bus has answered this one, every call
  // sent before it is with the bus, which delivers it without us.
  QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                     QStringLiteral("/org/freedesktop/DBus"),
                                                     QStringLiteral("org.freedesktop.DBus.Peer"),
                                                     QStringLiteral("Ping"));
  bus.call(ping, QDBus::Block, timeout_ms);
}

// Replaces any earlier watch; an empty function just ends it. Services already present are
// reported before this returns.
void dde_bus_watch_names(DdeNameFn changed) {
  delete name_watch;
  name_watch = nullptr;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!changed || !bus.isConnected()) return;
  name_watch = new NameWatch(changed);
  // Connecting before listing means a service that appears in between is not missed, though it may
  // be reported twice.
  bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
              QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), name_watch,
              SLOT(owner_changed(QString, QString, QString)));
  QDBusReply<QStringList> names = bus.interface()->registeredServiceNames();
  if (names.isValid())
    for (const QString& name : names.value())
      if (ours(name)) changed(to_std(name), true);
}

namespace {
void NameWatch::owner_changed(const QString& name, const QString&, const QString& owner) {
  // An empty new owner means the name has gone. A name passing straight to another owner is
  // reported as present again.
  if (ours(name)) changed_(to_std(name), !owner.isEmpty());
}
}  // namespace

#include "dde_bus.moc"
