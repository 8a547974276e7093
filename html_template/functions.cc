/*
 * Evaluates the built-in functions on arguments that have already been computed. A name is first
 * checked against a fixed list, then the call runs through a chain of name comparisons, each
 * branch checking its argument count before it touches an argument. The comparison functions share
 * two helpers that return nullopt for pairs they cannot handle, which the branches turn into error
 * texts. Nothing is kept between calls.
 */
#include "html_template/functions.h"

#include <array>

namespace html_template {
namespace {

// Must stay in step with the branches of call_function: a name added only here passes is_function
// but ends in the "not defined" failure. The array size has to change with it.
constexpr std::array<std::string_view, 11> names = {"not", "and", "or", "eq",  "ne",   "lt",
                                                    "le",  "gt",  "ge", "len", "print"};

bool numeric(const value& v) {
  return v.type == value::kind::integer || v.type == value::kind::real;
}

double as_real(const value& v) {
  return v.type == value::kind::integer ? static_cast<double>(v.i) : v.d;
}

// Leaves the result at its default, so callers must look at the error first.
call_result failure(std::string text) {
  call_result out;
  out.error = std::move(text);
  return out;
}

call_result success(value v) {
  call_result out;
  out.result = std::move(v);
  return out;
}

// Equality of two values: nullopt when they cannot be compared.
std::optional<bool> equal(const value& a, const value& b) {
  // No value can be compared with every kind: it equals only another no value, so eq of it and
  // "abc" is false rather than an error.
  if (a.type == value::kind::none || b.type == value::kind::none) {
    return a.type == b.type;
  }
  if (numeric(a) && numeric(b)) {
    // Two integers are compared without conversion, since large neighbours can become the same
    // double. Mixed pairs go through double, so 1.0 equals 1.
    if (a.type == value::kind::integer && b.type == value::kind::integer) {
      return a.i == b.i;
    }
    return as_real(a) == as_real(b);
  }
  if (a.type != b.type) {
    return std::nullopt;
  }
  if (a.type == value::kind::boolean) {
    return a.b == b.b;
  }
  return a.s == b.s;
}

// -1, 0 or 1 for an ordered pair; nullopt when the kinds have no order.
std::optional<int> order(const value& a, const value& b) {
  if (numeric(a) && numeric(b)) {
    if (a.type == value::kind::integer && b.type == value::kind::integer) {
      return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
    }
    const double x = as_real(a);
    const double y = as_real(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a.type == value::kind::string && b.type == value::kind::string) {
    // std::string compares bytes, so "Z" sorts before "a". The result may be any negative or
    // positive number, hence the reduction to -1 or 1.
    const int c = a.s.compare(b.s);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return std::nullopt;
}

std::string arity_error(std::string_view name, size_t want, size_t got) {
  return "wrong number of args for " + std::string(name) + ": want " + std::to_string(want) +
         " got " + std::to_string(got);
}

}  // namespace

bool is_function(std::string_view name) {
  for (std::string_view n : names) {
    if (n == name) {
      return true;
    }
  }
  return false;
}

call_result call_function(std::string_view name, const std::vector<value>& args) {
  if (name == "not") {
    if (args.size() != 1) {
      return failure(arity_error(name, 1, args.size()));
    }
    return success(value::of_bool(!args[0].truth()));
  }
  if (name == "and" || name == "or") {
    if (args.empty()) {
      return failure("wrong number of args for " + std::string(name) + ": want at least 1 got 0");
    }
    // The truth that ends the search: true for or, false for and. The argument itself is returned,
    // not a bool, so and 1 0 2 gives 0.
    const bool stop_on = name == "or";
    for (const value& v : args) {
      if (v.truth() == stop_on) {
        return success(v);
      }
    }
    return success(args.back());
  }
  if (name == "eq") {
    if (args.size() < 2) {
      return failure("missing argument for comparison");
    }
    // Stops at the first match, so a later argument of another kind goes unnoticed: eq 1 1 "a" is
    // true, while eq 1 "a" 1 fails at "a".
    for (size_t k = 1; k < args.size(); ++k) {
      std::optional<bool> same = equal(args[0], args[k]);
      if (!same) {
        return failure("incompatible types for comparison");
      }
      if (*same) {
        return success(value::of_bool(true));
      }
    }
    return success(value::of_bool(false));
  }
  if (name == "ne") {
    if (args.size() != 2) {
      return failure(arity_error(name, 2, args.size()));
    }
    std::optional<bool> same = equal(args[0], args[1]);
    if (!same) {
      return failure("incompatible types for comparison");
    }
    return success(value::of_bool(!*same));
  }
  if (name == "lt" || name == "le" || name == "gt" || name == "ge") {
    if (args.size() != 2) {
      return failure(arity_error(name, 2, args.size()));
    }
    std::optional<int> c = order(args[0], args[1]);
    if (!c) {
      return failure("invalid type for comparison");
    }
    // With 2 and 2 the order is 0, so le and ge hold while lt and gt do not.
    bool r = name == "lt" ? *c < 0 : name == "le" ? *c <= 0 : name == "gt" ? *c > 0 : *c >= 0;
    return success(value::of_bool(r));
  }
  if (name == "len") {
    if (args.size() != 1) {
      return failure(arity_error(name, 1, args.size()));
    }
    // Comes before the string check, which would otherwise reject no value as a wrong type.
    if (args[0].type == value::kind::none) {
      return success(value::of_int(0));
    }
    if (args[0].type != value::kind::string) {
      return failure(std::string("len of type ") + args[0].kind_name());
    }
    return success(value::of_int(static_cast<std::int64_t>(args[0].s.size())));
  }
  if (name == "print") {
    std::string out;
    for (size_t k = 0; k < args.size(); ++k) {
      // Looks at both neighbours: 1 2 "abc" 1 gives "1 2abc1", with a blank only between 1 and 2.
      if (k > 0 && args[k].type != value::kind::string && args[k - 1].type != value::kind::string) {
        out.push_back(' ');
      }
      out += args[k].text();
    }
    return success(value::of_string(std::move(out)));
  }
  return failure("function \"" + std::string(name) + "\" not defined");
}

}  // namespace html_template
