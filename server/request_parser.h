#pragma once

// The request parser: Beast's basic_parser reads the bytes, and each field is kept as it comes
// in our own container (server/header_fields.h), so that a field is bounded by the head limit
// alone. The body goes into a string grown with what arrives (growing_string_body), never to a
// size that a client only announced.
//
// Beyond the head, what a chunked body carries besides its data (chunk extensions and trailer
// fields) is counted, so that the connection can hold it to the head limit as well. Trailer
// fields are kept apart from the header fields (RFC 9110, 6.5.1): whatever they say, the request
// is what its head says, so a trailer can change neither the reply, nor the client address the
// log shows, nor whether the connection stays open.

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>

#include <boost/beast/http/basic_parser.hpp>

#include "server/growing_string_body.h"
#include "server/header_fields.h"
#include "server/http_request.h"

namespace server {

class request_parser final : public boost::beast::http::basic_parser<true> {
 public:
  // The request's strings come from `memory`, which must outlive the request.
  explicit request_parser(std::pmr::memory_resource* memory);

  [[nodiscard]] http_request& get() { return request_; }
  [[nodiscard]] const http_request& get() const { return request_; }
  // The trailer fields of a chunked body, in the order received; none otherwise.
  [[nodiscard]] const header_fields& trailer() const { return trailer_; }

  // Whether the parser waits for a chunk's header line or the trailer (not for chunk data).
  [[nodiscard]] bool between_chunks() const { return chunked() && chunk_left_ == 0; }
  // Bytes of chunk extensions and trailer fields parsed so far.
  [[nodiscard]] std::size_t chunk_metadata_size() const { return chunk_metadata_; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb method, string_view method_str, string_view target,
                       int version, error_code& ec) override;
  void on_response_impl(int code, string_view reason, int version, error_code& ec) override;
  void on_field_impl(boost::beast::http::field name, string_view name_string, string_view value,
                     error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                         error_code& ec) override;
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, string_view extensions, error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t remain, string_view body, error_code& ec) override;
  void on_finish_impl(error_code& ec) override;

  http_request request_;
  header_fields trailer_;
  std::optional<growing_string_body::reader> body_;
  std::uint64_t chunk_left_ = 0;
  std::size_t chunk_metadata_ = 0;
};

}  // namespace server
