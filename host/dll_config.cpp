/*
 * Works out, from SANE's configuration files alone, which folders SANE searches, which backends
 * its dll loads and in what order, and which alias names devices may carry. `configFolders` turns
 * SANE_CONFIG_DIR into folders; `dllBackends` and `dllAliases` read those folders; `canAppear`
 * checks an identifier against both results. `configBefore` and `OneBackend` work as a pair: the
 * folder `OneBackend` makes is put ahead of the user's, so its dll.conf and empty dll.d are the
 * ones found first.
 */
#include "host/dll_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>

namespace qev {

namespace {

namespace fs = std::filesystem;

// Used when SANE_CONFIG_DIR is unset, and appended after the listed folders when its value ends in
// ':'.
constexpr const char* systemFolders[] = {".", "/etc/sane.d"};

// The backend a line of dll.conf names, if any: its first word, or the text between quotes,
// cut at a '#'.
std::optional<std::string> named(const std::string& line) {
  // A line of only whitespace names nothing.
  auto at = line.find_first_not_of(" \t\r\n\f\v");
  if (at == std::string::npos) return std::nullopt;
  std::string word;
  if (line[at] == '"') {
    auto close = line.find('"', at + 1);
    // An unclosed quote takes the rest of the line.
    word = line.substr(at + 1, close == std::string::npos ? close : close - at - 1);
  } else {
    // With no whitespace after the word, find_first_of gives npos and substr stops at the line's
    // end; "net # the network" gives "net".
    word = line.substr(at, line.find_first_of(" \t\r\n\f\v", at) - at);
  }
  if (word.empty() || word[0] == '#') return std::nullopt;
  // A '#' inside the word cuts it, so "fault#x" names "fault".
  word = word.substr(0, word.find('#'));
  if (word.empty()) return std::nullopt;
  return word;
}

// Adds the backends that the file `relative` names, read from the first folder that has it.
void readList(const std::vector<std::string>& folders, const std::string& relative,
              std::vector<std::string>& added) {
  for (const auto& folder : folders) {
    std::ifstream in(folder + "/" + relative);
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      if (auto backend = named(line)) added.push_back(*backend);
    }
    // Only the first folder whose file opens is read, even if that file names nothing.
    return;
  }
}

// The files of the first folder's dll.d that SANE reads, in the order the folder lists them.
std::vector<std::string> dllDotD(const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    std::error_code error;
    // The error_code form makes a missing dll.d a skip rather than an exception.
    fs::directory_iterator dir(folder + "/dll.d", error);
    if (error) continue;
    std::vector<std::string> files;
    for (const auto& entry : dir) {
      std::string name = entry.path().filename();
      if (name.empty() || name[0] == '.' || name.back() == '~' || name.back() == '#') continue;
      if (!entry.is_regular_file(error)) continue;
      files.push_back("dll.d/" + name);
    }
    // The first folder that has a dll.d ends the search even when it is empty, which is how
    // OneBackend's empty dll.d hides the user's.
    return files;
  }
  return {};
}

}  // namespace

std::vector<std::string> configFolders(const std::optional<std::string>& value) {
  std::vector<std::string> folders;
  if (!value) return {std::begin(systemFolders), std::end(systemFolders)};
  std::string rest = *value;
  // "/a:" becomes "/a" plus the system folders.
  bool system = !rest.empty() && rest.back() == ':';
  if (system) rest.pop_back();
  std::size_t at = 0;
  // After the last piece `at` passes the end and the loop stops; "" gives no folders at all.
  while (!rest.empty() && at <= rest.size()) {
    auto colon = rest.find(':', at);
    if (colon == std::string::npos) colon = rest.size();
    // Empty pieces, as in "/a::/b", are skipped.
    if (colon > at) folders.push_back(rest.substr(at, colon - at));
    at = colon + 1;
  }
  if (system) folders.insert(folders.end(), std::begin(systemFolders), std::end(systemFolders));
  return folders;
}

std::vector<std::string> dllBackends(const std::vector<std::string>& folders) {
  std::vector<std::string> added;
  // dll.d's files come first, so after the reversal below dll.conf's backends lead.
  for (const auto& file : dllDotD(folders)) readList(folders, file, added);
  readList(folders, "dll.conf", added);
  // dll puts each backend in front of those before it, and one named again in front anew.
  std::vector<std::string> order;
  std::set<std::string> seen;
  // Walking backwards keeps each backend's last mention: pnm, test, net, test gives test, net,
  // pnm.
  for (auto it = added.rbegin(); it != added.rend(); ++it) {
    if (seen.insert(*it).second) order.push_back(*it);
  }
  return order;
}

