#include "webhost/session/cookie_key.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include <libsecret/secret.h>
#include <sodium.h>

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

struct SecretServiceAnswer {
  bool answered = false;
  std::optional<CookieKey> key;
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

SecretServiceAnswer look_up_in_secret_service(std::string_view app_id) {
  std::string id(app_id);
  GError* error = nullptr;
  gchar* text =
      secret_password_lookup_sync(key_schema(), nullptr, &error, "application", id.c_str(), nullptr);
  if (error) {
    g_error_free(error);
    return {};
  }
  SecretServiceAnswer answer{true, std::nullopt};
  if (text) {
    answer.key = key_from_text(text);
    secret_password_free(text);
  }
  return answer;
}

bool store_in_secret_service(std::string_view app_id, const CookieKey& key) {
  std::string id(app_id);
  std::string text(sodium_base64_ENCODED_LEN(key.bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), key.bytes.data(), key.bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  std::string label = "Cookie file key for " + id;
  GError* error = nullptr;
  gboolean stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                               text.c_str(), nullptr, &error, "application",
                                               id.c_str(), nullptr);
  sodium_memzero(text.data(), text.size());
  if (error) g_error_free(error);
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

fw::Result<CookieKey> create_key_file(const std::filesystem::path& path) {
  if (auto made = make_private_folders(path.parent_path()); !made)
    return fw::fail("key folder", made.error());
  CookieKey stored;
  randombytes_buf(stored.bytes.data(), stored.bytes.size());
  FileDescriptor file{
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (file.fd < 0) {
    if (errno == EEXIST) return read_key_file(path);
    return fw::errno_error("key file", errno);
  }
  std::size_t done = 0;
  while (done < stored.bytes.size()) {
    ssize_t n = ::write(file.fd, stored.bytes.data() + done, stored.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n < 0 ? errno : EIO;
      ::unlink(path.c_str());
      return fw::errno_error("key file", error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(file.fd) != 0) {
    int error = errno;
    ::unlink(path.c_str());
    return fw::errno_error("key file", error);
  }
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

std::vector<CookieKey> find_cookie_keys(std::string_view app_id) {
  std::vector<CookieKey> keys;
  if (!crypto_ready() || !usable_app_id(app_id)) return keys;
  if (SecretServiceAnswer answer = look_up_in_secret_service(app_id); answer.key)
    keys.push_back(*answer.key);
  if (auto path = cookie_key_file_path(app_id)) {
    if (auto key = read_key_file(path.value())) keys.push_back(key.value());
  }
  return keys;
}

fw::Result<CookieKey> obtain_cookie_key(std::string_view app_id) {
  if (!crypto_ready()) return fw::fail("cookie key", "libsodium could not start");
  if (!usable_app_id(app_id)) return fw::fail("cookie key", "no application identifier");
  std::lock_guard lock(key_creation_mutex());

  SecretServiceAnswer answer = look_up_in_secret_service(app_id);
  if (answer.key) return *answer.key;
  if (answer.answered) {
    CookieKey key;
    randombytes_buf(key.bytes.data(), key.bytes.size());
    if (store_in_secret_service(app_id, key)) return key;
  }

  auto path = cookie_key_file_path(app_id);
  if (!path) return fw::fail("cookie key", path.error());
  auto existing = read_key_file(path.value());
  if (existing) return existing;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(path.value(), ec)))
    return fw::fail("cookie key", existing.error());
  auto created = create_key_file(path.value());
  if (!created) return fw::fail("cookie key", created.error());
  return created;
}

}  // namespace webhost::session
