/*
 * Takes the callbacks of Beast's basic_parser and builds the request from them: the request line,
 * then the head fields, then a body reader that receives the data of plain and chunked bodies
 * alike. Fields that come once the head is done go to the trailer. The chunk callbacks also keep
 * two counts, the data left in the current chunk and the bytes of metadata, from which the
 * connection can tell what it is waiting for.
 */
#include "server/request_parser.h"

#include <string_view>
#include <tuple>
#include <utility>

#include <boost/asio/buffer.hpp>

namespace server {

namespace http = boost::beast::http;

request_parser::request_parser(std::pmr::memory_resource* memory)
    : request_(std::piecewise_construct, std::make_tuple(), std::make_tuple(memory)),
      trailer_(memory) {}

void request_parser::on_request_impl(http::verb method, string_view method_str, string_view target,
                                     int version, error_code& ec) {
  ec = {};
  if (method == http::verb::unknown) {
    request_.method_string(method_str);
  } else {
    request_.method(method);
  }
  request_.target(target);
  request_.version(static_cast<unsigned>(version));
}

void request_parser::on_response_impl(int, string_view, int, error_code& ec) {
  ec = http::error::bad_version;  // a status line where a request line belongs
}

void request_parser::on_field_impl(http::field name, string_view name_string, string_view value,
                                   error_code& ec) {
  ec = {};
  const std::string_view name_text(name_string.data(), name_string.size());
  const std::string_view value_text(value.data(), value.size());
  if (is_header_done()) {
    // A trailer field: counted like a line of the head ("name: value" and its line end), and
    // kept out of the header fields.
    chunk_metadata_ += name_string.size() + value.size() + 4;
    trailer_.insert(name, name_text, value_text);
    return;
  }
  request_.insert(name, name_text, value_text);
}

void request_parser::on_header_impl(error_code& ec) { ec = {}; }

void request_parser::on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                                       error_code& ec) {
  // The reader does not exist before this call, which is what on_finish_impl tests for a request
  // without a body.
  body_.emplace(request_.base(), request_.body());
  body_->init(content_length, ec);
}

std::size_t request_parser::on_body_impl(string_view body, error_code& ec) {
  return body_->put(boost::asio::const_buffer(body.data(), body.size()), ec);
}

void request_parser::on_chunk_header_impl(std::uint64_t size, string_view extensions,
                                          error_code& ec) {
  ec = {};
  chunk_left_ = size;
  chunk_metadata_ += extensions.size();
}

std::size_t request_parser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
  const std::size_t n = body_->put(boost::asio::const_buffer(body.data(), body.size()), ec);
  // Lowered by what the body took, not by what was offered: a chunk of 10 bytes taken as 4 and
  // then 6 leaves 6, then 0, and only then is between_chunks true.
  chunk_left_ -= n;
  return n;
}

void request_parser::on_finish_impl(error_code& ec) {
  if (body_) {
    body_->finish(ec);
  } else {
    ec = {};
  }
}

}  // namespace server
