#include "portal.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "vesk/jni/panic.hpp"

namespace vesk::picker {
namespace {

// --- Ownership helpers for GLib objects -----------------------------------------

struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct GVariantUnref {
  void operator()(GVariant* variant) const noexcept { g_variant_unref(variant); }
};
struct GErrorFree {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
struct GFree {
  void operator()(gpointer memory) const noexcept { g_free(memory); }
};

using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;
using MessagePtr = std::unique_ptr<GDBusMessage, GObjectUnref>;
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using CharsPtr = std::unique_ptr<gchar, GFree>;

// A main context of the calling thread's own, pushed as its thread-default
// context: GDBus delivers the signals subscribed to here, and the calling
// thread runs it until the answer has come.
class ThreadContext {
 public:
  ThreadContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~ThreadContext() {
    // Dispatch what is still queued (for example the connection's "closed"
    // notification), so that nothing keeps the connection or the context alive.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;

  GMainContext* get() const noexcept { return context_; }

 private:
  GMainContext* context_;
};

// Makes sure that using GDBus never changes the process's SIGPIPE disposition:
// GLib ignores SIGPIPE process-wide when its socket type is first set up, and
// the host virtual machine treats its own handler as part of its state.
void keep_sigpipe_disposition() {
  static std::once_flag once;
  std::call_once(once, [] {
    // GLib ignores SIGPIPE while it sets up the class of its socket type (and
    // relies on MSG_NOSIGNAL afterwards). Everything that set-up needs is made
    // ready first, so that the disposition is put back within microseconds.
    GType socket_type = g_socket_get_type();
    g_type_class_unref(g_type_class_ref(G_TYPE_OBJECT));
    g_type_default_interface_unref(g_type_default_interface_ref(G_TYPE_INITABLE));
    g_type_default_interface_unref(g_type_default_interface_ref(G_TYPE_DATAGRAM_BASED));
    struct sigaction previous {};
    sigaction(SIGPIPE, nullptr, &previous);
    gpointer socket_class = g_type_class_ref(socket_type);
    sigaction(SIGPIPE, &previous, nullptr);
    g_type_class_unref(socket_class);
  });
}

// A private connection to the session bus, closed when it goes out of scope.
class BusConnection {
 public:
  BusConnection() = default;
  ~BusConnection() {
    if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  }
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  bool open() {
    keep_sigpipe_disposition();
    GError* raw = nullptr;
    CharsPtr address{g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw)};
    if (!address) {
      ErrorPtr{raw};
      return false;
    }
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    connection_.reset(g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr, nullptr, &raw));
    if (!connection_) {
      ErrorPtr{raw};
      return false;
    }
    return true;
  }

  GDBusConnection* get() const noexcept { return connection_.get(); }

