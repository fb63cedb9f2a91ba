// The rules by which qev's client believes its driver host, with the test playing the host at
// the other end of a socket pair: what may come at all (a packet that is a message, without
// a descriptor, `ready` once, `closed` only when asked), what fits what qev knows of the
// scanners, and what fits the stage of a device's session. A host that breaks a rule is
// stopped (its socket shut), and a session under way ends with the reason.

#include <poll.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/wire.h"
#include "platform/client/process.h"
#include "platform/client/service.h"
#include "platform/files.h"
#include "platform/run_loop.h"
#include "platform/scanner.h"
#include "testing/ends.h"
#include "testing/temp_dir.h"

namespace qev {
namespace {

using Kind = wire::Kind;

// Records every callback as a line of text, and ends the loop's wait at each.
class Recorder : public BrowserDelegate, public DeviceDelegate {
 public:
  explicit Recorder(RunLoop& loop) : loop(loop) {}

  void didAdd(const std::shared_ptr<Device>& device) override {
    devices.push_back(device);
    say("add " + device->name().value_or("?"));
  }
  void didRemove(const std::shared_ptr<Device>& device) override {
    say("gone " + device->name().value_or("?"));
  }
  void didFail(const Error& error) override { say("fail: " + error.description); }
  void didRuleOut() override { say("ruled out"); }
  void didOpen(Device&, const std::optional<Error>& error) override { answer("open", error); }
  void didRemove(Device&) override { say("removed"); }
  void didSelect(Device&, Unit&, const std::optional<Error>& error) override {
    answer("select", error);
  }
  void didProgress(Device&, const PageProgress& progress) override {
    say("progress " + std::to_string(progress.page));
  }
  void didScan(Device&, const std::string&, const PageFacts&) override { say("page"); }
  void didComplete(Device&, const std::optional<Error>& error) override {
    answer("complete", error);
  }

  // Runs the loop until the next callback (or 10 seconds) and returns it.
  std::string wait() {
    line.clear();
    loop.runUntil(RunLoop::Clock::now() + std::chrono::seconds(10));
    return line.empty() ? "nothing" : line;
  }

  std::vector<std::shared_ptr<Device>> devices;

 private:
  void say(const std::string& text) {
    line = text;
    loop.endWait();
  }
  void answer(const std::string& what, const std::optional<Error>& error) {
    say(error ? what + ": " + error->description : what);
  }

  RunLoop& loop;
  std::string line;
};

// The line of a session that ends because its host broke a rule.
std::string broken(const std::string& reason) { return "complete: " + brokenDescription(reason); }

wire::Message message(Kind kind, const std::string& device) {
  return {.kind = kind, .device = device};
}

// A scanner listed under `name`, with its name as the name it shows.
wire::Message added(const std::string& name) {
  return {.kind = Kind::added,
          .device = name,
          .info = {.name = name, .displayName = name, .units = {flatbedUnit}}};
}

// What the test's host sends: a message, or bytes that are none.
struct Packet {
  wire::Message message;
  bool descriptor = false;           // a descriptor rides along
  std::vector<unsigned char> bytes;  // sent instead of the message when there are any
};

// The test's end of the socket, where it plays the host.
class Host {
 public:
  explicit Host(Descriptor end) : end(std::move(end)) {}

  void send(const Packet& packet) {
    std::optional<Pipe> pipe;
    int fd = packet.descriptor ? pipe.emplace(qevtest::makePipe()).write.get() : -1;
    bool sent = packet.bytes.empty() ? wire::send(end.get(), packet.message, fd)
                                     : wire::sendBytes(end.get(), packet.bytes, fd);
    EXPECT_TRUE(sent);
  }

