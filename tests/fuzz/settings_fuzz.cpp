// Any bytes as a settings file: parsing never crashes, and a parsed record
// writes back to a text that reads as the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "traybase/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<traybase::PersistedSettings> parsed = traybase::parse_settings(text);
  if (!parsed) return 0;

  parsed->opacity = traybase::normalize_opacity(parsed->opacity);
  const fw::Result<std::string> written = traybase::serialize_settings(*parsed);
  if (!written.ok()) std::abort();  // parsed text is valid UTF-8, so it writes back
  const std::optional<traybase::PersistedSettings> reread = traybase::parse_settings(written.value());
  if (!reread) std::abort();
  const fw::Result<std::string> rewritten = traybase::serialize_settings(*reread);
  if (!rewritten.ok() || rewritten.value() != written.value()) std::abort();
  (void)traybase::settings_to_json(*reread);
  return 0;
}
