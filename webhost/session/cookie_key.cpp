#include "webhost/session/cookie_key.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <libsecret/secret.h>
#include <sodium.h>

#include "framework/gtk/glib_ptr.h"
#include "webhost/session/private_folder.h"

namespace webhost::session {
namespace {

constexpr std::string_view key_file_name = "cookie-key";
constexpr std::string_view machine_binding_context = "lumenbox cookie key v1";


// ---- Secret Service ------------------------------------------------------

const SecretSchema* key_schema() {
  static const SecretSchema* schema =
      secret_schema_new("com.lumenbox.CookieFileKey", SECRET_SCHEMA_NONE, "application",
                        SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return schema;
}

// What the keyring said about the key. Only `has_key` and `no_key` are
// answers; while the item is locked or nobody answers, a key may exist that
// cannot be had now.
enum class KeyringState { has_key, no_key, locked, silent, no_session_bus };

struct SecretServiceAnswer {
  KeyringState state = KeyringState::silent;
  // Every key the unlocked items hold: a keyring that once hid a locked item
  // leaves two, and content may be sealed under either.
  std::vector<CookieKey> keys;
  bool some_locked = false;  // an item is there that could not be read
  std::string why;  // for the states without an answer

  bool answered() const { return state == KeyringState::has_key || state == KeyringState::no_key; }
};

std::optional<CookieKey> key_from_text(const char* text) {
  CookieKey key;
  std::size_t length = 0;
  if (sodium_base642bin(key.bytes.data(), key.bytes.size(), text, std::strlen(text), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != key.bytes.size())
    return std::nullopt;
  return key;
}

// A keyring that takes longer than this is asked again later: the lookup runs
// on the way to the first page, and a bus call would otherwise wait 25 s.
constexpr std::chrono::milliseconds lookup_bound{2000};

// Cancels a GCancellable when the bound passes first.
class CancelAfter {
 public:
  CancelAfter(GCancellable* cancellable, std::chrono::milliseconds bound)
      : timer_([this, cancellable, bound] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, bound, [this] { return finished_; }))
            g_cancellable_cancel(cancellable);
        }) {}
  ~CancelAfter() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    timer_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread timer_;
};

using fw::gtk::GErrorOut;
using fw::gtk::GHashTablePtr;
using fw::gtk::GListPtr;
using fw::gtk::GObjectPtr;
using ServicePtr = GObjectPtr<SecretService>;
// libsecret's own values, which GLib's owners do not know.
struct SecretValueUnref {
  void operator()(SecretValue* value) const {
    if (value) secret_value_unref(value);
  }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

GListPtr owned_items(GList* items) { return GListPtr(items, fw::gtk::GListFreeFull{g_object_unref}); }
GHashTablePtr key_attributes(const std::string& id) {
  return GHashTablePtr(secret_attributes_build(key_schema(), "application", id.c_str(), nullptr));
}

SecretServiceAnswer unanswered(const GErrorOut& error, std::string_view what) {
  SecretServiceAnswer answer;
  answer.why = std::string(what) + ": " + error.message("no answer");
  // A later call connects afresh: the keyring may have been restarted.
  secret_service_disconnect();
  return answer;
}

// False only when the session bus itself cannot be reached: then no keyring
// can answer later either. A bus that takes too long counts as silent.
bool session_bus_reachable(GCancellable* cancellable, bool& timed_out) {
  GErrorOut error;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, error.out()));
  if (!bus) {
    timed_out = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
    return false;
  }
  return true;
}

// Searches without unlocking: a locked item is reported, never replaced.
SecretServiceAnswer look_up_in_secret_service(std::string_view app_id) {
  std::string id(app_id);
  const GObjectPtr<GCancellable> cancellable_owner(g_cancellable_new());
  GCancellable* cancellable = cancellable_owner.get();
  CancelAfter bound(cancellable, lookup_bound);
  if (bool timed_out = false; !session_bus_reachable(cancellable, timed_out)) {
    SecretServiceAnswer answer;
    answer.state = timed_out ? KeyringState::silent : KeyringState::no_session_bus;
    answer.why = timed_out ? "keyring: the session bus did not answer" : "no session bus";
    return answer;
  }

  GErrorOut error;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, error.out()));
  if (!service) return unanswered(error, "keyring");
  const GListPtr items = owned_items(secret_service_search_sync(
      service.get(), key_schema(), key_attributes(id).get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancellable,
      error.out()));
  if (error) return unanswered(error, "keyring");

  SecretServiceAnswer answer;
  for (GList* at = items.get(); at; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    if (secret_item_get_locked(item)) {
      answer.some_locked = true;
      continue;
    }
    const SecretValuePtr value(secret_item_get_secret(item));
    if (!value) continue;
    const gchar* text = secret_value_get_text(value.get());
    std::optional<CookieKey> key = text ? key_from_text(text) : std::nullopt;
    if (key) answer.keys.push_back(*key);
  }
  answer.state = !answer.keys.empty() ? KeyringState::has_key
                 : answer.some_locked ? KeyringState::locked
                                      : KeyringState::no_key;
  if (answer.some_locked) answer.why = "keyring: the key's item is locked";
  return answer;
}