  // The next message qev sends, waited for at most 10 seconds. None when qev's end is shut.
  std::optional<wire::Received> next() {
    pollfd p = {end.get(), POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return std::nullopt;
    return wire::receive(end.get());
  }

  // Whether qev shut its end (after what it sent before), waited for at most 10 seconds.
  bool shut() {
    for (;;) {
      pollfd p = {end.get(), POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) return false;
      wire::Silence why{};
      if (!wire::receive(end.get(), &why)) return why == wire::Silence::ended;
    }
  }

 private:
  Descriptor end;
};

// A browser of qev's client with the test's host at the other end of its socket.
class Client {
 public:
  // The browser looks for the scanner `wanted`; the host says it is ready.
  void start(bool ready = true) {
    browser->setDelegate(&recorder);
    browser->start();
    auto browse = host.next();
    ASSERT_TRUE(browse);
    EXPECT_EQ(browse->message.kind, Kind::browse);
    EXPECT_EQ(browse->message.device, wanted);
    if (ready) {
      host.send({{.kind = Kind::ready, .texts = {"Operation was cancelled", "Invalid argument"}}});
    }
  }

  // The scanner `name` listed, and a session of it open.
  Device& open(const std::string& name) {
    host.send({added(name)});
    EXPECT_EQ(recorder.wait(), "add " + name);
    Device& device = *recorder.devices.back();
    device.setDelegate(&recorder);
    device.requestOpenSession();
    auto asked = host.next();
    EXPECT_TRUE(asked && asked->message.kind == Kind::open);
    wire::Message opened = added(name);
    opened.kind = Kind::opened;
    host.send({opened});
    EXPECT_EQ(recorder.wait(), "open");
    return device;
  }

  // Sends the packets, then checks the callbacks that follow: `seen`, and, where the host
  // broke a rule, the end of the open session with `reason` and qev's end of the socket shut;
  // else a scanner listed after them is believed too.
  void check(const std::vector<Packet>& packets, const std::vector<std::string>& seen,
             const std::string& reason) {
    for (const auto& packet : packets) host.send(packet);
    for (const auto& line : seen) EXPECT_EQ(recorder.wait(), line);
    if (!reason.empty()) {
      EXPECT_EQ(recorder.wait(), broken(reason));
      EXPECT_TRUE(host.shut());
      return;
    }
    host.send({added("z")});
    EXPECT_EQ(recorder.wait(), "add z");
  }