std::vector<std::string> dllAliases(const std::vector<std::string>& folders) {
  constexpr const char* space = " \t\r\n\f\v";
  std::vector<std::string> names;
  for (const auto& folder : folders) {
    std::ifstream in(folder + "/dll.aliases");
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      auto at = line.find_first_not_of(space);
      if (at == std::string::npos || line[at] == '#') continue;
      // "alias" must be followed by whitespace, so "aliasing" and a bare "alias" are skipped.
      if (line.compare(at, 5, "alias") != 0 || at + 5 >= line.size() ||
          std::string_view(space).find(line[at + 5]) == std::string_view::npos) {
        continue;
      }
      at = line.find_first_not_of(space, at + 5);
      if (at == std::string::npos) continue;
      std::string name;
      if (line[at] == '"') {
        auto close = line.find('"', at + 1);
        // Unlike `named`, an unclosed quote drops the line.
        if (close == std::string::npos) continue;
        name = line.substr(at + 1, close - at - 1);
      } else {
        name = line.substr(at, line.find_first_of(space, at) - at);
      }
      if (!name.empty()) names.push_back(name);
    }
    break;
  }
  return names;
}

bool canAppear(const std::string& wanted, const std::vector<std::string>& backends,
               const std::vector<std::string>& aliases) {
  if (std::find(aliases.begin(), aliases.end(), wanted) != aliases.end()) return true;
  auto colon = wanted.find(':');
  if (colon == std::string::npos) return false;
  // The text before the first ':' must be a configured backend exactly: ":test:0" gives an empty
  // name and fails.
  return std::find(backends.begin(), backends.end(), wanted.substr(0, colon)) != backends.end();
}

std::string configBefore(const std::string& first, const std::optional<std::string>& value) {
  // Without the variable SANE searches the system folders, which a trailing ':' adds.
  if (!value) return first + ":";
  // An empty value means no folders, so only `first` is searched.
  if (value->empty()) return first;
  return first + ":" + *value;
}

OneBackend::OneBackend(const std::string& backend) {
  // TMPDIR where it can be used; where it cannot (a folder that has gone, a typo, one that
  // may not be written), /tmp, so that a listing never fails for it.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern;
  for (std::string folder : {std::string(tmp != nullptr ? tmp : ""), std::string("/tmp")}) {
    if (folder.empty()) continue;
    pattern = folder + "/qev-list-XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` becomes the folder made.
    if (::mkdtemp(pattern.data()) != nullptr) break;
    error = errno;
    pattern.clear();
  }
  if (pattern.empty()) return;
  error = 0;
  // Cleared so that a write failure that sets no errno is reported as EIO.
  errno = 0;
  std::ofstream conf(pattern + "/dll.conf");
  conf << '"' << backend << "\"\n";
  conf.close();
  if (!conf.good()) error = errno != 0 ? errno : EIO;
  // The empty dll.d stops dllDotD at this folder.
  if (error == 0 && ::mkdir((pattern + "/dll.d").c_str(), 0700) != 0) error = errno;
  // Set before `remove` so that a half-made folder is deleted, then cleared so `folder()` reports
  // the failure.
  path = pattern;
  if (error != 0) {
    remove();
    path.clear();
  }
}

std::string noConfigFolder(int error) {
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR is named only when the constructor would have tried it before /tmp.
  std::string where = tmp != nullptr && *tmp != '\0' && std::string_view(tmp) != "/tmp"
                          ? std::string(tmp) + " or /tmp"
                          : "/tmp";
  return "no folder for SANE's configuration could be made in " + where + " (" +
         std::strerror(error) + ").";
}

void OneBackend::remove() const {
  // Only the two entries the constructor makes are removed; results are ignored, so a second call,
  // as from the destructor after an explicit one, fails quietly.
  if (path.empty()) return;
  ::unlink((path + "/dll.conf").c_str());
  ::rmdir((path + "/dll.d").c_str());
  ::rmdir(path.c_str());
}

std::optional<std::string> configValue() {
  const char* value = std::getenv("SANE_CONFIG_DIR");
  // A set but empty variable gives an empty string, for which configFolders yields no folders.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace qev
