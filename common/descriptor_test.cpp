#include "common/descriptor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

#include "common/pipes.h"

namespace qev {
namespace {

// Whether the write end of the pipe whose read end is `reader` is closed everywhere: the
// reader then sees the end of the stream.
bool writerClosed(int reader) {
  char c;
  return ::read(reader, &c, 1) == 0;
}

TEST(Descriptor, TheLastOwnerClosesItOnce) {
  Pipe pipe;
  ASSERT_TRUE(openPipe(pipe, true).ok());
  Descriptor reader = std::move(pipe.read);
  const int fd = pipe.write.get();
  {
    Descriptor first = std::move(pipe.write);
    Descriptor second(std::move(first));
    EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_EQ(second.get(), fd);
    Descriptor third;
    third = std::move(second);
    EXPECT_FALSE(second.valid());  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_FALSE(writerClosed(reader.get()));
  }
  EXPECT_TRUE(writerClosed(reader.get()));
  // Assigning over a descriptor closes the one it held; closing twice is harmless.
  ASSERT_TRUE(openPipe(pipe, true).ok());
  Descriptor other = std::move(pipe.read);
  Descriptor writer = std::move(pipe.write);
  writer = Descriptor();
  EXPECT_TRUE(writerClosed(other.get()));
  EXPECT_TRUE(writer.close().ok());
  EXPECT_TRUE(Descriptor(-1).close().ok());
}

}  // namespace
}  // namespace qev
