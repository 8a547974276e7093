/*
 * Keeps a request's fields in one vector in order of arrival and finds them by linear scan, either
 * by Beast's enum or by text. The other ways of adding a field end in the three-argument insert,
 * and a set is an erase followed by an insert. The members ending in _impl express message framing
 * and connection persistence through those same operations, so the vector is the only record of
 * them. Views and iterators handed out refer to the stored fields and must not be kept across a
 * change to the container.
 */
#include "server/header_fields.h"

#include <algorithm>

#include <boost/beast/http/rfc7230.hpp>

#include "base/text.h"

namespace server {
namespace {

namespace http = boost::beast::http;

std::string_view view(boost::beast::string_view s) { return {s.data(), s.size()}; }

// token_list compares without regard to ASCII case, so "Close" matches "close".
bool has_token(std::string_view list, std::string_view token) {
  return http::token_list(boost::beast::string_view(list.data(), list.size())).exists(token);
}

}  // namespace

// Name and value share one string, split at name_size_: "Host" and "a.b" are stored as "Hosta.b"
// with name_size_ 4.
header_fields::value_type::value_type(http::field name, std::string_view name_string,
                                      std::string_view value, std::pmr::memory_resource* memory)
    : text_(memory), name_size_(name_string.size()), name_(name) {
  // Reserving the joint length first means the two appends need at most one allocation.
  text_.reserve(name_string.size() + value.size());
  text_.append(name_string).append(value);
}

header_fields::header_fields(std::pmr::memory_resource* memory)
    : fields_(memory), method_(memory), target_(memory) {}

// The copy takes the default resource throughout, so it may outlive the arena behind `other`. The
// field strings follow suit, because copying a pmr string selects the default resource.
header_fields::header_fields(const header_fields& other)
    : fields_(other.fields_, std::pmr::get_default_resource()),
      method_(other.method_, std::pmr::get_default_resource()),
      target_(other.target_, std::pmr::get_default_resource()) {}

// The vector, method and target keep the resource they already had, since a polymorphic allocator
// does not travel with assignment. Field strings that have to be newly constructed take the
// default resource.
header_fields& header_fields::operator=(const header_fields& other) {
  if (this != &other) {
    fields_ = other.fields_;
    method_ = other.method_;
    target_ = other.target_;
  }
  return *this;
}

// Compares only the stored enum, so field::unknown matches the first field with an unrecognised
// name, whatever its text. Use the text overload for such names.
header_fields::const_iterator header_fields::find(http::field name) const {
  return std::find_if(fields_.begin(), fields_.end(),
                      [name](const value_type& f) { return f.name() == name; });
}

header_fields::const_iterator header_fields::find(std::string_view name) const {
  return std::find_if(fields_.begin(), fields_.end(), [name](const value_type& f) {
    return base::equal_ignoring_ascii_case(f.name_string(), name);
  });
}

std::size_t header_fields::count(http::field name) const {
  return static_cast<std::size_t>(std::count_if(
      fields_.begin(), fields_.end(), [name](const value_type& f) { return f.name() == name; }));
}

std::size_t header_fields::count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(fields_.begin(), fields_.end(), [name](const value_type& f) {
        return base::equal_ignoring_ascii_case(f.name_string(), name);
      }));
}

// A missing field and one with an empty value look the same here; find or count tells them apart.
std::string_view header_fields::operator[](http::field name) const {
  const auto it = find(name);
  return it == end() ? std::string_view() : it->value();
}

std::string_view header_fields::operator[](std::string_view name) const {
  const auto it = find(name);
  return it == end() ? std::string_view() : it->value();
}

void header_fields::insert(http::field name, std::string_view value) {
  insert(name, view(http::to_string(name)), value);
}

// Deriving the enum from the text lets both kinds of lookup find the field: "content-length" is
// stored as sent but also answers to field::content_length.
void header_fields::insert(std::string_view name, std::string_view value) {
  insert(http::string_to_field(boost::beast::string_view(name.data(), name.size())), name, value);
}