 private:
  ConnectionPtr connection_;
};

// One Response signal as it arrived.
struct ReceivedSignal {
  std::string sender;
  std::string path;
  VariantPtr parameters;
};

// What the calling thread waits for; touched only on the calling thread.
struct ResponseWait {
  std::deque<ReceivedSignal> received;
  bool closed = false;       // the bus connection is gone
  bool portal_gone = false;  // the portal left the bus without answering
};

void on_response(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar*,
                 GVariant* parameters, gpointer user_data) {
  auto* wait = static_cast<ResponseWait*>(user_data);
  wait->received.push_back(
      ReceivedSignal{sender ? sender : "", path ? path : "", VariantPtr{g_variant_ref(parameters)}});
}

void on_closed(GDBusConnection*, gboolean, GError*, gpointer user_data) {
  static_cast<ResponseWait*>(user_data)->closed = true;
}

constexpr const char* kBusName = "org.freedesktop.DBus";

// NameOwnerChanged for the portal's unique name: only ever sent when it leaves.
void on_owner_changed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, gpointer user_data) {
  if (g_strcmp0(sender, kBusName) != 0 || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const gchar* new_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
  if (new_owner[0] == '\0') static_cast<ResponseWait*>(user_data)->portal_gone = true;
}

// A signal subscription, dropped when it goes out of scope.
class Subscription {
 public:
  Subscription(GDBusConnection* connection, guint id) : connection_(connection), id_(id) {}
  ~Subscription() { g_dbus_connection_signal_unsubscribe(connection_, id_); }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // The Response signals on one request object, from any sender.
  static guint responses(GDBusConnection* connection, const std::string& path, ResponseWait* wait) {
    return g_dbus_connection_signal_subscribe(connection, nullptr, kRequestInterface, "Response", path.c_str(),
                                              nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, wait, nullptr);
  }
  // The bus's notice that the connection `unique_name` has left.
  static guint departure(GDBusConnection* connection, const std::string& unique_name, ResponseWait* wait) {
    return g_dbus_connection_signal_subscribe(connection, kBusName, kBusName, "NameOwnerChanged",
                                              "/org/freedesktop/DBus", unique_name.c_str(),
                                              G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, wait, nullptr);
  }

 private:
  GDBusConnection* connection_;
  guint id_;
};

// Whether the connection `unique_name` is still on the bus.
bool still_on_bus(GDBusConnection* connection, const std::string& unique_name) {
  GError* raw = nullptr;
  VariantPtr reply{g_dbus_connection_call_sync(connection, kBusName, "/org/freedesktop/DBus", kBusName,
                                               "GetNameOwner", g_variant_new("(s)", unique_name.c_str()),
                                               G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr,
                                               &raw)};
  ErrorPtr{raw};
  return reply != nullptr;
}

// The "version" property of the FileChooser interface, 1 when it cannot be read.
std::uint32_t read_portal_version(GDBusConnection* connection) {
  GError* raw = nullptr;
  VariantPtr reply{g_dbus_connection_call_sync(
      connection, kPortalService, kPortalObject, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kFileChooserInterface, "version"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, &raw)};
  if (!reply) {
    ErrorPtr{raw};
    return 1;
  }
  VariantPtr boxed{g_variant_get_child_value(reply.get(), 0)};
  VariantPtr value{g_variant_get_variant(boxed.get())};
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return 1;
  return g_variant_get_uint32(value.get());
}

// The answer carried by a Response signal's parameters (ua{sv}).
PortalAnswer parse_response(GVariant* parameters) {
  PortalAnswer answer;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return answer;  // ended otherwise
  GVariant* raw_results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &answer.response, &raw_results);
  VariantPtr results{raw_results};
  if (answer.response != 0) return answer;
  VariantPtr uris{g_variant_lookup_value(results.get(), "uris", G_VARIANT_TYPE_STRING_ARRAY)};
  if (uris) {
    gsize count = g_variant_n_children(uris.get());
    answer.uris.reserve(count);
    for (gsize i = 0; i < count; ++i) {
      const gchar* uri = nullptr;
      g_variant_get_child(uris.get(), i, "&s", &uri);
      answer.uris.emplace_back(uri);
    }
  }
  return answer;
}

std::string glob_pattern(const std::string& extension) {
  if (extension.empty() || extension == "*") return "*";
  return "*." + extension;
}

// The panic for a starting directory that cannot be sent as a C string.
[[noreturn]] void throw_zero_byte_panic(const NativePath& directory, std::size_t position) {
  std::string text = "File path should not be nul-terminated: nul byte at position ";
  text += std::to_string(position);
  text += " in \"";
  for (char c : directory) {
    if (c == '\0') {
      text += "\\0";
    } else {
      text += c;
    }
  }
  text += '"';
  throw vesk::jni::NativePanic(std::move(text));
}

// A starting directory holding a zero byte cannot be sent as the portal's
// "current_folder": it is reported as a panic.
void require_sendable_folder(const DialogRequest& request) {
  if (!request.starting_directory) return;
  const NativePath& directory = *request.starting_directory;
  if (auto zero = directory.find('\0'); zero != NativePath::npos) throw_zero_byte_panic(directory, zero);
}

}  // namespace

std::string portal_parent_identifier(const std::optional<ParentWindow>& parent) {
  if (!parent) return {};
  char text[32];
  std::snprintf(text, sizeof text, "x11:0x%" PRIx64, static_cast<std::uint64_t>(parent->window.window));
  return text;
}

std::string make_handle_token() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static constexpr unsigned kAlphabetSize = sizeof kAlphabet - 1;            // 62
  static constexpr unsigned kAcceptBelow = 256 - 256 % kAlphabetSize;        // 248: no modulo bias
  std::string token = kHandleTokenPrefix;
  std::size_t wanted = token.size() + 10;
  unsigned char pool[32];
  while (token.size() < wanted) {
    ssize_t got = getrandom(pool, sizeof pool, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no secure randomness: nothing sensible can go on
    }
    for (ssize_t i = 0; i < got && token.size() < wanted; ++i) {
      if (pool[i] < kAcceptBelow) token += kAlphabet[pool[i] % kAlphabetSize];
    }
  }
  return token;
}

std::string request_object_path(std::string_view unique_name, std::string_view token) {
  std::string path = "/org/freedesktop/portal/desktop/request/";
  for (char c : unique_name) {
    if (c == ':') continue;
    path += c == '.' ? '_' : c;
  }
  path += '/';
  path += token;
  return path;
}

GVariant* portal_options(DialogOperation operation, const DialogRequest& request, const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  auto clear_on_throw = std::unique_ptr<GVariantBuilder, void (*)(GVariantBuilder*)>(
      &options, [](GVariantBuilder* b) { g_variant_builder_clear(b); });

  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  if (operation != DialogOperation::Save) {
    g_variant_builder_add(&options, "{sv}", "multiple",
                          g_variant_new_boolean(operation == DialogOperation::OpenMultiple));
  }
  if (operation == DialogOperation::Folder) {
    g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(TRUE));
  }

  GVariantBuilder filters;
  g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
  for (const DialogFilter& filter : request.filters) {
    GVariantBuilder patterns;
    g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
    for (const std::string& extension : filter.extensions) {
      g_variant_builder_add(&patterns, "(us)", 0u, glob_pattern(extension).c_str());
    }
    g_variant_builder_add(&filters, "(sa(us))", filter.name.c_str(), &patterns);
  }
  g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&filters));

  if (request.starting_directory) {
    require_sendable_folder(request);  // the builder is cleared on the way out
    // The bytes followed by one zero byte.
    g_variant_builder_add(&options, "{sv}", "current_folder",
                          g_variant_new_bytestring(request.starting_directory->c_str()));
  }
  if (operation == DialogOperation::Save && request.file_name) {
    g_variant_builder_add(&options, "{sv}", "current_name", g_variant_new_string(request.file_name->c_str()));
  }
  clear_on_throw.release();
  return g_variant_ref_sink(g_variant_builder_end(&options));
}