  const std::string wanted = "w";
  RunLoop loop;
  Recorder recorder{loop};
  qevtest::Ends ends = qevtest::makeEnds();
  Host host{std::move(ends.host)};
  std::unique_ptr<DeviceBrowser> browser =
      newDeviceBrowser(loop, std::move(ends.qev), false, wanted);
};

struct Case {
  const char* name;
  std::vector<Packet> packets;    // sent while `d` has a session open and `e` is listed
  std::vector<std::string> seen;  // the callbacks that follow
  std::string broke;              // why the host is stopped; empty: it is not
};

const std::string outOfTurn = "a message out of turn";

TEST(Messages, AreBelievedOnlyWhenTheyFitWhatQevKnowsAndAsked) {
  wire::Message units = message(Kind::units, "d");
  units.info.units = {flatbedUnit, feederUnit};
  wire::Message renamed = added("e");
  renamed.info.name = "f";
  wire::Message progress = message(Kind::progress, "d");
  progress.progress = {.page = 1, .lines = 1, .total = 10};
  wire::Message cannotList = message(Kind::cannotList, "");
  cannotList.error = Error{"no folder for a listing"};
  const Case cases[] = {
      // What may come at all, whatever qev knows.
      {"a descriptor", {{units, true}}, {}, "a descriptor it was not asked for"},
      {"a packet that is no message", {{.bytes = {0xff, 0xff, 0xff}}}, {}, "a malformed message"},
      {"a second ready", {{message(Kind::ready, "")}}, {}, outOfTurn},
      {"closed, not asked for", {{message(Kind::closed, "d")}}, {}, outOfTurn},
      {"a message of qev's own", {{message(Kind::open, "d")}}, {}, outOfTurn},
      // What fits the scanners qev knows.
      {"units of a known scanner", {{units}}, {}, ""},
      {"units of an unknown scanner", {{message(Kind::units, "x")}}, {}, outOfTurn},
      {"a scanner listed under another name", {{renamed}}, {}, outOfTurn},
      {"a scanner listed twice", {{added("e")}}, {}, outOfTurn},
      {"an unknown scanner gone", {{message(Kind::removed, "x")}}, {}, outOfTurn},
      {"a scanner gone twice",
       {{message(Kind::removed, "e")}, {message(Kind::removed, "e")}},
       {"gone e"},
       outOfTurn},
      {"a scanner back after it went away",
       {{message(Kind::removed, "e")}, {added("e")}},
       {"gone e", "add e"},
       ""},
      {"the scanner looked for ruled out, twice",
       {{message(Kind::nowhere, "w")}, {message(Kind::nowhere, "w")}},
       {"ruled out"},
       outOfTurn},
      {"another scanner ruled out", {{message(Kind::nowhere, "x")}}, {}, outOfTurn},
      {"no listing possible, after scanners were listed", {{cannotList}}, {}, outOfTurn},
      // What fits the stage of a scanner's session.
      {"opened twice", {{message(Kind::opened, "d")}}, {}, outOfTurn},
      {"opened, not asked for", {{message(Kind::opened, "e")}}, {}, outOfTurn},
      {"opened of an unknown scanner", {{message(Kind::opened, "x")}}, {}, outOfTurn},
      {"selected, not asked for", {{message(Kind::selected, "d")}}, {}, outOfTurn},
      {"a page file asked for outside a scan", {{message(Kind::needFile, "d")}}, {}, outOfTurn},
      {"reading outside a scan", {{message(Kind::reading, "d")}}, {}, outOfTurn},
      {"progress outside a scan", {{progress}}, {}, outOfTurn},
      {"a page outside a scan", {{message(Kind::scanned, "d")}}, {}, outOfTurn},
      {"completed outside a scan", {{message(Kind::completed, "d")}}, {}, outOfTurn},
      {"lost during a session", {{message(Kind::lost, "d")}}, {"removed"}, ""},
      {"lost outside a session", {{message(Kind::lost, "e")}}, {}, outOfTurn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client run;
    run.start();
    run.open("d");
    run.host.send({added("e")});
    EXPECT_EQ(run.recorder.wait(), "add e");
    run.check(c.packets, c.seen, c.broke);
  }
}

// More messages than the loop holds back (1024) are a flood: the host is stopped as soon as
// they are read, before the loop has taken any.
TEST(Messages, AFloodOfMessagesStopsTheHost) {
  Client run;
  run.start();
  run.open("d");
  for (int n = 0; n < 1025; ++n) run.host.send({message(Kind::units, "d")});
  EXPECT_TRUE(run.host.shut());
  EXPECT_EQ(run.recorder.wait(), broken("too many messages"));
}

// More scanners than a listing has (512) are a flood too.
TEST(Messages, AFloodOfScannersStopsTheHost) {
  Client run;
  run.start();
  run.open("d");
  std::vector<Packet> packets;
  std::vector<std::string> seen;
  for (int n = 0; n < 512; ++n) {
    packets.push_back({added("s" + std::to_string(n))});
    // With `d`, the scanners before the last make the 512 a host may list.
    if (n < 511) seen.push_back("add s" + std::to_string(n));
  }
  run.check(packets, seen, "too many messages");
}

// Before `ready`, a host that breaks a rule is a host that did not start.
TEST(Messages, AHostThatBreaksARuleBeforeItIsReadyDidNotStart) {
  Client run;
  run.start(false);
  run.host.send({added("d"), true});
  EXPECT_EQ(run.recorder.wait(),
            "fail: qev-host ended at once (a descriptor it was not asked for).");
  EXPECT_TRUE(run.host.shut());
}

// That no backend can be asked for its scanners comes once, with its reason, before any
// scanner.
TEST(Messages, NoListingPossibleComesOnceBeforeAnyScanner) {
  wire::Message cannotList = message(Kind::cannotList, "");
  struct Said {
    const char* name;
    std::vector<std::string> reasons;  // of each cannotList; "" none
    std::string seen;                  // the callback of the first
    std::string broke;
  } cases[] = {
      {"once", {"no folder for a listing"}, "fail: no folder for a listing", ""},
      {"without a reason", {""}, "", outOfTurn},
      {"twice", {"no folder", "no folder"}, "fail: no folder", outOfTurn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client run;
    run.start();
    std::vector<Packet> packets;
    for (const auto& reason : c.reasons) {
      wire::Message said = cannotList;
      if (!reason.empty()) said.error = Error{reason};
      packets.push_back({said});
    }
    for (const auto& packet : packets) run.host.send(packet);
    if (!c.seen.empty()) {
      EXPECT_EQ(run.recorder.wait(), c.seen);
    }
    if (c.broke.empty()) {
      run.host.send({added("z")});
      EXPECT_EQ(run.recorder.wait(), "add z");
    } else {
      // No session is open to end: the loop runs until the host's socket is shut.
      bool shut = false;
      std::thread watcher([&] {
        bool seen = run.host.shut();
        run.loop.post([&, seen] {
          shut = seen;
          run.loop.endWait();
        });
      });
      run.loop.runUntil(RunLoop::Clock::now() + std::chrono::seconds(10));
      watcher.join();
      EXPECT_TRUE(shut);
    }
  }
}

// During a scan: the page files the host may hold, the progress the scan asked for, and a
// page that is one.
TEST(Messages, DuringAScanFitWhatTheScanAsked) {
  const Packet needFile = {message(Kind::needFile, "d")};
  wire::Message figure = message(Kind::progress, "d");
  figure.progress = {.page = 1, .lines = 1, .total = 10};
  const Packet progress = {figure};
  const Packet completed = {message(Kind::completed, "d")};
  struct Scan {
    const char* name;
    bool progress;  // asked for
    std::vector<Packet> packets;
    std::vector<std::string> seen;
    std::string broke;
  } scans[] = {
      {"progress asked for, of a page whose file it holds",
       true,
       {needFile, progress, completed},
       {"progress 1", "complete"},
       ""},
      {"progress not asked for", false, {needFile, progress}, {}, outOfTurn},
      {"progress of a page whose file it does not hold", true, {progress}, {}, outOfTurn},
      {"the next page's file while a page is written",
       false,
       {needFile, needFile, completed},
       {"complete"},
       ""},
      {"a third page file while two are unreported",
       false,
       {needFile, needFile, needFile},
       {},
       outOfTurn},
      {"a page without a file", false, {{message(Kind::scanned, "d")}}, {}, outOfTurn},
      {"a page that is no JPEG",
       false,
       {needFile, {message(Kind::scanned, "d")}},
       {},
       "an incomplete page"},
  };
  for (const auto& scan : scans) {
    SCOPED_TRACE(scan.name);
    Client run;
    run.start();
    Device& session = run.open("d");
    qevtest::TempDir out;
    Outcome outcome;
    auto folder = Folder::open(out.path(), outcome);
    ASSERT_TRUE(folder);
    session.setDownloadsFolder(*folder);
    session.setReportsProgress(scan.progress);
    session.requestSelectUnit(flatbedUnit);
    auto asked = run.host.next();
    ASSERT_TRUE(asked && asked->message.kind == Kind::select);
    run.host.send({message(Kind::selected, "d")});
    EXPECT_EQ(run.recorder.wait(), "select");
    session.requestScan();
    asked = run.host.next();
    ASSERT_TRUE(asked && asked->message.kind == Kind::scan);
    run.check(scan.packets, scan.seen, scan.broke);
  }
}

}  // namespace
}  // namespace qev
