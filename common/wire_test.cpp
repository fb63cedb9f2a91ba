/*
 * Tests the wire protocol: `encode` turns a Message into bytes and `decode` turns them back,
 * refusing anything that is not exactly one well-formed message, while `send` and `receive` carry
 * a message with at most one descriptor over a socket pair. `full()` sets nearly every field to a
 * value unlike its default, so a round trip shows each field surviving. The refusal tests patch
 * bytes of `full()`'s encoding and rely on where that encoding keeps the kind, a text length and
 * the error code. The descriptor tests check that a received descriptor reaches the sent pipe and
 * that refused descriptors are closed.
 */
#include "common/wire.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "common/pipes.h"

namespace qev::wire {
namespace {

// Every optional part is set, so `decode` has to read each section; the tests below both compare
// against this message and cut its encoding apart.
Message full() {
  Message m;
  m.kind = Kind::selected;
  m.device = "fault:odd\xff name";
  m.probe = true;
  m.unit = feederUnit;
  m.job = {.unit = feederUnit,
           .dpi = 600,
           .pixelType = PixelType::gray,
           .depth = 16,
           .duplex = true,
           .area = Area{1.5, 2, 215.9, 297},
           .progress = true,
           .quality = 40};
  m.info = {.name = "genesys:libusb:001:004",
            .vendor = "Canon",
            .model = "LiDE",
            .type = "t",
            .uuid = "genesys:usb:04a9:1909@0000:00:14.0/1.4",
            .transport = "usb",
            .displayName = "Canon LiDE",
            .units = {flatbedUnit, feederUnit}};
  m.unitInfo.type = feederUnit;
  // Per the checks after the round trip, 550 is contained and 575 is not.
  m.unitInfo.supported.add(50, 600, 50);
  m.unitInfo.preferred.add(300);
  m.unitInfo.duplex = true;
  m.unitInfo.physical = {215.9, 355.6};
  m.unitInfo.largest = {300, 431.8};
  m.unitInfo.modes = {PixelType::rgb, PixelType::blackAndWhite};
  // A negative total has to come back unchanged.
  m.progress = {.page = 3, .lines = 1200, .total = -1};
  m.page = {.width = 2480,
            .height = 3508,
            .dpi = 300,
            .mode = PixelType::blackAndWhite,
            .blank = true,
            .ink = 7};
  m.texts = {.cancelled = "stopped", .invalid = "out of turn"};
  m.error = Error{"Document feeder jammed", Code::jammed};
  return m;
}

TEST(Protocol, MessagesComeBackAsTheyWereSent) {
  Message sent = full();
  // `decode` gives an empty result on refusal, so the ASSERT_TRUE guards every dereference below.
  auto got = decode(encode(sent));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, sent.kind);
  EXPECT_EQ(got->device, sent.device);
  EXPECT_TRUE(got->probe);
  EXPECT_EQ(got->job.dpi, 600);
  EXPECT_EQ(got->job.depth, 16);
  ASSERT_TRUE(got->job.area);
  EXPECT_EQ(got->job.area->height, 297);
  EXPECT_EQ(got->job.quality, 40);
  EXPECT_EQ(got->unitInfo.largest.height, 431.8);
  EXPECT_EQ(got->unitInfo.modes, sent.unitInfo.modes);
  EXPECT_EQ(got->info.name, sent.info.name);
  EXPECT_EQ(got->info.vendor, sent.info.vendor);
  EXPECT_EQ(got->info.model, sent.info.model);
  EXPECT_EQ(got->info.type, sent.info.type);
  EXPECT_EQ(got->info.uuid, sent.info.uuid);
  EXPECT_EQ(got->info.transport, "usb");
  EXPECT_EQ(got->info.displayName, "Canon LiDE");
  EXPECT_EQ(got->info.units, sent.info.units);
  EXPECT_TRUE(got->unitInfo.supported.contains(550));
  EXPECT_FALSE(got->unitInfo.supported.contains(575));
  EXPECT_EQ(got->unitInfo.preferred.smallest(), 300);
  EXPECT_EQ(got->unitInfo.physical.height, 355.6);
  EXPECT_TRUE(got->job.progress);
  EXPECT_EQ(got->progress.page, 3);
  EXPECT_EQ(got->progress.lines, 1200);
  EXPECT_EQ(got->progress.total, -1);
  EXPECT_EQ(got->page.width, 2480);
  EXPECT_EQ(got->page.height, 3508);
  EXPECT_EQ(got->page.dpi, 300);
  EXPECT_EQ(got->page.mode, PixelType::blackAndWhite);
  EXPECT_TRUE(got->page.blank);
  EXPECT_EQ(got->page.ink, 7);
  EXPECT_EQ(got->texts.cancelled, "stopped");
  EXPECT_EQ(got->texts.invalid, "out of turn");
  ASSERT_TRUE(got->error);
  EXPECT_EQ(got->error->description, "Document feeder jammed");
  EXPECT_EQ(got->error->code, Code::jammed);
  // Absent values stay absent.
  auto bare = decode(encode(Message{.kind = Kind::completed}));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->error);
  // An Error built from a description alone has no code, and none appears after decoding.
  auto uncoded =
      decode(encode(Message{.kind = Kind::completed, .error = Error{"Invalid argument"}}));
  ASSERT_TRUE(uncoded && uncoded->error);
  EXPECT_EQ(uncoded->error->description, "Invalid argument");
  EXPECT_FALSE(uncoded->error->code);
  // `lastCode` is accepted here, while one past it is refused in the next test.
  auto last = decode(encode(Message{.kind = Kind::completed, .error = Error{"", lastCode}}));
  ASSERT_TRUE(last && last->error);
  EXPECT_EQ(last->error->code, lastCode);
  // Optional job and info fields left unset on the bare message decode as empty.
  EXPECT_FALSE(bare->job.dpi);
  EXPECT_FALSE(bare->info.uuid);
  EXPECT_FALSE(bare->info.displayName);
}

