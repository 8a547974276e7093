#pragma once

// A request body held in a std::string that grows with the bytes actually received. Beast's own
// string body reserves the whole declared Content-Length before the first byte of the body
// arrives, so a head alone could make the server ask for any amount of memory; this one reserves
// at most `growing_string_body::max_reserve` up front and then appends, at amortised cost.
// A body that no handler reads never gets here: the parser drops it as it arrives. The
// connection grows a kept body's string ahead of its bytes, within the process-wide body budget
// (server/memory_budgets.h), so the appends here rarely reallocate.

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

namespace server {

struct growing_string_body {
  using value_type = std::string;

  // The most reserved before any byte of the body is there.
  static constexpr std::size_t max_reserve = std::size_t{1} << 20;

  static std::uint64_t size(const value_type& body) { return body.size(); }

  class reader {
   public:
    template <bool is_request, class Fields>
    reader(boost::beast::http::header<is_request, Fields>& /*head*/, value_type& body)
        : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
      ec = {};
      if (!length) {
        return;
      }
      if (*length > body_.max_size()) {
        // No string could ever hold it; the parser reports the request as malformed.
        ec = boost::beast::http::error::buffer_overflow;
        return;
      }
      body_.reserve(static_cast<std::size_t>(*length < max_reserve ? *length : max_reserve));
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      const std::size_t extra = boost::asio::buffer_size(buffers);
      if (extra > body_.max_size() - body_.size()) {
        ec = boost::beast::http::error::buffer_overflow;
        return 0;
      }
      ec = {};
      for (const auto b : boost::beast::buffers_range_ref(buffers)) {
        // append grows the capacity geometrically, never to a size the client only announced.
        body_.append(static_cast<const char*>(b.data()), b.size());
      }
      return extra;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

}  // namespace server
