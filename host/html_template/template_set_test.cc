/*
 * Tests template_set from the outside: the names it lists, the wording of parse and rendering
 * errors, and repeated or concurrent rendering. Each test fills its own set with parse(), where a
 * returned value means an error, and then compares exact strings.
 */
#include "host/html_template/template_set.h"

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace host::html_template {
namespace {

// The unnamed root is listed even in a fresh set. The expected names are in byte order, not in the
// order they were parsed.
TEST(TemplateSet, ListsTheRootTemplateWithTheParsedOnes) {
  template_set set;
  EXPECT_EQ(set.names(), (std::vector<std::string>{""}));
  ASSERT_FALSE(set.parse("frontend/index.html", "index.html", "{{define \"part\"}}p{{end}}x"));
  ASSERT_FALSE(set.parse("frontend/.hidden", ".hidden", "h"));
  EXPECT_EQ(set.names(), (std::vector<std::string>{"", ".hidden", "index.html", "part"}));
}

TEST(TemplateSet, NamesTheSourceAndLineOfAParseError) {
  template_set set;
  EXPECT_EQ(set.parse("frontend/a.html", "a.html", "<p>\n{{</p>"),
            "html_template: frontend/a.html:2: unrecognized character in action: '<'");
  // Two newlines come before the unclosed action, so the reported line is 3.
  EXPECT_EQ(set.parse("frontend/b.html", "b.html", "ok\n\n{{"),
            "html_template: frontend/b.html:3: unclosed action");
}

// A failed analysis writes no output, while a failing action keeps what was written before it:
// "ab" stays and "cd" is not reached.
TEST(TemplateSet, ReportsRenderingFailuresBehindItsName) {
  struct test_case {
    const char* name;
    std::string_view page;
    std::string_view render;
    std::string_view want_out;
    std::string_view want_error;
  };
  const test_case cases[] = {
      {"no such template", "x", "index.html", "", "html_template: no such template \"index.html\""},
      {"failed analysis", "<p", "page", "",
       "html_template: page: ends in a non-text context: inside a tag"},
      {"failed action keeps the output before it", "ab{{len 1}}cd", "page", "ab",
       "html_template: page:1: error calling len: len of type int"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    template_set set;
    ASSERT_FALSE(set.parse("p", "page", c.page));
    for (int round = 0; round < 2; ++round) {  // the second rendering reuses the analysis
      std::string out;
      EXPECT_EQ(set.execute(c.render, out), std::optional<std::string>(c.want_error));
      EXPECT_EQ(out, c.want_out);
    }
  }
}

// The page calls "x" in an attribute and in text, and has comments that must be dropped, so each
// thread depends on a complete analysis.
TEST(TemplateSet, RendersTheSameFromConcurrentFirstRenderings) {
  template_set set;
  ASSERT_FALSE(set.parse("p", "page",
                         "<!-- c --><script>a // b\n</script>{{define \"x\"}}<i>{{.}}</i>{{end}}"
                         "<a title=\"{{template \"x\" \"'\"}}\">{{template \"x\" \"<\"}}</a>"));
  const std::string want = "<script>a \n</script><a title=\"<i>&#39;</i>\"><i>&lt;</i></a>";
  constexpr int threads = 8;
  std::latch start(threads);
  // Sized before the threads start, so each one writes its own element and nothing is reallocated.
  std::vector<std::string> outputs(threads);
  std::vector<std::optional<std::string>> errors(threads);
  std::vector<std::thread> pool;
  for (int k = 0; k < threads; ++k) {
    pool.emplace_back([&, k] {
      // Holds the threads until the last one arrives, so that their first renderings overlap.
      start.arrive_and_wait();
      errors[k] = set.execute("page", outputs[k]);
    });
  }
  for (std::thread& t : pool) {
    t.join();
  }
  // The results are read after the joins, when no thread writes to them.
  for (int k = 0; k < threads; ++k) {
    EXPECT_EQ(errors[k], std::nullopt);
    EXPECT_EQ(outputs[k], want);
  }
}

}  // namespace
}  // namespace host::html_template
