#include "host/encoder.h"

#include <algorithm>

#include "common/tones.h"
#include "host/blank.h"
#include "jpeg/bands.h"
#include "jpeg/jpeg.h"

namespace qev {

namespace {

// The most image data held for the colour planes of a three-pass page.
constexpr std::size_t maxKeptBytes = std::size_t{1} << 30;

int plane(FrameFormat format) {
  switch (format) {
    case FrameFormat::green:
      return 1;
    case FrameFormat::blue:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

struct PageEncoder::Page {
  Descriptor file;  // until the page is finished or dropped
  int density = 0;
  bool broken = false;

  // The frame being received, and its line so far.
  Frame frame;
  std::vector<unsigned char> pending;
  std::size_t filled = 0;
  std::vector<unsigned char> row;   // the line as 8-bit samples
  std::vector<unsigned char> gray;  // the line made gray, or black and white
  PixelType mode = rgbPixels;       // the page's, as written
  // Sees every line as it is written, and tells whether the page carries content.
  BlankDetector blank;

  // Encoded as the lines come: single-pass frames. `height` is the most lines the frame
  // announced, or 0 while it is unknown; the page has the lines written.
  bool streaming = false;
  PixelLayout layout = PixelLayout::gray;
  int height = 0;
  int written = 0;

  // Kept until the page ends: the separate colour planes of a three-pass scanner.
  std::vector<unsigned char> planes[3];
  int planeRows[3] = {0, 0, 0};
  int pixels = 0;
};

PageEncoder::PageEncoder(Delivered delivered, PageStyle style)
    : delivered(std::move(delivered)),
      style(style),
      bands(std::make_unique<BandEncoder>()),
      thread([this] { run(); }) {}

PageEncoder::~PageEncoder() {
  (void)finish();
  send(Step{StepKind::stop});
  thread.join();
}

void PageEncoder::send(Step step) {
  bool wake = false;
  {
    std::lock_guard lock(mutex);
    if (step.kind == StepKind::data) ++queued;
    queue.push_back(std::move(step));
    wake = idle;
    idle = false;
  }
  if (wake) work.notify_one();
}

template <typename Done>
void PageEncoder::await(std::unique_lock<std::mutex>& lock, Done done) {
  ++waiting;
  room.wait(lock, done);
  --waiting;
}

void PageEncoder::beginPage(Descriptor file, int density) {
  Step m{StepKind::page};
  m.file = std::move(file);
  m.density = density;
  send(std::move(m));
}

void PageEncoder::beginFrame(const Frame& frame) {
  Step m{StepKind::frame};
  m.frame = frame;
  send(std::move(m));
}

std::vector<unsigned char> PageEncoder::buffer() {
  std::unique_lock lock(mutex);
  await(lock, [this] { return queued < buffersQueued; });
  if (spare.empty()) return std::vector<unsigned char>(bufferSize);
  std::vector<unsigned char> data = std::move(spare.back());
  spare.pop_back();
  return data;
}

void PageEncoder::push(std::vector<unsigned char> data, std::size_t size) {
  Step m{StepKind::data};
  m.data = std::move(data);
  m.size = size;
  send(std::move(m));
}

void PageEncoder::endFrame() { send(Step{StepKind::frameEnd}); }
void PageEncoder::endPage() { send(Step{StepKind::pageEnd}); }
void PageEncoder::abortPage() { send(Step{StepKind::pageAbort}); }

Outcome PageEncoder::failure() {
  std::lock_guard lock(mutex);
  return failed;
}

Outcome PageEncoder::finish() {
  std::unique_lock lock(mutex);
  await(lock, [this] { return queue.empty() && !busy; });
  return failed;
}

void PageEncoder::run() {
  for (;;) {
    Step step{StepKind::stop};
    {
      std::unique_lock lock(mutex);
      while (queue.empty()) {
        idle = true;
        work.wait(lock);
      }
      idle = false;
      step = std::move(queue.front());
      queue.pop_front();
      busy = true;
    }
    if (step.kind == StepKind::stop) {
      dropPage();
      return;
    }
    handle(step);
    bool wake = false;
    {
      std::lock_guard lock(mutex);
      if (step.kind == StepKind::data) {
        --queued;
        if (step.data.size() == bufferSize) spare.push_back(std::move(step.data));
      }
      busy = false;
      wake = waiting > 0;
    }
    if (wake) room.notify_all();
  }
}

void PageEncoder::giveUp(Error error) {
  {
    std::lock_guard lock(mutex);
    if (failed.ok()) failed = std::move(error);
  }
  if (page) page->broken = true;
  dropPage();
}

// Gives the page up: its file is closed undelivered, and whatever else comes for this page
// is ignored.
void PageEncoder::dropPage() {
  if (!page || !page->file.valid()) return;
  bands->abort();
  (void)page->file.close();
  page->broken = true;
}

void PageEncoder::handle(Step& step) {
  switch (step.kind) {
    case StepKind::page:
      dropPage();
      page = std::make_unique<Page>();
      page->file = std::move(step.file);
      page->density = step.density;
      if (!failure().ok()) dropPage();  // no page is written after a failure
      break;
    case StepKind::frame:
      if (page && !page->broken) startFrame(step.frame);
      break;
    case StepKind::data:
      if (page && !page->broken) take(step.data.data(), std::min(step.size, step.data.size()));
      break;
    case StepKind::frameEnd:
      if (page) page->filled = 0;  // an incomplete last line is dropped
      break;
    case StepKind::pageEnd:
    case StepKind::pageAbort:
      if (step.kind == StepKind::pageEnd && page && !page->broken) completePage();
      dropPage();
      page.reset();
      break;
    case StepKind::stop:
      break;
  }
}

void PageEncoder::startFrame(const Frame& frame) {
  if (Outcome checked = checkFrame(frame); !checked.ok()) return giveUp(checked.error());
  Page& p = *page;
  bool single = frame.format == FrameFormat::gray || frame.format == FrameFormat::rgb;
  // Only a colour page is written in colour, and only from colour frames.
  bool colour = style.mode == rgbPixels;
  PixelLayout layout =
      frame.format == FrameFormat::rgb && colour ? PixelLayout::rgb : PixelLayout::gray;
  bool first = p.pixels == 0;
  if (!first && frame.pixels != p.pixels) return giveUp(Error{"Frames of different widths"});
  if (!first && (single != p.streaming || (single && layout != p.layout)))
    return giveUp(Error{"Frames of different formats"});
  p.frame = frame;
  p.pixels = frame.pixels;
  p.pending.assign(static_cast<std::size_t>(frame.bytesPerLine), 0);
  p.filled = 0;
  p.row.assign(static_cast<std::size_t>(frame.pixels) * channels(frame.format), 0);
  p.gray.assign(static_cast<std::size_t>(frame.pixels), 0);
  if (first)
    p.mode = !colour                                 ? style.mode
             : single && layout == PixelLayout::gray ? PixelType::gray
                                                     : rgbPixels;
  if (first && single) {
    // Lines that follow in further frames make the height unknown too.
    p.streaming = true;
    p.layout = layout;
    p.height = frame.last && frame.lines > 0 ? frame.lines : 0;
    // It sees the lines as they are written: gray ones where the page is made gray.
    p.blank.begin(frame.pixels, layout == PixelLayout::rgb ? 3 : 1, p.density, p.height);
    // The bands take the height as unknown whatever the frame announced, and write the
    // height of the lines given when the page ends: a frame that stops early is not filled
    // up. A whole page is the same file either way.
    JpegShape shape{.width = frame.pixels,
                    .height = 0,
                    .layout = layout,
                    .density = p.density,
                    .quality = style.quality};
    if (Outcome begun = bands->begin(shape, p.file.get()); !begun.ok())
      return giveUp(begun.error());
  }
}

const unsigned char* PageEncoder::tone(const unsigned char* row, bool colour) {
  Page& p = *page;
  if (style.mode == rgbPixels) return row;
  std::size_t pixels = p.gray.size();
  if (colour) {
    grayRow(row, pixels, 3, 0, 1, 2, p.gray.data());
  } else if (style.mode == PixelType::blackAndWhite && p.frame.depth != 1) {
    std::copy_n(row, pixels, p.gray.data());
  } else {
    return row;  // gray already, or one bit a pixel: black and white already
  }
  if (style.mode == PixelType::blackAndWhite) thresholdRow(p.gray.data(), pixels);
  return p.gray.data();
}

void PageEncoder::take(const unsigned char* data, std::size_t size) {
  Page& p = *page;
  std::size_t at = 0;
  std::size_t length = p.pending.size();
  while (at < size && !p.broken) {
    if (p.filled == 0 && size - at >= length) {
      takeLine(data + at);  // a whole line in the buffer: no copy
      at += length;
      continue;
    }
    std::size_t n = std::min(size - at, length - p.filled);
    std::copy_n(data + at, n, p.pending.begin() + static_cast<long>(p.filled));
    at += n;
    p.filled += n;
    if (p.filled == p.pending.size()) {
      p.filled = 0;
      takeLine(p.pending.data());
    }
  }
}

void PageEncoder::takeLine(const unsigned char* bytes) {
  Page& p = *page;
  // Eight-bit lines are their own samples, padding aside.
  const unsigned char* row = bytes;
  if (p.frame.depth != 8) {
    toEightBit(p.frame, bytes, p.row.data());
    row = p.row.data();
  }
  std::size_t size = p.row.size();
  if (p.streaming) {
    if (p.height > 0 && p.written >= p.height) return;  // more lines than announced
    if (p.layout == PixelLayout::gray) {
      row = tone(row, p.frame.format == FrameFormat::rgb);
      size = p.gray.size();
    }
    if (Outcome written = bands->rows(row, size, 1); !written.ok()) return giveUp(written.error());
    p.blank.row(row);
    ++p.written;
  } else if (*std::max_element(std::begin(p.planeRows), std::end(p.planeRows)) >= maxJpegSide) {
    // A frame of unknown height that goes on past what a JPEG file can hold.
    return giveUp(Error{"Image size not supported by JPEG"});
  } else if (p.planes[0].size() + p.planes[1].size() + p.planes[2].size() > maxKeptBytes) {
    // Held pages are bounded: a 1200-dpi colour page of 30 by 30 cm still fits.
    return giveUp(Error{"Image too large"});
  } else {
    int c = plane(p.frame.format);
    p.planes[c].insert(p.planes[c].end(), row, row + size);
    ++p.planeRows[c];
  }
}

void PageEncoder::completePage() {
  Page& p = *page;
  Outcome done;
  if (p.streaming) {
    // The lines written are the page; none at all is no page (the bands refuse it).
    done = bands->finish();
  } else {
    // A line needs all three colours: the page has the lines of the shortest plane.
    auto width = static_cast<std::size_t>(p.pixels);
    const bool colour = style.mode == rgbPixels;
    JpegShape shape{.width = p.pixels,
                    .height = *std::min_element(std::begin(p.planeRows), std::end(p.planeRows)),
                    .layout = colour ? PixelLayout::rgb : PixelLayout::gray,
                    .density = p.density,
                    .quality = style.quality};
    if (shape.height == 0) done = Error{"Image size not supported by JPEG"};
    if (done.ok()) done = bands->begin(shape, p.file.get());
    p.blank.begin(p.pixels, colour ? 3 : 1, p.density, shape.height);
    std::vector<unsigned char> rgb(width * 3);
    p.gray.assign(width, 0);
    for (int y = 0; y < shape.height && done.ok(); ++y) {
      for (int c = 0; c < 3; ++c) {
        const unsigned char* from = p.planes[c].data() + static_cast<std::size_t>(y) * width;
        for (std::size_t x = 0; x < width; ++x) rgb[3 * x + c] = from[x];
      }
      if (colour) {
        done = bands->rows(rgb.data(), rgb.size(), 1);
        p.blank.row(rgb.data());
      } else {
        const unsigned char* line = tone(rgb.data(), true);
        done = bands->rows(line, width, 1);
        p.blank.row(line);
      }
    }
    p.written = shape.height;
    if (done.ok()) done = bands->finish();
  }
  if (done.ok()) done = p.file.close();
  if (!done.ok()) return giveUp(done.error());
  Verdict verdict = p.blank.finish();
  delivered({.width = p.pixels,
             .height = p.written,
             .dpi = p.density,
             .mode = p.mode,
             .blank = verdict.blank,
             .ink = verdict.ink});
}

}  // namespace qev