// Asks the keyring to unlock the key's item: the desktop shows its prompt.
// Unbounded, as the user answers it; true when the item is unlocked.
bool unlock_in_secret_service(std::string_view app_id) {
  std::string id(app_id);
  GErrorOut error;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
  if (!service) return false;
  const GListPtr items = owned_items(secret_service_search_sync(
      service.get(), key_schema(), key_attributes(id).get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, error.out()));
  bool unlocked = !error && items;
  for (GList* at = items.get(); at; at = at->next)
    if (secret_item_get_locked(static_cast<SecretItem*>(at->data))) unlocked = false;
  return unlocked;
}

bool store_in_secret_service(std::string_view app_id, const CookieKey& key) {
  std::string id(app_id);
  std::string text(sodium_base64_ENCODED_LEN(key.bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), key.bytes.data(), key.bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  std::string label = "Cookie file key for " + id;
  GErrorOut error;
  gboolean stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                               text.c_str(), nullptr, error.out(), "application",
                                               id.c_str(), nullptr);
  sodium_memzero(text.data(), text.size());
  return stored;
}

// ---- key file --------------------------------------------------------------

std::optional<std::filesystem::path> absolute_env_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_folder() {
  if (auto home = absolute_env_path("HOME")) return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

fw::Result<std::string> machine_id() {
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(file);
    std::string id;
    if (in >> id && !id.empty()) return id;
  }
  return fw::fail("machine-id", "no machine identifier");
}

// The stored bytes alone do not unlock anything: the key is bound to this machine.
fw::Result<CookieKey> bind_to_machine(const CookieKey& file_key) {
  auto id = machine_id();
  if (!id) return std::move(id).take_error();
  std::string message(machine_binding_context);
  message.push_back('\0');
  message.append(id.value());
  CookieKey key;
  crypto_generichash(key.bytes.data(), key.bytes.size(),
                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                     file_key.bytes.data(), file_key.bytes.size());
  return key;
}

struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

void sync_folder(const std::filesystem::path& folder) {
  FileDescriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) (void)::fsync(dir.fd);
}

// A key file counts only when it is a plain file of the right size that
// belongs to the user and nobody else can read.
fw::Result<CookieKey> read_key_file(const std::filesystem::path& path) {
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (file.fd < 0) return fw::errno_error("key file", errno);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return fw::errno_error("key file", errno);
  CookieKey stored;
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0 ||
      info.st_size != static_cast<off_t>(stored.bytes.size()))
    return fw::fail("key file", "not a private key file of this user");
  std::size_t done = 0;
  while (done < stored.bytes.size()) {
    ssize_t n = ::read(file.fd, stored.bytes.data() + done, stored.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fw::fail("key file", n < 0 ? fw::errno_text(errno) : "too short");
    done += static_cast<std::size_t>(n);
  }
  return bind_to_machine(stored);
}

// A file left by a crash while the key was written: too short to be a key,
// so nothing was ever sealed with it and it may be replaced.
bool is_unfinished_key_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         info.st_uid == ::geteuid() && info.st_size < static_cast<off_t>(CookieKey{}.bytes.size());
}