std::optional<NativePath> path_from_file_uri(const char* uri) {
  gchar* raw_host = nullptr;
  CharsPtr path{g_filename_from_uri(uri, &raw_host, nullptr)};
  CharsPtr host{raw_host};
  if (!path) return std::nullopt;  // not a file: URI, or malformed
  if (host && host.get()[0] != '\0' && g_ascii_strcasecmp(host.get(), "localhost") != 0) {
    return std::nullopt;  // a file on another machine
  }
  return NativePath(path.get());
}

std::optional<PortalAnswer> portal_file_chooser(DialogOperation operation, const DialogRequest& request) {
  ResponseWait wait;      // outlives the context, whose last dispatches may still reach it
  ThreadContext context;  // outlives the connection and the subscriptions
  BusConnection bus;
  if (!bus.open()) {
    // The request fails before any answer, but a starting directory that
    // could never be sent is reported as such on every path.
    require_sendable_folder(request);
    return std::nullopt;
  }
  GDBusConnection* connection = bus.get();
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  gulong closed_handler = g_signal_connect(connection, "closed", G_CALLBACK(on_closed), &wait);
  struct Disconnect {
    GDBusConnection* connection;
    gulong handler;
    ~Disconnect() { g_signal_handler_disconnect(connection, handler); }
  } disconnect{connection, closed_handler};

  std::uint32_t version = read_portal_version(connection);
  (void)version;  // every option sent here is known to version 1

  std::string token = make_handle_token();
  VariantPtr options{portal_options(operation, request, token)};
  std::string parent = portal_parent_identifier(request.parent);
  const char* title = request.title ? request.title->c_str() : "";

  // Subscribe before calling, so that an answer that comes quickly is not missed.
  const gchar* unique_name = g_dbus_connection_get_unique_name(connection);
  if (unique_name == nullptr) return std::nullopt;
  std::string expected_path = request_object_path(unique_name, token);
  Subscription expected{connection, Subscription::responses(connection, expected_path, &wait)};

  MessagePtr call{g_dbus_message_new_method_call(kPortalService, kPortalObject, kFileChooserInterface,
                                                 operation == DialogOperation::Save ? "SaveFile" : "OpenFile")};
  g_dbus_message_set_body(call.get(), g_variant_new("(ss@a{sv})", parent.c_str(), title, options.get()));
  GError* raw = nullptr;
  MessagePtr reply{g_dbus_connection_send_message_with_reply_sync(
      connection, call.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, G_MAXINT, nullptr, nullptr, &raw)};
  if (!reply) {
    ErrorPtr{raw};
    return std::nullopt;
  }
  if (g_dbus_message_to_gerror(reply.get(), &raw)) {
    ErrorPtr{raw};
    return std::nullopt;
  }
  GVariant* body = g_dbus_message_get_body(reply.get());
  const gchar* portal_name = g_dbus_message_get_sender(reply.get());
  if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(o)")) || portal_name == nullptr) {
    return std::nullopt;
  }
  // Only the connection that answered the call (the owner of the portal's
  // name) may answer the request.
  const std::string portal(portal_name);
  const gchar* raw_handle = nullptr;
  g_variant_get(body, "(&o)", &raw_handle);
  const std::string handle(raw_handle);
  // An older portal may answer on a path of its own choosing.
  std::optional<Subscription> followed;
  if (handle != expected_path) followed.emplace(connection, Subscription::responses(connection, handle, &wait));
  // A portal that leaves the bus before answering has failed the request. The
  // check after subscribing covers a departure before the subscription.
  Subscription departure{connection, Subscription::departure(connection, portal, &wait)};
  if (!still_on_bus(connection, portal)) wait.portal_gone = true;

  bool drained = false;
  for (;;) {
    while (!wait.received.empty()) {
      ReceivedSignal signal = std::move(wait.received.front());
      wait.received.pop_front();
      if (signal.sender == portal && signal.path == handle) return parse_response(signal.parameters.get());
    }
    if (wait.closed || wait.portal_gone) {
      // An answer sent before the portal left still counts: the bus passed it
      // on first, so it is already queued here.
      if (drained) return std::nullopt;
      drained = true;
      while (g_main_context_iteration(context.get(), FALSE)) {
      }
      continue;
    }
    g_main_context_iteration(context.get(), TRUE);
  }
}

}  // namespace vesk::picker
