#pragma once

// The header fields of a request, as Beast's message type expects its Fields (method, target,
// and the fields in the order received). Beast's own container stores offsets in 16 bits and so
// cannot hold a field of 64 KiB or more, although a head may be up to 1 MiB + 4 KiB; this one
// keeps each field as one string of any length, so only the head limit bounds a field.
//
// Names compare without regard to ASCII case. The strings come from the memory resource given at
// construction; the connection gives an arena emptied after each request, so parsing a head costs
// no allocation per field. A default-constructed container allocates with new and delete.

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/optional.hpp>

namespace server {

class header_fields {
 public:
  // One field as received: its name as sent, the name's well-known value (field::unknown for
  // others) and its value.
  class value_type {
   public:
    value_type(boost::beast::http::field name, std::string_view name_string, std::string_view value,
               std::pmr::memory_resource* memory);

    [[nodiscard]] boost::beast::http::field name() const { return name_; }
    [[nodiscard]] std::string_view name_string() const { return {text_.data(), name_size_}; }
    [[nodiscard]] std::string_view value() const {
      return std::string_view(text_).substr(name_size_);
    }

   private:
    std::pmr::string text_;  // the name, then the value
    std::size_t name_size_;
    boost::beast::http::field name_;
  };
  using const_iterator = std::pmr::vector<value_type>::const_iterator;
  using iterator = const_iterator;

  header_fields() : header_fields(std::pmr::get_default_resource()) {}
  explicit header_fields(std::pmr::memory_resource* memory);
  header_fields(const header_fields& other);
  header_fields(header_fields&&) noexcept = default;
  header_fields& operator=(const header_fields& other);
  header_fields& operator=(header_fields&&) noexcept = default;
  ~header_fields() = default;

  [[nodiscard]] const_iterator begin() const { return fields_.begin(); }
  [[nodiscard]] const_iterator end() const { return fields_.end(); }
  [[nodiscard]] bool empty() const { return fields_.empty(); }

  // The first field of that name, or end().
  [[nodiscard]] const_iterator find(boost::beast::http::field name) const;
  [[nodiscard]] const_iterator find(std::string_view name) const;
  [[nodiscard]] std::size_t count(boost::beast::http::field name) const;
  [[nodiscard]] std::size_t count(std::string_view name) const;
  // The value of the first field of that name; empty when there is none.
  [[nodiscard]] std::string_view operator[](boost::beast::http::field name) const;
  [[nodiscard]] std::string_view operator[](std::string_view name) const;

  // Appends a field, keeping those of the same name.
  void insert(boost::beast::http::field name, std::string_view value);
  void insert(std::string_view name, std::string_view value);
  void insert(boost::beast::http::field name, std::string_view name_string, std::string_view value);
  // Replaces every field of that name by one.
  void set(boost::beast::http::field name, std::string_view value);
  void set(std::string_view name, std::string_view value);
  // Removes every field of that name; gives how many there were.
  std::size_t erase(boost::beast::http::field name);
  std::size_t erase(std::string_view name);

 protected:
  // What Beast's message and header call (its Fields requirements).
  [[nodiscard]] boost::beast::string_view get_method_impl() const;
  [[nodiscard]] boost::beast::string_view get_target_impl() const;
  [[nodiscard]] boost::beast::string_view get_reason_impl() const;
  [[nodiscard]] bool get_chunked_impl() const;
  [[nodiscard]] bool get_keep_alive_impl(unsigned version) const;
  [[nodiscard]] bool has_content_length_impl() const;
  void set_method_impl(boost::beast::string_view s);
  void set_target_impl(boost::beast::string_view s);
  void set_reason_impl(boost::beast::string_view s);
  void set_chunked_impl(bool value);
  void set_content_length_impl(const boost::optional<std::uint64_t>& value);
  void set_keep_alive_impl(unsigned version, bool keep_alive);

 private:
  std::pmr::memory_resource* memory() const { return fields_.get_allocator().resource(); }

  std::pmr::vector<value_type> fields_;
  std::pmr::string method_;  // only when the method is not one Beast knows
  std::pmr::string target_;
};

}  // namespace server
