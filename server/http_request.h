#pragma once

// A request as the connection parsed it: Beast's message with our field container, whose strings
// come from an arena of the connection emptied before each request. A request made elsewhere (a
// test) allocates with new and delete.
//
// Only the server's own files and tests include this header. Handlers see the request through
// request_view (server/request_state.h), which names this type without Beast, so that a handler
// compiles without Beast's headers and a change here rebuilds the server alone.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "server/header_fields.h"

namespace server {

// A class of its own rather than an alias of Beast's message, so that request_state.h can
// declare it without naming Beast.
class http_request
    : public boost::beast::http::request<boost::beast::http::string_body, header_fields> {
  using message_type = boost::beast::http::request<boost::beast::http::string_body, header_fields>;

 public:
  using message_type::message_type;
};

}  // namespace server
