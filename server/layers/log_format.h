#pragma once

// How the request log writes its values: a duration as a number with its unit, and text as a
// quoted form in which every byte reads back unambiguously, whatever a client put in its path.
// The entry's layout is the request log's; the listener's back-off messages use the latency
// form too.

#include <chrono>
#include <string>
#include <string_view>

namespace server::layers {

// A duration as the log writes it: "0s", "850ns", "1.5µs", "12.003ms", "1.5s", "2m5s",
// "1h0m0s". Durations above one minute are cut down to whole seconds first. The second form
// appends it to `out`.
[[nodiscard]] std::string format_latency(std::chrono::nanoseconds d);
void append_latency(std::string& out, std::chrono::nanoseconds d);

// A double-quoted form of `text` in which every byte reads back unambiguously: \" and \\, the
// C escapes for control characters, \xHH for other controls, DEL and bytes that are not valid
// UTF-8, \uHHHH or \UHHHHHHHH for characters that are not printable.
[[nodiscard]] std::string quote_path(std::string_view text);

// Appends `text` escaped as quote_path escapes it, without the quotes, so that a caller can
// put more than one piece between one pair.
void append_escaped(std::string& out, std::string_view text);

}  // namespace server::layers