TEST(Protocol, WhatIsNoMessageIsRefused) {
  // Each check below starts from this valid encoding, so any refusal comes from the one change
  // made.
  auto bytes = encode(full());
  // Every cut-off packet, and one with a byte too many.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    SCOPED_TRACE(size);
    // Every proper prefix, including the empty one, is refused, so a truncated message never
    // passes as a shorter valid one.
    EXPECT_FALSE(decode({bytes.data(), size}));
  }
  bytes.push_back(0);
  EXPECT_FALSE(decode(bytes));
  // Restores the exact encoding so the copies below differ from it by one change only.
  bytes.pop_back();
  // A kind that does not exist, and a text longer than the packet.
  auto badKind = bytes;
  // The kind is read from byte 0, so overwriting that byte alone exercises the kind check.
  badKind[0] = 0x7f;
  EXPECT_FALSE(decode(badKind));
  auto longText = bytes;
  std::int64_t huge = std::int64_t{1} << 40;
  // A 64-bit length of 2^40 is written at byte 8, where a text length is read, far beyond the
  // packet's size, and `decode` refuses it.
  std::memcpy(longText.data() + 8, &huge, sizeof huge);
  EXPECT_FALSE(decode(longText));
  // An error code that does not exist: the code is the last number of the message.
  for (std::int64_t code : {static_cast<std::int64_t>(lastCode) + 1, std::int64_t{-2}}) {
    SCOPED_TRACE(code);
    auto badCode = bytes;
    // Overwrites the last eight bytes, leaving the rest of the message intact.
    std::memcpy(badCode.data() + badCode.size() - sizeof code, &code, sizeof code);
    EXPECT_FALSE(decode(badCode));
  }
}

