/*
 * Turns events into single-line compact JSON and writes them, either through an output function
 * that a test installs or straight to descriptor 1. `line` walks an event's members in order:
 * texts go through `quote`, and integers, tenths and lists go through their own writers. `emit`
 * sends the finished line, and `fail` emits an error event and then ends the process through
 * `end`. The output function is file-level state shared by every `emit`, so once a test sets it,
 * it receives every line until nullptr is set back.
 */
#include "base/event.h"

#include "base/end.h"
#include "base/same_text.h"
#include "platform/files.h"

namespace qev {

namespace {

// Empty until `setOutput` installs a function; while it is empty, lines go to descriptor 1.
Output output;

std::string tenths(Tenths value) {
  // The sign apart, so that -5 is -0.5 and the most negative count has no positive twin to
  // overflow into.
  std::uint64_t count = value.count < 0 ? 0 - static_cast<std::uint64_t>(value.count)
                                        : static_cast<std::uint64_t>(value.count);
  // The remainder is always a single digit, so exactly one decimal follows the point: 2159 gives
  // 215 and 9, written 215.9. For the most negative count the magnitude 9223372036854775808 is
  // written as 922337203685477580.8.
  return (value.count < 0 ? "-" : "") + std::to_string(count / 10) + "." +
         std::to_string(count % 10);
}

}  // namespace

// No JSON library escapes '/' as this stream's readers expect, so the writer is our own.
std::string quote(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  // Invalid bytes are replaced before escaping. From here on, every byte of 0x80 or above belongs
  // to a valid multibyte character and passes through unchanged.
  std::string valid = validUtf8(text);
  std::string out;
  out.reserve(valid.size() + 2);
  out += '"';
  for (char c : valid) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          // Such a byte is below 0x20, so both nibbles index the table within range: 0x1f gives
          // '1' and 'f'.
          out += hex[(c >> 4) & 0xf];
          out += hex[c & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string line(const Event& event) {
  std::string out = "{";
  for (const auto& [key, value] : event) {
    // Before the first member the text holds only the opening brace, so a comma precedes every
    // member except the first.
    if (out.size() > 1) out += ',';
    out += quote(key);
    out += ':';
    if (const auto* text = std::get_if<std::string>(&value)) {
      out += quote(*text);
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      out += std::to_string(*number);
    } else if (const auto* decimal = std::get_if<Tenths>(&value)) {
      out += tenths(*decimal);
    } else if (const auto* list = std::get_if<std::vector<std::int64_t>>(&value)) {
      out += '[';
      for (std::size_t i = 0; i < list->size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string((*list)[i]);
      }
      out += ']';
    } else if (const auto* texts = std::get_if<std::vector<std::string>>(&value)) {
      out += '[';
      for (std::size_t i = 0; i < texts->size(); ++i) {
        if (i > 0) out += ',';
        out += quote((*texts)[i]);
      }
      out += ']';
    } else {
      // Bool is the only alternative left after the checks above, so this `get` finds it.
      out += std::get<bool>(value) ? "true" : "false";
    }
  }
  out += "}\n";
  return out;
}

void emit(const Event& event) {
  std::string text = line(event);
  if (output) {
    output(text);
  } else {
    // A write that fails is not reported: there is no other channel to report it on.
    (void)writeAll(1, {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
  }
}

void fail(Code code, std::string_view message) {
  emit({{"event", "error"},
        {"code", std::string(codeName(code))},
        {"message", std::string(message)}});
  // The process ends right after the line is written, so the error event is the run's last line.
  end(1);
}

void fail(Code code, std::string_view prefix, const Error& cause) {
  // Example: a cause coded jammed overrides ioError, while a cause with no code keeps the code
  // passed in.
  fail(cause.code.value_or(code), std::string(prefix) + cause.description);
}

void setOutput(Output o) { output = std::move(o); }

}  // namespace qev
