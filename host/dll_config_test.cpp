/*
 * Checks the readers of SANE's dll configuration against SANE's rules, building each case's files
 * in fresh temporary folders. The tests cover how SANE_CONFIG_DIR splits into folders, putting a
 * folder of qev's own first, the order of backends across dll.d and dll.conf in two folders, the
 * folder made for one backend, and which identifiers or alias names a scanner can have.
 */
#include "host/dll_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "testing/temp_dir.h"

namespace qev {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST(DllConfig, FoldersAreSanesOwn) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    Strings folders;
  } cases[] = {
      {"not set", std::nullopt, {".", "/etc/sane.d"}},
      {"one folder", "/a", {"/a"}},
      {"two folders", "/a:/b", {"/a", "/b"}},
      {"a trailing colon adds the system folders", "/a:", {"/a", ".", "/etc/sane.d"}},
      {"empty", "", {}},
  };
  // SCOPED_TRACE names the failing case in gtest's output.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(configFolders(c.value), c.folders);
  }
}

TEST(DllConfig, AFolderOfOurOwnComesFirstAndTheRestStays) {
  // Unset, a plain list, and a trailing ':': for the unset case configBefore gives "/mine:", which
  // still brings in the system folders after it.
  for (const auto& value : {std::optional<std::string>(), std::optional<std::string>("/a:/b"),
                            std::optional<std::string>("/a:")}) {
    SCOPED_TRACE(value.value_or("not set"));
    Strings wanted = configFolders(value);
    wanted.insert(wanted.begin(), "/mine");
    EXPECT_EQ(configFolders(configBefore("/mine", value)), wanted);
  }
}

// The order is the one libsane 1.2's dll asks its backends for devices in (seen with
// SANE_DEBUG_DLL=4 scanimage -L): the reverse of the lines, dll.d's before dll.conf's, a
// backend named twice where it was named last.
TEST(DllConfig, BackendsComeInSanesOrder) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // path in the first folder or "2/…" in the second
    Strings backends;
  } cases[] = {
      {"one per line, in reverse", {{"dll.conf", "net\ntest\n"}}, {"test", "net"}},
      {"comments, blanks, quotes and words after the name",
       {{"dll.conf", "# all\n\n  net # the network\n\t\"test\" extra\nfault#x\n#pnm\n"}},
       {"fault", "test", "net"}},
      {"named twice: where it was named last",
       {{"dll.conf", "pnm\ntest\nnet\ntest\n"}},
       {"test", "net", "pnm"}},
      {"dll.d before dll.conf",
       {{"dll.d/x", "epson2\n"}, {"dll.conf", "test\n"}},
       {"test", "epson2"}},
      {"dll.d without its hidden and backup files",
       {{"dll.d/.hidden", "pnm\n"},
        {"dll.d/x~", "genesys\n"},
        {"dll.d/y#", "plustek\n"},
        {"dll.d/z", "hp5590\n"}},
       {"hp5590"}},
      {"only the first dll.conf found",
       {{"2/dll.conf", "net\n"}, {"dll.conf", "test\n"}},
       {"test"}},
      {"a later folder's dll.conf where the first has none", {{"2/dll.conf", "net\n"}}, {"net"}},
      {"only the first dll.d found",
       {{"dll.d/a", "test\n"}, {"2/dll.d/b", "net\n"}, {"2/dll.conf", "pnm\n"}},
       {"pnm", "test"}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qevtest::TempDir one, two;
    for (const auto& [path, text] : c.files) {
      // A "2/" prefix puts the file in the second folder; any other path goes in the first.
      bool second = path.rfind("2/", 0) == 0;
      fs::path file = second ? fs::path(two.path()) / path.substr(2) : fs::path(one.path()) / path;
      // Creates dll.d where a case's path lies inside it.
      fs::create_directories(file.parent_path());
      std::ofstream(file) << text;
    }
    // `one` is always searched first, so the case names' "first" folder is `one`.
    EXPECT_EQ(dllBackends({one.path(), two.path()}), c.backends);
  }
}

// The folder a listing puts first has SANE's dll load its one backend, whatever the user's
// folders name, and goes away without a trace.
TEST(DllConfig, AFolderForOneBackendHidesEveryOther) {
  qevtest::TempDir user;
  // The user's dll.d and dll.conf name other backends, which must not appear.
  fs::create_directory(fs::path(user.path()) / "dll.d");
  std::ofstream(fs::path(user.path()) / "dll.d" / "hplip") << "hpaio\n";
  std::ofstream(fs::path(user.path()) / "dll.conf") << "net\ntest\n";
  std::string folder;
  {
    OneBackend one("test");
    folder = one.folder();
    ASSERT_FALSE(folder.empty());
    for (const auto& value :
         {std::optional<std::string>(user.path()), std::optional<std::string>(user.path() + ":")}) {
      SCOPED_TRACE(*value);
      EXPECT_EQ(dllBackends(configFolders(configBefore(folder, value))), Strings{"test"});
    }
    // Removed explicitly here; the destructor at the block's end removes it again.
    one.remove();
    EXPECT_FALSE(fs::exists(folder));
  }
  // The destructor's second removal leaves nothing behind and fails quietly.
  EXPECT_FALSE(fs::exists(folder));
}

// A scanner can appear only through a backend that is configured, or under an alias name
// of the first dll.aliases.
TEST(DllConfig, OnlyAConfiguredBackendOrAnAliasCanListAScanner) {
  qevtest::TempDir first, second;
  // A commented line, a plain alias, a quoted name after leading spaces, another keyword, and a
  // word that only begins with "alias".
  std::ofstream(fs::path(first.path()) / "dll.aliases") << "# alias Commented test:0\n"
                                                        << "alias Office net:host:test:0\n"
                                                        << "  alias \"Front desk\" test:1\n"
                                                        << "hide test:2\n"
                                                        << "aliasing Nothing test:0\n";
  std::ofstream(fs::path(second.path()) / "dll.aliases") << "alias Later test:0\n";
  const Strings aliases = dllAliases({first.path(), second.path()});
  EXPECT_EQ(aliases, (Strings{"Office", "Front desk"}));
  // With the second folder first, only its dll.aliases is read.
  EXPECT_EQ(dllAliases({second.path(), first.path()}), Strings{"Later"});

  const Strings backends{"net", "test"};
  struct Case {
    const char* wanted;
    // "test:" passes on its prefix alone; "TEST:0" fails because names are compared exactly;
    // "test" lacks a ':'; ":test:0" has an empty backend name.
    bool can;
  } cases[] = {
      {"test:0", true},     {"net:127.0.0.1:test:0", true},
      {"test:", true},      {"nosuch:0", false},
      {"tes:0", false},     {"TEST:0", false},
      {"test", false},      {":test:0", false},
      {"Office", true},     {"Front desk", true},
      {"Commented", false}, {"Nothing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    EXPECT_EQ(canAppear(c.wanted, backends, aliases), c.can);
  }
}

}  // namespace
}  // namespace qev