void header_fields::insert(http::field name, std::string_view name_string, std::string_view value) {
  // The resource is passed by hand because value_type is not allocator-aware, so the vector would
  // not give it its own.
  fields_.emplace_back(name, name_string, value, memory());
}

// The new field goes to the end, not to the place of the old one. `value` must not view a field of
// this name, as erase destroys that before insert reads it.
void header_fields::set(http::field name, std::string_view value) {
  erase(name);
  insert(name, value);
}

void header_fields::set(std::string_view name, std::string_view value) {
  erase(name);
  insert(name, value);
}

std::size_t header_fields::erase(http::field name) {
  return std::erase_if(fields_, [name](const value_type& f) { return f.name() == name; });
}

std::size_t header_fields::erase(std::string_view name) {
  return std::erase_if(fields_, [name](const value_type& f) {
    return base::equal_ignoring_ascii_case(f.name_string(), name);
  });
}

boost::beast::string_view header_fields::get_method_impl() const { return method_; }
boost::beast::string_view header_fields::get_target_impl() const { return target_; }
boost::beast::string_view header_fields::get_reason_impl() const { return {}; }

// As Beast's own fields: chunked when it is the last coding of the first Transfer-Encoding.
bool header_fields::get_chunked_impl() const {
  const std::string_view te = (*this)[http::field::transfer_encoding];
  const http::token_list list(boost::beast::string_view(te.data(), te.size()));
  bool last_is_chunked = false;
  for (const auto& coding : list) {
    // Overwritten on each pass, so only the final coding decides: "gzip, chunked" gives true,
    // "chunked, gzip" false. An absent field is an empty list and gives false.
    last_is_chunked = base::equal_ignoring_ascii_case(view(coding), "chunked");
  }
  return last_is_chunked;
}

// Every Connection field counts, as one list (RFC 9110, 5.3 and 7.6.1), not only the first:
// "close" anywhere closes (RFC 9112, 9.3); otherwise HTTP/1.1 persists, and HTTP/1.0 persists
// when "keep-alive" is anywhere.
bool header_fields::get_keep_alive_impl(unsigned version) const {
  bool keep_alive = false;
  for (const value_type& f : fields_) {
    if (f.name() != http::field::connection) {
      continue;
    }
    // Returning at once lets "close" win over a "keep-alive" seen earlier or still to come.
    if (has_token(f.value(), "close")) {
      return false;
    }
    keep_alive = keep_alive || has_token(f.value(), "keep-alive");
  }
  // Beast writes the version as major times ten plus minor, so 11 is HTTP/1.1.
  return version >= 11 || keep_alive;
}

bool header_fields::has_content_length_impl() const {
  return find(http::field::content_length) != end();
}

void header_fields::set_method_impl(boost::beast::string_view s) { method_.assign(view(s)); }
void header_fields::set_target_impl(boost::beast::string_view s) { target_.assign(view(s)); }
void header_fields::set_reason_impl(boost::beast::string_view) {}

// Replaces or removes Transfer-Encoding as a whole, so other codings such as gzip go too.
void header_fields::set_chunked_impl(bool value) {
  if (value) {
    set(http::field::transfer_encoding, "chunked");
  } else {
    erase(http::field::transfer_encoding);
  }
}

void header_fields::set_content_length_impl(const boost::optional<std::uint64_t>& value) {
  // Tests presence, not value: a length of 0 is written as "0", and only an absent one removes the
  // field.
  if (value) {
    set(http::field::content_length, std::to_string(*value));
  } else {
    erase(http::field::content_length);
  }
}

// Writes only what differs from the version's default, matching get_keep_alive_impl: a persistent
// HTTP/1.1 message gets no Connection field. The erase also drops unrelated options such as
// "upgrade".
void header_fields::set_keep_alive_impl(unsigned version, bool keep_alive) {
  erase(http::field::connection);
  if (version < 11 && keep_alive) {
    insert(http::field::connection, "keep-alive");
  } else if (version >= 11 && !keep_alive) {
    insert(http::field::connection, "close");
  }
}

}  // namespace server