// What a host tells of a page is refused when no page can be so: a negative size, a mode
// that does not exist, ink beyond the whole page.
TEST(Protocol, PageFactsThatCannotBeAreRefused) {
  // Each case changes one field of an otherwise valid page, so each refusal is due to that field.
  struct {
    const char* name;
    std::function<void(PageFacts&)> change;
  } cases[] = {
      {"negative width", [](PageFacts& p) { p.width = -1; }},
      {"negative density", [](PageFacts& p) { p.dpi = -300; }},
      {"a mode that does not exist", [](PageFacts& p) { p.mode = static_cast<PixelType>(7); }},
      {"negative ink", [](PageFacts& p) { p.ink = -1; }},
      {"more ink than page", [](PageFacts& p) { p.ink = 1000001; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Message m{.kind = Kind::scanned, .device = "fault:f"};
    c.change(m.page);
    EXPECT_FALSE(decode(encode(m)));
  }
  // Ink of exactly 1000000 decodes, so among these cases that value is the inclusive upper bound.
  Message whole{.kind = Kind::scanned, .device = "fault:f"};
  whole.page.ink = 1000000;
  EXPECT_TRUE(decode(encode(whole)));
}

TEST(Protocol, ADescriptorTravelsWithItsMessage) {
  SocketPair pair;
  ASSERT_TRUE(openSocketPair(pair).ok());
  Pipe pipe;
  ASSERT_TRUE(openPipe(pipe).ok());
  // The pipe's write end travels with the first message; sending both messages before receiving
  // shows that `receive` keeps them apart.
  ASSERT_TRUE(send(pair.ours.get(), {.kind = Kind::file, .device = "fault:f"}, pipe.write.get()));
  ASSERT_TRUE(send(pair.ours.get(), {.kind = Kind::needFile}));
  auto first = receive(pair.theirs.get());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message.kind, Kind::file);
  EXPECT_EQ(first->message.device, "fault:f");
  ASSERT_TRUE(first->fd.valid());
  // Writing through the received descriptor and reading the byte from the local pipe proves it
  // refers to the same pipe.
  ASSERT_EQ(write(first->fd.get(), "x", 1), 1);
  char c = 0;
  ASSERT_EQ(read(pipe.read.get(), &c, 1), 1);
  EXPECT_EQ(c, 'x');
  auto second = receive(pair.theirs.get());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->message.kind, Kind::needFile);
  // The second message carries no descriptor, so none from the first leaks into it.
  EXPECT_FALSE(second->fd.valid());
  // The other end gone: the stream ends.
  pair.ours.reset();
  EXPECT_FALSE(receive(pair.theirs.get()));
}

// A message comes with one descriptor at most: a packet with more is no message, and none of
// its descriptors stays open in the receiver (each used to be left open, unowned).
TEST(Protocol, APacketWithTwoDescriptorsIsRefusedAndClosesThem) {
  SocketPair pair;
  ASSERT_TRUE(openSocketPair(pair).ok());
  const Descriptor& sender = pair.ours;
  const Descriptor& receiver = pair.theirs;
  // The write ends of two pipes travel; once the receiver closes them, the pipes end (a read
  // that does not wait gives 0 bytes, not EAGAIN).
  Pipe first, second;
  ASSERT_TRUE(openPipe(first, true).ok());
  ASSERT_TRUE(openPipe(second, true).ok());
  const Descriptor& firstRead = first.read;
  const Descriptor& secondRead = second.read;
  // Two descriptors in one message, which `send` cannot produce since it takes at most one.
  const int both[] = {first.write.get(), second.write.get()};
  auto bytes = encode({.kind = Kind::scanned, .device = "fault:f"});
  iovec part{bytes.data(), bytes.size()};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  // Room for one control message holding two ints, aligned as `cmsghdr` requires.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof both)] = {};
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&header);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof both);
  std::memcpy(CMSG_DATA(c), both, sizeof both);
  ASSERT_EQ(sendmsg(sender.get(), &header, 0), static_cast<ssize_t>(bytes.size()));
  // With the local write ends closed, only the copies in flight remain, so the pipes reach end of
  // file only once the receiver closes them.
  first.write.reset();
  second.write.reset();

  // Starts as `ended` so the check below proves that `receive` set it to `malformed`.
  Silence why = Silence::ended;
  EXPECT_FALSE(receive(receiver.get(), &why));
  EXPECT_EQ(why, Silence::malformed);
  char byte = 0;
  // A read of 0 bytes shows that no write end is still open anywhere, the receiver included.
  EXPECT_EQ(read(firstRead.get(), &byte, 1), 0);
  EXPECT_EQ(read(secondRead.get(), &byte, 1), 0);
}

}  // namespace
}  // namespace qev::wire