// The key is written whole to a temporary file, synced, and only then given
// its name, so a crash leaves either no key file or a whole one.
fw::Result<CookieKey> create_key_file(const std::filesystem::path& path) {
  if (auto made = make_private_folders(path.parent_path()); !made)
    return fw::fail("key folder", made.error());
  CookieKey stored;
  randombytes_buf(stored.bytes.data(), stored.bytes.size());
  std::string temp_name = (path.parent_path() / (path.filename().string() + ".XXXXXX")).string();
  FileDescriptor file{::mkostemp(temp_name.data(), O_CLOEXEC)};
  if (file.fd < 0) return fw::errno_error("key file", errno);
  const std::filesystem::path temp(temp_name);
  auto give_up = [&](int error) {
    ::unlink(temp.c_str());
    return fw::errno_error("key file", error);
  };
  if (::fchmod(file.fd, 0600) != 0) return give_up(errno);
  std::size_t done = 0;
  while (done < stored.bytes.size()) {
    ssize_t n = ::write(file.fd, stored.bytes.data() + done, stored.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return give_up(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(file.fd) != 0) return give_up(errno);
  if (is_unfinished_key_file(path)) {
    if (::rename(temp.c_str(), path.c_str()) != 0) return give_up(errno);
  } else {
    // link() never replaces: a key another process made meanwhile wins.
    const int linked = ::link(temp.c_str(), path.c_str());
    const int error = errno;
    ::unlink(temp.c_str());
    if (linked != 0) {
      if (error == EEXIST) return read_key_file(path);
      return fw::errno_error("key file", error);
    }
  }
  sync_folder(path.parent_path());
  return bind_to_machine(stored);
}

bool usable_app_id(std::string_view app_id) {
  return !app_id.empty() && app_id != "." && app_id != ".." &&
         app_id.find('/') == std::string_view::npos && app_id.find('\0') == std::string_view::npos;
}

std::mutex& key_creation_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

bool crypto_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

CookieKey::~CookieKey() { sodium_memzero(bytes.data(), bytes.size()); }

fw::Result<std::filesystem::path> cookie_key_file_path(std::string_view app_id) {
  if (!usable_app_id(app_id)) return fw::fail("key file", "no application identifier");
  std::optional<std::filesystem::path> config = absolute_env_path("XDG_CONFIG_HOME");
  if (!config) {
    std::optional<std::filesystem::path> home = home_folder();
    if (!home) return fw::fail("key file", "no home folder");
    config = *home / ".config";
  }
  return *config / std::string(app_id) / std::string(key_file_name);
}

CookieKeys look_up_cookie_keys(std::string_view app_id) {
  CookieKeys found;
  if (!crypto_ready() || !usable_app_id(app_id)) return found;
  SecretServiceAnswer answer = look_up_in_secret_service(app_id);
  found.keys = answer.keys;
  // A locked item may hold the key that none of the others is.
  if (answer.some_locked || answer.state == KeyringState::silent) {
    found.keyring_unavailable = answer.why;
    found.keyring_locked = answer.some_locked;
  }
  if (auto path = cookie_key_file_path(app_id)) {
    if (auto key = read_key_file(path.value())) found.keys.push_back(key.value());
  }
  return found;
}

std::vector<CookieKey> find_cookie_keys(std::string_view app_id) {
  return look_up_cookie_keys(app_id).keys;
}

bool unlock_cookie_key(std::string_view app_id) {
  if (!usable_app_id(app_id)) return false;
  return unlock_in_secret_service(app_id);
}

fw::Result<CookieKey> obtain_cookie_key(std::string_view app_id) {
  if (!crypto_ready()) return fw::fail("cookie key", "libsodium could not start");
  if (!usable_app_id(app_id)) return fw::fail("cookie key", "no application identifier");
  std::lock_guard lock(key_creation_mutex());

  SecretServiceAnswer answer = look_up_in_secret_service(app_id);
  if (!answer.keys.empty()) return answer.keys.front();
  // The item is there but locked: a new key would replace it, and whatever
  // it sealed would be lost for good.
  if (answer.state == KeyringState::locked) return fw::fail("cookie key", answer.why);
  if (answer.state == KeyringState::no_key) {
    CookieKey key;
    randombytes_buf(key.bytes.data(), key.bytes.size());
    if (store_in_secret_service(app_id, key)) return key;
  }

  auto path = cookie_key_file_path(app_id);
  if (!path) return fw::fail("cookie key", path.error());
  // Made or found, the key's folder is the user's alone, as the data folder is.
  if (auto folder = ensure_private_folder(path.value().parent_path()); !folder)
    return fw::fail("cookie key", "key folder: " + folder.error());
  auto existing = read_key_file(path.value());
  if (existing) return existing;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(path.value(), ec)) &&
      !is_unfinished_key_file(path.value()))
    return fw::fail("cookie key", existing.error());
  auto created = create_key_file(path.value());
  if (!created) return fw::fail("cookie key", created.error());
  return created;
}

}  // namespace webhost::session
