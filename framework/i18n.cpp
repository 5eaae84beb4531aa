/*
 * Sets the process-wide locale and gettext domain, which the later lookups of texts and of the
 * catalogue's language rely on; filling in named parts is plain string work.
 */
#include "framework/i18n.h"

#include <algorithm>
#include <clocale>
#include <system_error>

namespace fw {

void start_translations(const char* domain, const std::filesystem::path& installed) {
  std::setlocale(LC_ALL, "");
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  std::filesystem::path folder = installed;
  if (!error) {
    // Two levels up from the binary: /opt/app/bin/tool gives /opt/app/share/locale.
    const auto beside = program.parent_path().parent_path() / "share" / "locale";
    if (std::filesystem::is_directory(beside, error)) folder = beside;
  }
  bindtextdomain(domain, folder.c_str());
  bind_textdomain_codeset(domain, "UTF-8");
  textdomain(domain);
}

std::string translated(std::string_view text) {
  // gettext needs a null-terminated string, which a string_view does not promise.
  const std::string msgid(text);
  return gettext(msgid.c_str());
}

std::string text_language() {
  // The catalogue's header is the translation of the empty text.
  const std::string header = gettext("");
  constexpr std::string_view key = "Language: ";
  for (std::size_t line = 0; line < header.size();) {
    // On a last line without a newline, npos is clamped to the size, so end + 1 ends the loop.
    const std::size_t end = std::min(header.find('\n', line), header.size());
    const std::string_view entry = std::string_view(header).substr(line, end - line);
    if (entry.substr(0, key.size()) == key && entry.size() > key.size())
      return std::string(entry.substr(key.size()));
    line = end + 1;
  }
  return "en";
}

std::string fill(std::string text, std::string_view name, std::string_view value) {
  const std::string marker = "{" + std::string(name) + "}";
  // The search resumes after the inserted value, so a marker inside that value is not expanded
  // again.
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
    text.replace(at, marker.size(), value);
  return text;
}

}  // namespace fw
