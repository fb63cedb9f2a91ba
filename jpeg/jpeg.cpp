/*
 * Implements JpegWriter on libjpeg: a Writer owns a compression object and a destination manager
 * that stages output in a 64 KiB buffer, handing each full buffer, and the remainder at finish, to
 * a descriptor or a vector. libjpeg's errors longjmp back to the setjmp in whichever public call
 * is running and become a stored Outcome, as do write errors. Once set, that Outcome is all any
 * later call returns. Calls run begin, rows, finish; configure applies a shape's size, colour
 * space, quality and density.
 */
#include "jpeg/jpeg.h"

#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "common/descriptor.h"
#include "jpeg/jpeg_setup.h"

namespace qev {

void configure(jpeg_compress_struct& info, const JpegShape& shape, int height) {
  info.image_width = static_cast<JDIMENSION>(shape.width);
  info.image_height = static_cast<JDIMENSION>(height);
  switch (shape.layout) {
    case PixelLayout::gray:
      info.input_components = 1;
      info.in_color_space = JCS_GRAYSCALE;
      break;
    case PixelLayout::rgb:
      info.input_components = 3;
      info.in_color_space = JCS_RGB;
      break;
    case PixelLayout::bgrx:
      info.input_components = 4;
      info.in_color_space = JCS_EXT_BGRX;
      break;
  }
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, shape.quality, TRUE);
  info.density_unit = 1;  // dots per inch
  // A density outside 1 to 65535, such as 0 or 70000, is written as 72, so it fits the 16-bit JFIF
  // field.
  int density = shape.density > 0 && shape.density <= 65535 ? shape.density : 72;
  info.X_density = static_cast<UINT16>(density);
  info.Y_density = static_cast<UINT16>(density);
}

namespace {

constexpr std::size_t bufferSize = 64 * 1024;

// libjpeg reports errors by calling error_exit, which must not return; it jumps back to the
// entry point of the writer that made the call.
struct Failure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr info) {
  // manager is Failure's first member, so the err pointer libjpeg holds is also the Failure's
  // address.
  auto* failure = reinterpret_cast<Failure*>(info->err);
  info->err->format_message(info, failure->message);
  std::longjmp(failure->jump, 1);
}

class Writer : public JpegWriter {
 public:
  explicit Writer(int fd) : fd(fd) { setUp(); }
  explicit Writer(std::vector<unsigned char>& memory) : memory(&memory) { setUp(); }
  ~Writer() override { jpeg_destroy_compress(&info); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Outcome begin(const JpegShape& shape) override {
    if (!broken.ok()) return broken;
    // Keeps the shape check in step with libjpeg's own limit.
    static_assert(maxJpegSide == JPEG_MAX_DIMENSION);
    if (shape.width <= 0 || shape.height <= 0 || shape.width > maxJpegSide ||
        shape.height > maxJpegSide) {
      return broken = Error{"Image size not supported by JPEG"};
    }
    // setjmp lives in each public call, whose frame is still live when libjpeg fails inside it;
    // the jump lands here and returns libjpeg's message.
    if (setjmp(failure.jump) != 0) return giveUp();
    configure(info, shape, shape.height);
    jpeg_start_compress(&info, TRUE);
    return {};
  }

  Outcome rows(const unsigned char* data, std::size_t stride, int count) override {
    if (!broken.ok()) return broken;
    if (setjmp(failure.jump) != 0) return giveUp();
    for (int i = 0; i < count; ++i) {
      JSAMPROW row = const_cast<JSAMPROW>(data + static_cast<std::size_t>(i) * stride);
      jpeg_write_scanlines(&info, &row, 1);
    }
    // A write error kept by flush during these rows is returned here.
    return broken;
  }

  Outcome finish() override {
    if (!broken.ok()) return broken;
    if (setjmp(failure.jump) != 0) return giveUp();
    jpeg_finish_compress(&info);
    return broken;
  }

 private:
  void setUp() {
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = onError;
    jpeg_create_compress(&info);
    // Run by jpeg_start_compress: points libjpeg at the whole empty buffer.
    destination.init_destination = [](j_compress_ptr c) { self(c)->reset(); };
    destination.empty_output_buffer = [](j_compress_ptr c) -> boolean {
      Writer* w = self(c);
      // libjpeg calls this only when the buffer is full, so all of it is handed on before the
      // buffer is reused; TRUE means the writer never suspends.
      w->flush(w->buffer.size());
      w->reset();
      return TRUE;
    };
    destination.term_destination = [](j_compress_ptr c) {
      Writer* w = self(c);
      // At finish only the used part of the last buffer is handed on.
      w->flush(w->buffer.size() - w->destination.free_in_buffer);
    };
    info.dest = &destination;
    // Lets the captureless callbacks find their Writer through self.
    info.client_data = this;
    buffer.resize(bufferSize);
  }

  static Writer* self(j_compress_ptr c) { return static_cast<Writer*>(c->client_data); }

  void reset() {
    destination.next_output_byte = buffer.data();
    destination.free_in_buffer = buffer.size();
  }

  // Hands `size` bytes of the buffer on. A file write error is kept and reported by the next
  // call of the writer; the encoder itself goes on into the buffer.
  void flush(std::size_t size) {
    if (memory != nullptr) {
      memory->insert(memory->end(), buffer.begin(), buffer.begin() + static_cast<long>(size));
      return;
    }
    // Only the first write error is kept; later buffers are dropped without writing, so the file
    // is never written past the failure.
    if (broken.ok()) broken = writeAll(fd, {buffer.data(), size});
  }

  // Keeps libjpeg's message as the writer's failure, unless one came before.
  Outcome giveUp() {
    // An earlier write error wins over libjpeg's message.
    if (broken.ok()) broken = Error{failure.message};
    return broken;
  }

  int fd = -1;
  std::vector<unsigned char>* memory = nullptr;
  std::vector<unsigned char> buffer;
  jpeg_compress_struct info{};
  jpeg_destination_mgr destination{};
  Failure failure{};
  Outcome broken;  // the first failure: after it, the writer takes nothing more
};

}  // namespace

std::unique_ptr<JpegWriter> JpegWriter::toFile(int fd) { return std::make_unique<Writer>(fd); }

std::unique_ptr<JpegWriter> JpegWriter::toMemory(std::vector<unsigned char>& memory) {
  return std::make_unique<Writer>(memory);
}

}  // namespace qev
