// The fault-injecting test backend, driven by scanimage through libsane's dll loader exactly as
// the end-to-end tests of the scanner service load it: SANE_CONFIG_DIR names a folder whose
// dll.conf lists "fault", and LD_LIBRARY_PATH names the folder that holds libsane-fault.so.1.

#include <gtest/gtest.h>
#include <sane/sane.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/files.h"
#include "testing/spawn.h"
#include "testing/temp_dir.h"

namespace {

using qevtest::exited;
using qevtest::killedBy;

// scanimage with `args` against the backend configured in the folder `config`, run in the
// folder `dir` with its standard output and error in the files "stdout" and "stderr" there,
// and no core dumps.
qevtest::Launch scanimage(const std::vector<std::string>& args, const std::string& config,
                          const qevtest::TempDir& dir) {
  // The shell lowers the core-file limit to zero and then execs scanimage, which keeps that limit.
  // The fourth element becomes $0, so every entry of `args` lands in "$@" unchanged; without it
  // the first argument would be taken as $0 and lost.
  std::vector<std::string> argv = {"sh", "-c", "ulimit -c 0 && exec scanimage \"$@\"", "scanimage"};
  // The caller's arguments follow the $0 placeholder, so they reach scanimage in the order given.
  argv.insert(argv.end(), args.begin(), args.end());
  // Standard input comes from /dev/null so that scanimage can never block waiting on a terminal.
  // The output paths are relative and name files in the run's folder, where the checks read them
  // back.
  return {.args = argv,
          .env = {{"SANE_CONFIG_DIR", config}, {"LD_LIBRARY_PATH", QEV_FAULT_BACKEND_DIR}},
          .cwd = dir.path(),
          .in = {.path = "/dev/null"},
          .out = {.path = "stdout"},
          .err = {.path = "stderr"}};
}

// "P5 10 4 65535" with the number of bytes after the header, from a PNM file.
std::string pnmShape(const std::string& path) {
  // The whole file is read first and parsed as a stream: magic, an optional comment, the
  // dimensions, then the pixel bytes.
  std::istringstream in(qevtest::readFile(path));
  std::string magic, comment;
  int width = 0, height = 0, maxval = 0;
  in >> magic >> std::ws;
  // Only a single comment line directly after the magic is skipped; a comment anywhere else would
  // make the numeric reads below fail.
  if (in.peek() == '#') std::getline(in, comment);
  in >> width >> height;
  // For P4 `maxval` stays 0, which is why bitmap shapes read like "P4 75 75 0 +750".
  if (magic != "P4") in >> maxval;  // bitmaps have no maximum value
  // Consumes the one whitespace byte that ends the header, so `rest` starts at the first pixel
  // byte and its size counts pixel data only.
  in.get();
  // Example: a 10 × 4 page at 16 bits gives 10 × 4 × 2 = 80 bytes, so the shape ends in "+80".
  std::string rest(std::istreambuf_iterator<char>(in), {});
  return magic + " " + std::to_string(width) + " " + std::to_string(height) + " " +
         std::to_string(maxval) + " +" + std::to_string(rest.size());
}

using namespace std::chrono_literals;

// Splits on newlines: a final line without a newline is still returned, and a trailing newline
// adds no empty entry.
std::vector<std::string> linesOf(const std::string& path) {
  std::istringstream in(qevtest::readFile(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A folder that loads the fault backend alone, with one device `fault:d` made of `lines`,
// or with the whole fault.conf given.
class Conf {
 public:
  // dll.conf names only "fault", so libsane's dll loader loads no other backend. Each ofstream is
  // a temporary, so it is flushed and closed at the end of its statement, before any scanimage can
  // read it. Unless `whole` is set, a device section named d is prepended, with its record file in
  // this same folder.
  explicit Conf(const std::string& lines, bool whole = false) {
    std::ofstream(dir / "dll.conf") << "fault\n";
    std::ofstream(dir / "fault.conf")
        << (whole ? lines : "[device]\nname = d\nrecord = " + record() + "\n" + lines);
  }
  const std::string& path() const { return dir.path(); }
  // The record sits in the config folder rather than the run folder, so it outlives scanimage and
  // can be read after the process ends.
  std::string record() const { return dir / "record"; }

 private:
  // A member, so the folder is created before the constructor body writes into it and lasts as
  // long as the Conf.
  qevtest::TempDir dir;
};

// Waits up to 30 seconds until the last line of the file at `path` is `line`.
bool waitForLast(const std::string& path, const std::string& line) {
  // Polls every 5 ms and rereads the whole file each time, because the backend appends to it while
  // scanimage is still running.
  for (auto until = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
    auto lines = linesOf(path);
    // Only the last line counts, so if any line is written after `line` the wait fails, even
    // though `line` was written.
    if (!lines.empty() && lines.back() == line) return true;
  }
  // Reached only after the 30-second deadline passes without a match.
  return false;
}

// Whether `want` appears in `lines` in this order, other lines allowed in between.
bool inOrder(const std::vector<std::string>& want, const std::vector<std::string>& lines) {
  // `at` only moves forward, so each wanted line must match a later record line than the one
  // before it.
  auto at = lines.begin();
  for (const auto& w : want) {
    at = std::find(at, lines.end(), w);
    if (at == lines.end()) return false;
    // Stepping past the match means repeated wants need distinct lines: {"start", "start"} needs
    // two start lines. An empty `want` always passes.
    ++at;
  }
  return true;
}

// Used in failure messages, so that a mismatch shows the whole record or stream.
std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

// The pixels of a PGM file after its header, or "" when it is not one.
std::string grayPixels(const std::string& path) {
  // Unlike pnmShape, this always reads a maximum value, so it is only meaningful for P5 files.
  std::istringstream in(qevtest::readFile(path));
  std::string magic, comment;
  int width = 0, height = 0, maxval = 0;
  in >> magic >> std::ws;
  if (in.peek() == '#') std::getline(in, comment);
  in >> width >> height >> maxval;
  in.get();
  // The magic is checked after parsing; returning "" makes any comparison with a non-empty pattern
  // fail for colour or bitmap pages.
  if (magic != "P5") return "";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the backend sends for a gray page of `width` × `height` whose last `white` lines are
// padding: (x + y) & 0xff, then 0xff.
std::string pattern(int width, int height, int white) {
  // Example: width 4, height 2, white 0 gives rows 0 1 2 3 and 1 2 3 4. With height 6 and white 2,
  // rows 4 and 5 are all 0xff. The & 0xff wraps values past 255 back to 0.
  std::string bytes;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      bytes += static_cast<char>(y >= height - white ? 0xff : (x + y) & 0xff);
  return bytes;
}

// Where a case's backend finds its configuration: the one device `fault:d`, made of the given
// lines in a folder of its own (the case's arguments follow "-d fault:d", and the device
// records what scanimage asks of it), or a whole folder, whose devices the arguments name.
struct Config {
  // Implicit, so that a table gives the lines as they are.
  Config(std::string device) : device(std::move(device)) {}  // NOLINT(google-explicit-constructor)
  // Needed for string literals in the case tables: going from const char* to Config through
  // std::string would take two user-defined conversions, and an implicit conversion may use only
  // one.
  Config(const char* device) : device(device) {}             // NOLINT(google-explicit-constructor)
  // A folder config leaves `device` empty and sets `path`; check treats a non-empty `path` as "use
  // this folder as it is".
  static Config folder(std::string path) {
    Config config("");
    config.path = std::move(path);
    return config;
  }
  // Exactly one of these is used: check tests `path.empty()` to choose between them.
  std::string device, path;
};

// The devices of tests/sane/fault-basic.
const Config basic = Config::folder(QEV_SOURCE_DIR "/tests/sane/fault-basic");

// A run of scanimage, and what it must give.
struct Case {
  const char* name;
  Config config;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> pages = {};  // file, pnmShape
  std::vector<std::string> absent = {};                         // files that must not exist
  // By default a case expects a normal exit with status 0.
  qevtest::Exit ended = exited(0);
  // An empty `err` always matches, because find("") returns 0.
  std::string err = "";                  // a part of standard error
  // An empty list always passes inOrder.
  std::vector<std::string> record = {};  // lines of the record, in this order
  std::vector<std::string> out = {};     // parts of standard output
  int white = -1;  // the pages' pixels are the pattern with this many white lines; -1: unchecked
  std::chrono::milliseconds least = 0ms;  // the backend's waits add up to this at least
};

// Builds the config folder, runs scanimage once, then checks the exit status, time taken, streams,
// page shapes and pixels, absent files and record. EXPECT is used throughout, so one mismatch does
// not hide the rest.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  // The Conf lives until the end of the function, so its record can still be read after scanimage
  // exits.
  std::optional<Conf> own;
  std::string folder = c.config.path;
  std::vector<std::string> args;
  if (folder.empty()) {
    folder = own.emplace(c.config.device).path();
    // Only the device built from `lines` is named here; folder configs name their devices in the
    // case's own arguments.
    args = {"-d", "fault:d"};
  }
  args.insert(args.end(), c.args.begin(), c.args.end());
  qevtest::TempDir dir;
  // Timing starts before the spawn, so `least` is only a lower bound that includes process
  // start-up.
  auto start = std::chrono::steady_clock::now();
  qevtest::Spawned scan(scanimage(args, folder, dir));
  auto ended = scan.wait();
  std::string err = qevtest::readFile(dir / "stderr"), out = qevtest::readFile(dir / "stdout");
  // Standard error is printed on a mismatch, because scanimage reports its failures there.
  EXPECT_EQ(ended, c.ended) << err;
  EXPECT_GE(std::chrono::steady_clock::now() - start, c.least);
  EXPECT_NE(err.find(c.err), std::string::npos) << err;
  for (const auto& part : c.out)
    EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
  for (const auto& [file, shape] : c.pages) {
    EXPECT_EQ(pnmShape(dir / file), shape) << file;
    int width = 0, height = 0;
    // Shapes that do not begin with "P5" match nothing here, leaving width and height at 0; the
    // cases that set `white` produce gray pages.
    std::sscanf(shape.c_str(), "P5 %d %d", &width, &height);
    if (c.white >= 0) {
      EXPECT_EQ(grayPixels(dir / file), pattern(width, height, c.white)) << file;
    }
  }
  // A file that cannot be opened counts as absent.
  for (const auto& file : c.absent) EXPECT_FALSE(std::ifstream(dir / file).good()) << file;
  // The record is only checked for a device built here; a folder's devices keep their records
  // wherever that folder's fault.conf puts them.
  if (own) {
    auto record = linesOf(own->record());
    EXPECT_TRUE(inOrder(c.record, record)) << joined(record);
  }
}

// Each entry is matched as a part of standard output, so the order of the listing and any further
// devices do not matter. Vendor, model and type must reach scanimage's "-L" lines with every byte
// unchanged, quotes and control bytes included.
TEST(FaultBackend, ListsEveryDeviceWithItsTextsByteForByte) {
  check({.name = "the list",
         .config = basic,
         .args = {"-L"},
         .out = {
             "device `fault:flatbed' is a Fault Flatbed 1 flatbed scanner\n",
             "device `fault:feeder' is a Fault Feeder \"Duplex\" sheetfed scanner\n",
             "device `fault:busy' is a Fault Busy flatbed scanner\n",
             "device `fault:odd\"name\x01' is a \xFFVendor\t Model\xC3\x28 \"quoted\" virtual "
             "device\n",
         }});
}

TEST(FaultBackend, ScansAndFailsAsConfigured) {
  // Worked shapes: 50.8 mm by 25.4 mm at 150 dpi is 300 × 150 pixels, times 3 bytes for Color
  // gives 135000. Lineart at 75 dpi over 25.4 mm gives 75 lines of ceil(75 / 8) = 10 bytes, which
  // is 750. 16-bit gray at 10 × 4 gives 80 bytes.
  const Case cases[] = {
      {.name = "flatbed area and resolution",
       .config = basic,
       .args = {"-d", "fault:flatbed", "--mode", "Color", "--resolution", "150", "-x", "50.8", "-y",
                "25.4", "-o", "page.pnm"},
       .pages = {{"page.pnm", "P6 300 150 255 +135000"}}},
      {.name = "lineart by mode",
       .config = basic,
       .args = {"-d", "fault:flatbed", "--mode", "Lineart", "--resolution", "75", "-x", "25.4",
                "-y", "25.4", "-o", "page.pnm"},
       .pages = {{"page.pnm", "P4 75 75 0 +750"}}},
      {.name = "16-bit gray",
       .config = basic,
       .args = {"-d", "fault:gray16", "-o", "page.pnm"},
       .pages = {{"page.pnm", "P5 10 4 65535 +80"}}},
      {.name = "height unknown until the end",
       .config = basic,
       .args = {"-d", "fault:unknown-lines", "-o", "page.pnm"},
       .pages = {{"page.pnm", "P6 10 4 255 +120"}}},
      {.name = "more bytes than announced",
       .config = basic,
       .args = {"-d", "fault:overflow", "-o", "page.pnm"},
       .pages = {{"page.pnm", "P5 10 4 255 +45"}},
       .err = "WARNING: read more data than announced by backend (45/40)"},
      {.name = "fewer bytes than announced",
       .config = basic,
       .args = {"-d", "fault:underflow", "-o", "page.pnm"},
       .pages = {{"page.pnm", "P5 10 4 255 +35"}}},
      {.name = "padded lines",
       .config = basic,
       .args = {"-d", "fault:padded", "-o", "page.pnm"},
       .pages = {{"page.pnm", "P5 10 4 255 +64"}}},
      {.name = "empty page",
       .config = basic,
       .args = {"-d", "fault:empty", "-o", "page.pnm"},
       .pages = {{"page.pnm", "P5 0 0 255 +0"}}},
      {.name = "an option that reloads the others",
       .config = basic,
       .args = {"-d", "fault:reload", "--mode", "Gray", "--source", "ADF", "-o", "page.pnm"},
       .pages = {{"page.pnm", "P5 20 10 255 +200"}}},
      {.name = "feeder jams on page 3",
       .config = basic,
       .args = {"-d", "fault:feeder", "--source", "ADF Duplex", "--duplex=yes", "--resolution",
                "600", "--batch=p%d.pnm"},
       .pages = {{"p1.pnm", "P6 40 30 255 +3600"}, {"p2.pnm", "P6 40 30 255 +3600"}},
       .absent = {"p3.pnm"},
       .ended = exited(SANE_STATUS_JAMMED),
       .err = "sane_start: Document feeder jammed"},
      {.name = "feeder removed during page 2",
       .config = basic,
       .args = {"-d", "fault:unplugged", "--batch=p%d.pnm"},
       .pages = {{"p1.pnm", "P5 40 30 255 +1200"}},
       .ended = exited(SANE_STATUS_IO_ERROR),
       .err = "sane_read: Error during device I/O"},
      {.name = "busy at open",
       .config = basic,
       .args = {"-d", "fault:busy", "-o", "page.pnm"},
       .absent = {"page.pnm"},
       .ended = exited(1),
       .err = "open of device fault:busy failed: Device busy"},
  };
  // Each case runs its own scanimage in its own folder, one after another.
  for (const auto& c : cases) check(c);
}

// With one pixel per millimetre, a 215.9 × 279.4 Letter page comes out as 216 × 279 = 60264 bytes,
// and 216 × 297 = 64152.
TEST(FaultBackend, BehavesAsRealBackendsDo) {
  // Resolution 25.4 dpi: a page has as many pixels as the area has millimetres.
  const std::string fujitsu =
      "type = scanner\nsource = Flatbed, ADF Front, ADF Duplex\nmode = Gray, Color\n"
      "resolution = fixed list 25.4\narea = 215.9 297\n";
  // The feeder's area here is smaller than the flatbed's, so switching source decides what happens
  // to an area that no longer fits: keep it, reset it or maximise it.
  const std::string moving =
      "source = Flatbed, ADF\nresolution = fixed list 25.4\narea = 215.9 297\n"
      "feeder-area = 100 200\n";
  // Two pages, then the feeder's end; the feeder-end cases append the way that end is reported.
  const std::string sheetfed = "type = sheetfed scanner\nsize = 4 2\npages = 2\n";
  // In the record, "name=value (stored)" shows a requested value followed by the value the backend
  // kept when the two differ, as in "br-y=297 (279.4)" and "speed=3 (2)". Two duplex sheets give
  // four pages; a fifth sane_start answers NO_DOCS and still leaves a normal exit.
  const Case cases[] = {
      {.name = "a duplex source gives front and back of every sheet",
       .config = fujitsu + "size = 4 2\nsheets = 2\n",
       .args = {"--source", "ADF Duplex", "--batch=p%d.pnm"},
       .pages = {{"p1.pnm", "P5 4 2 255 +8"},
                 {"p2.pnm", "P5 4 2 255 +8"},
                 {"p3.pnm", "P5 4 2 255 +8"},
                 {"p4.pnm", "P5 4 2 255 +8"}},
       .absent = {"p5.pnm"},
       .err = "sane_start: Document feeder out of documents",
       .record = {"start", "start", "start", "start", "start", "cancel", "close"}},
      {.name = "a simplex source gives one page per sheet",
       .config = fujitsu + "size = 4 2\nsheets = 2\n",
       .args = {"--source", "ADF Front", "--batch=p%d.pnm"},
       .pages = {{"p1.pnm", "P5 4 2 255 +8"}, {"p2.pnm", "P5 4 2 255 +8"}},
       .absent = {"p3.pnm"}},
      {.name = "adf-mode Duplex makes the feeder duplex",
       .config = "source = Flatbed, Automatic Document Feeder\n"
                 "option = adf-mode string Simplex, Duplex\nsize = 4 2\nsheets = 2\n",
       .args = {"--source", "Automatic Document Feeder", "--adf-mode", "Duplex", "--batch=p%d.pnm"},
       .pages = {{"p4.pnm", "P5 4 2 255 +8"}},
       .absent = {"p5.pnm"},
       .record = {"adf-mode=Duplex"}},
      {.name = "the duplex switch makes the feeder duplex",
       .config = "source = Flatbed, ADF\nduplex = yes\nsize = 4 2\nsheets = 2\n",
       .args = {"--source", "ADF", "--duplex=yes", "--batch=p%d.pnm"},
       .pages = {{"p4.pnm", "P5 4 2 255 +8"}},
       .absent = {"p5.pnm"},
       .record = {"duplex=1"}},
      {.name = "pages count pages, duplex or not",
       .config = fujitsu + "size = 4 2\npages = 3\n",
       .args = {"--source", "ADF Duplex", "--batch=p%d.pnm"},
       .pages = {{"p3.pnm", "P5 4 2 255 +8"}},
       .absent = {"p4.pnm"}},
      {.name = "a Letter page bounds the feeder's area",
       .config = fujitsu + "page-size = yes\n",
       .args = {"--source", "ADF Front", "-y", "297", "-o", "page.pnm"},
       .pages = {{"page.pnm", "P5 216 279 255 +60264"}},
       .record = {"source=ADF Front", "br-x=215.9", "br-y=297 (279.4)", "start"}},
      {.name = "a page size set before the area lets it grow",
       .config = fujitsu + "page-size = yes\n",
       .args = {"--source", "ADF Front", "--page-height", "297", "-y", "297", "-o", "page.pnm"},
       .pages = {{"page.pnm", "P5 216 297 255 +64152"}},
       .record = {"page-height=297", "br-y=297", "start"}},
      {.name = "the page size is inactive on the flatbed",
       .config = fujitsu + "page-size = yes\n",
       .args = {"--source", "Flatbed", "--page-width", "100", "-o", "page.pnm"},
       .absent = {"page.pnm"},
       .ended = exited(1),
       .err = "attempted to set inactive option page-width"},
      {.name = "the flatbed's area stays beyond the feeder's range",
       .config = moving + "source-change = keep\n",
       .args = {"--source", "ADF", "-o", "page.pnm"},
       .pages = {{"page.pnm", "P5 100 200 255 +20000"}},
       .record = {"source=ADF", "br-x=215.9 (100)", "br-y=297 (200)"}},
      {.name = "the area resets to the feeder's whole range",
       .config = moving + "source-change = reset\n",
       .args = {"--source", "ADF", "-o", "page.pnm"},
       .record = {"source=ADF", "br-x=100", "br-y=200"}},
      {.name = "the area resets to the default area",
       .config = moving + "source-change = reset\ndefault-area = 50 60\n",
       .args = {"--source", "ADF", "-o", "page.pnm"},
       .pages = {{"page.pnm", "P5 50 60 255 +3000"}},
       .record = {"source=ADF", "br-x=50", "br-y=60"}},
      {.name = "the area is maximised whatever the default area",
       .config = moving + "source-change = maximise\ndefault-area = 50 60\n",
       .args = {"--source", "ADF", "-o", "page.pnm"},
       .record = {"source=ADF", "br-x=100", "br-y=200"}},
      {.name = "setting the mode after the depth resets the depth",
       .config = "mode = Gray, Color, Lineart\ndepth-option = 8, 16\nresets = mode:depth\n"
                 "size = 4 2\n",
       .args = {"--depth", "16", "--mode", "Color", "-o", "page.pnm"},
       .pages = {{"page.pnm", "P6 4 2 255 +24"}},
       .record = {"depth=16", "mode=Color", "start"}},
      {.name = "the depth set after the mode stays",
       .config = "mode = Gray, Color, Lineart\ndepth-option = 8, 16\nresets = mode:depth\n"
                 "size = 4 2\n",
       .args = {"--mode", "Color", "--depth", "16", "-o", "page.pnm"},
       .pages = {{"page.pnm", "P6 4 2 65535 +48"}}},
      {.name = "the depth is inactive in Lineart",
       .config = "mode = Gray, Color, Lineart\ndepth-option = 8, 16\nsize = 4 2\n",
       .args = {"--mode", "Lineart", "--depth", "16", "-o", "page.pnm"},
       .ended = exited(1),
       .err = "attempted to set inactive option depth"},
      {.name = "more options, listed and set",
       .config = "option = adf-mode string Simplex, Duplex\noption = long-paper bool no\n"
                 "option = gamma fixed range 0.5 3 0\noption = speed int list 1 2 4\n",
       .args = {"--adf-mode", "duplex", "--long-paper=yes", "--gamma", "2.25", "--speed", "3",
                "-A"},
       .record = {"adf-mode=duplex (Duplex)", "long-paper=1", "gamma=2.25", "speed=3 (2)"},
       .out = {"--adf-mode Simplex|Duplex [Duplex]", "--long-paper[=(yes|no)] [yes]",
               "--gamma 0.5..3 [2.25]", "--speed 1|2|4 [2]"}},
      {.name = "the feeder's end: NO_DOCS from sane_start",
       .config = sheetfed + "feeder-end = start-nodocs\n",
       .args = {"--batch=p%d.pnm"},
       .pages = {{"p1.pnm", "P5 4 2 255 +8"}, {"p2.pnm", "P5 4 2 255 +8"}},
       .absent = {"p3.pnm"},
       .err = "sane_start: Document feeder out of documents"},
      {.name = "the feeder's end: NO_DOCS from the first sane_read",
       .config = sheetfed + "feeder-end = read-nodocs\n",
       .args = {"--batch=p%d.pnm"},
       .pages = {{"p1.pnm", "P5 4 2 255 +8"}, {"p2.pnm", "P5 4 2 255 +8"}},
       .absent = {"p3.pnm"},
       .err = "sane_read: Document feeder out of documents",
       .record = {"start", "start", "start", "cancel"}},
      {.name = "the feeder's end: CANCELLED from sane_start",
       .config = sheetfed + "feeder-end = start-cancelled\n",
       .args = {"--batch=p%d.pnm"},
       .pages = {{"p2.pnm", "P5 4 2 255 +8"}},
       .absent = {"p3.pnm"},
       .ended = exited(2),  // scanimage exits with the status: SANE_STATUS_CANCELLED
       .err = std::string("sane_start: ") + sane_strstatus(SANE_STATUS_CANCELLED)},
      {.name = "the feeder's end: IO_ERROR from sane_start after a wait",
       .config = sheetfed + "feeder-end = io-error-after 200\n",
       .args = {"--batch=p%d.pnm"},
       .pages = {{"p2.pnm", "P5 4 2 255 +8"}},
       .absent = {"p3.pnm"},
       .ended = exited(9),  // SANE_STATUS_IO_ERROR
       .err = "sane_start: Error during device I/O",
       .least = 200ms},
      {.name = "the feeder's end: NO_DOCS from sane_start after a wait",
       .config = sheetfed + "feeder-end = nodocs-after 200\n",
       .args = {"--batch=p%d.pnm"},
       .pages = {{"p2.pnm", "P5 4 2 255 +8"}},
       .absent = {"p3.pnm"},
       .err = "sane_start: Document feeder out of documents",
       .least = 200ms},
      {.name = "reads that return nothing at the start of every page",
       .config = sheetfed + "size = 40 30\nchunk = 100\nempty-reads = 5\n",
       .args = {"--batch=p%d.pnm"},
       .pages = {{"p1.pnm", "P5 40 30 255 +1200"}, {"p2.pnm", "P5 40 30 255 +1200"}},
       .white = 0},
      {.name = "a slow spell at the start of every page",
       .config = sheetfed + "size = 40 30\nempty-reads-ms = 100\n",
       .args = {"--batch=p%d.pnm"},
       .pages = {{"p1.pnm", "P5 40 30 255 +1200"}, {"p2.pnm", "P5 40 30 255 +1200"}},
       .white = 0,
       .least = 200ms},
      {.name = "a warm-up in every sane_start",
       .config = sheetfed + "start-delay = 100\n",
       .args = {"--batch=p%d.pnm"},
       .pages = {{"p1.pnm", "P5 4 2 255 +8"}, {"p2.pnm", "P5 4 2 255 +8"}},
       .white = 0,
       .least = 300ms},
      {.name = "the real size known only after sane_start",
       .config = "size = 10 4\nparams-after-start = 20 6\n",
       .args = {"-o", "page.pnm"},
       .pages = {{"page.pnm", "P5 20 6 255 +120"}},
       .white = 0},
      {.name = "feeder pages of unknown height end by EOF",
       .config = sheetfed + "size = 10 4\nunknown-lines = yes\nchunk = 7\n",
       .args = {"--batch=p%d.pnm"},
       .pages = {{"p1.pnm", "P5 10 4 255 +40"}, {"p2.pnm", "P5 10 4 255 +40"}},
       .absent = {"p3.pnm"},
       .white = 0},
      {.name = "white lines pad the page to its announced size",
       .config = "size = 10 6\npad-lines = 2\n",
       .args = {"-o", "page.pnm"},
       .pages = {{"page.pnm", "P5 10 6 255 +60"}},
       .white = 2},
  };
  // Same runner as the basic table; these configs are device lines, so each case gets its own
  // folder and record.
  for (const auto& c : cases) check(c);
}

// The record must match whole, so every call scanimage makes, and its order, is pinned down.
TEST(FaultBackend, RecordsWhatTheFrontendAskedForInCallOrder) {
  Conf conf(
      "source = Flatbed, ADF\nmode = Gray, Color\nresolution = int range 50 600 0\n"
      "area = 100 100\noption = gamma fixed range 0.5 3 0\n");
  qevtest::TempDir dir;
  qevtest::Spawned scan(
      scanimage({"-d", "fault:d", "--source", "adf", "--mode", "Color", "--resolution", "700",
                 "--gamma", "1.5", "-x", "50", "-y", "150", "--batch=p%d.pnm"},
                conf.path(), dir));
  EXPECT_EQ(scan.wait(), exited(0));
  // "adf" is stored as "ADF", 700 is clamped to the range's 600, and 150 to the area's 100, while
  // in-range values show no stored value. The two start lines come from the batch asking for a
  // second page after the first.
  EXPECT_EQ(qevtest::readFile(conf.record()),
            "open\n"
            "source=adf (ADF)\n"
            "mode=Color\n"
            "resolution=700 (600)\n"
            "gamma=1.5\n"
            "br-x=50\n"
            "br-y=150 (100)\n"
            "start\n"
            "start\n"
            "cancel\n"
            "close\n");
}

TEST(FaultBackend, PrintedTextReachesBothStreamsAndAnyTypeIsListed) {
  // Passed whole, so both devices and their names come from this text; the print value uses
  // escapes that the backend turns into the text held in `noise`.
  Conf conf(
      "[device]\nname = p\ntype = multi-function peripheral\nprint = \"noise \\\"here\\\"\\x21\"\n"
      "size = 4 2\n[device]\nname = q\ntype = \"\"\n",
      true);
  const std::string noise = "noise \"here\"!\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Compared whole, so any stray output, for example from another backend, would fail the case.
    std::string out;  // all of standard output
    int noises;       // lines of noise on standard error
  } cases[] = {
      {"listing: sane_init, then sane_get_devices",
       {"-L"},
       noise + noise + "device `fault:p' is a Fault Injector multi-function peripheral\n" +
           "device `fault:q' is a Fault Injector \n",
       2},
      {"scanning: sane_init, sane_open, sane_start",
       {"-d", "fault:p", "-o", "page.pnm"},
       noise + noise + noise,
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qevtest::TempDir dir;
    qevtest::Spawned scan(scanimage(c.args, conf.path(), dir));
    // The printed noise must not change scanimage's exit status.
    EXPECT_EQ(scan.wait(), exited(0));
    EXPECT_EQ(qevtest::readFile(dir / "stdout"), c.out);
    auto err = linesOf(dir / "stderr");
    // The newline is stripped because linesOf drops it; `c.noises` is the number of backend calls
    // that print, per the case names.
    EXPECT_EQ(std::count(err.begin(), err.end(), noise.substr(0, noise.size() - 1)), c.noises)
        << joined(err);
  }
}

TEST(FaultBackend, CrashesEndTheFrontend) {
  // Three pages of 40 × 30 gray, so a whole page has 1200 pixel bytes.
  const std::string feeder = "type = sheetfed scanner\nsize = 40 30\npages = 3\n";
  struct Case {
    const char* name;
    std::string device;
    qevtest::Exit ended;
    std::vector<std::string> pages;  // whole pages written before the end
    std::vector<std::string> record;
  } cases[] = {
      {"SIGSEGV halfway through page 2",
       feeder + "crash = 2 segv\n",
       killedBy(SIGSEGV),
       {"p1.pnm"},
       {"open", "start", "start"}},
      {"abort halfway through page 1",
       feeder + "crash = 1 abort\n",
       killedBy(SIGABRT),
       {},
       {"open", "start"}},
      {"exit(3) halfway through page 3",
       feeder + "crash = 3 exit\n",
       exited(3),
       {"p1.pnm", "p2.pnm"},
       {"open", "start", "start", "start"}},
      {"SIGSEGV inside sane_open", feeder + "crash = open segv\n", killedBy(SIGSEGV), {}, {"open"}},
  };
  // Each case gets a new device, so the crash counters restart and every record starts empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conf conf(c.device);
    qevtest::TempDir dir;
    qevtest::Spawned scan(scanimage({"-d", "fault:d", "--batch=p%d.pnm"}, conf.path(), dir));
    EXPECT_EQ(scan.wait(), c.ended);
    for (const auto& page : c.pages) EXPECT_EQ(pnmShape(dir / page), "P5 40 30 255 +1200");
    // The page after the last whole one must not exist: a page cut short by the crash leaves no
    // file.
    EXPECT_FALSE(std::ifstream(dir / ("p" + std::to_string(c.pages.size() + 1) + ".pnm")).good());
    // Matched exactly: the crash ends the process, so neither "cancel" nor "close" is ever
    // recorded.
    EXPECT_EQ(linesOf(conf.record()), c.record);
  }
}

// The signals whose handlers a process has installed, from /proc/PID/status.
unsigned long long caught(pid_t pid) {
  // The "SigCgt:" line holds a hexadecimal mask in which bit n − 1 stands for signal n.
  std::istringstream in(qevtest::readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("SigCgt:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  // 0 if the line is missing, which reads as "no handlers".
  return 0;
}

TEST(FaultBackend, HangsNeverReturnAndIgnoreCancel) {
  const std::string feeder = "type = sheetfed scanner\nsize = 40 30\npages = 3\n";
  // Masks the three signals in SigCgt's layout, so that other handlers do not affect the
  // comparison.
  const unsigned long long handled =
      1ULL << (SIGINT - 1) | 1ULL << (SIGPIPE - 1) | 1ULL << (SIGTERM - 1);
  struct Case {
    const char* name;
    std::string device;
    std::vector<std::string> args;
    bool handlers;  // scanimage's own signal handlers are in place while it hangs
    std::vector<std::string> record;
    bool firstPage = false;  // page 1 was written whole before the hang
  } cases[] = {
      {"listing", "hang = devices\n", {"-L"}, false, {"devices", "hang"}},
      {"opening", "hang = open\n", {"-d", "fault:d", "-o", "page.pnm"}, false, {"open", "hang"}},
      {"starting page 2",
       feeder + "hang = start 2\n",
       {"-d", "fault:d", "--batch=p%d.pnm"},
       true,
       {"open", "start", "start", "hang", "cancel"},
       true},
      {"reading page 1",
       feeder + "hang = read\n",
       {"-d", "fault:d", "--batch=p%d.pnm"},
       true,
       {"open", "start", "hang", "cancel"}},
      {"starting, with the signals reset",
       feeder + "hang = start\nsignals = reset\n",
       {"-d", "fault:d", "--batch=p%d.pnm"},
       false,
       {"open", "start", "hang"}},
      {"reading page 2, with the signals reset",
       feeder + "hang = read 2\nsignals = reset\n",
       {"-d", "fault:d", "--batch=p%d.pnm"},
       false,
       {"open", "start", "start", "hang"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conf conf(c.device);
    qevtest::TempDir dir;
    qevtest::Spawned scan(scanimage(c.args, conf.path(), dir));
    // ASSERT rather than EXPECT, because without the hang the running and signal checks below
    // would mean nothing.
    ASSERT_TRUE(waitForLast(conf.record(), "hang")) << joined(linesOf(conf.record()));
    EXPECT_TRUE(scan.running());
    // Either all three handlers are in place or none of them are.
    EXPECT_EQ(caught(scan.id()) & handled, c.handlers ? handled : 0);
    // SIGTERM tells the two situations apart: with handlers scanimage survives it, and without
    // them it is killed.
    scan.signal(SIGTERM);
    if (c.handlers) {
      // scanimage's handler calls sane_cancel, which changes nothing.
      EXPECT_TRUE(waitForLast(conf.record(), "cancel"));
      // The wait gives the process time to end, if cancel had ended the hang; it still running
      // afterwards shows that it did not.
      std::this_thread::sleep_for(200ms);
      EXPECT_TRUE(scan.running());
      scan.signal(SIGKILL);
      EXPECT_EQ(scan.wait(), killedBy(SIGKILL));
    } else {
      EXPECT_EQ(scan.wait(), killedBy(SIGTERM));
    }
    // Compared only after the process is gone, so no later write can change the record.
    EXPECT_EQ(linesOf(conf.record()), c.record);
    // For hangs on page 2, the first page must already have been written whole.
    if (c.firstPage) {
      EXPECT_EQ(pnmShape(dir / "p1.pnm"), "P5 40 30 255 +1200");
    }
  }
}

TEST(FaultBackend, ReportsAndIgnoresEveryUnusableLine) {
  struct Line {
    const char* text;
    bool usable;
  } lines[] = {
      {"crash = 0 segv", false},
      {"crash = 1 boom", false},
      {"crash = open", false},
      {"crash = 9 exit", true},
      {"hang = open 2", false},
      {"hang = read x", false},
      {"hang = nowhere", false},
      {"hang = read 9", true},
      {"hang = devices 2", false},
      {"hang = start 0", false},
      {"crash = open segv now", false},
      {"print = ", true},
      {"signals = ignore", false},
      {"signals = keep", true},
      {"option = Bad string A", false},
      {"option = source string A", false},
      {"option = empty string", false},
      {"option = x int list 1 q", false},
      {"option = y bool maybe", false},
      {"option = z fixed range 1 2", false},
      {"option = paper string A4, Letter", true},
      {"option = paper bool no", false},
      {"resets = mode:depth", false},
      {"resets = paper:paper", false},
      {"depth-option = 8, 12", false},
      {"page-size = maybe", false},
      {"feeder-area = 100", false},
      {"feeder-area = -1 100", false},
      {"source-change = forget", false},
      {"sheets = x", false},
      {"feeder-end = io-error-after", false},
      {"feeder-end = nodocs-after -5", false},
      {"feeder-end = never", false},
      {"feeder-end = read-nodocs 5", false},
      {"empty-reads = -1", false},
      {"empty-reads-ms = soon", false},
      {"start-delay = 1.5", false},
      {"params-after-start = 1", false},
      {"pad-lines = -1", false},
      {"record = \"\"", false},
      {"fail = 0 read JAMMED", false},
      {"fail = 1 middle JAMMED", false},
      {"fail = 1 read GOOD", false},
      {"fail = open", false},
      {"fail = open GOOD", false},
      {"fail = set Source INVAL", false},
      {"fail = set source", false},
      {"fail = 9 read JAMMED", true},
      {"fail = set nothing INVAL", true},
      {"size = 4 2", true},
  };
  std::string text = "[device]\nname = d\n";
  for (const auto& l : lines) text += std::string(l.text) + "\n";
  Conf conf(text, true);
  qevtest::TempDir dir;
  // Only one page is scanned with -o, so the usable page-9 crash, hang and fail lines are never
  // reached; "size = 4 2" gives the page its shape.
  qevtest::Spawned scan(scanimage({"-d", "fault:d", "-o", "page.pnm"}, conf.path(), dir));
  // The usable lines leave a device that scans a page of 4 × 2 and never crashes or hangs.
  EXPECT_EQ(scan.wait(), exited(0));
  EXPECT_EQ(pnmShape(dir / "page.pnm"), "P5 4 2 255 +8");
  std::string err = qevtest::readFile(dir / "stderr");
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    SCOPED_TRACE(lines[i].text);
    // Built from the same line number and text the backend is expected to report for that line.
    std::string report =
        "fault.conf:" + std::to_string(i + 3) + ": cannot use \"" + lines[i].text + "\"";
    // Both directions are checked: an unusable line must be reported, and a usable one must not
    // be.
    EXPECT_EQ(err.find(report) != std::string::npos, !lines[i].usable) << err;
  }
}

}  // namespace
