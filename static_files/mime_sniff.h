#pragma once

// Content sniffing for a file whose name does not tell its type, by the signature rules of the
// WHATWG MIME Sniffing Standard for a resource of unknown type: HTML and XML (which may carry
// script, and are recognised only from the text at their start), PDF and PostScript, byte-order
// marks, images, audio and video, fonts, archives and WebAssembly; then text when no byte is
// binary, else "application/octet-stream". Text types carry "charset=utf-8" unless a byte-order
// mark says otherwise.

#include <string_view>

namespace static_files {

// Only the first 512 bytes of `data` are looked at.
constexpr size_t sniff_length = 512;

// A static string naming the type of `data`; never empty.
[[nodiscard]] std::string_view sniff_content_type(std::string_view data);

}  // namespace static_files
