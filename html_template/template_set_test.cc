/*
 * Checks a set of named templates from parsing to rendering: the names it lists, the wording and
 * place of its errors, the output left after a failure, first renderings that race, and stack use
 * at the nesting limits. Cases follow one order, filling a set with parse and then calling
 * execute, and an empty optional from either means success. The stack cases run through a helper
 * that starts a thread with a chosen stack size and hands back a string for the caller to compare.
 */
#include "html_template/template_set.h"

#include <pthread.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace html_template {
namespace {

TEST(TemplateSet, ListsTheRootTemplateWithTheParsedOnes) {
  template_set set;
  EXPECT_EQ(set.names(), (std::vector<std::string>{""}));
  ASSERT_FALSE(set.parse("frontend/index.html", "index.html", "{{define \"part\"}}p{{end}}x"));
  ASSERT_FALSE(set.parse("frontend/.hidden", ".hidden", "h"));
  // The order is by bytes, so "" comes first and "." sorts before letters. "part" is listed beside
  // the file that defines it.
  EXPECT_EQ(set.names(), (std::vector<std::string>{"", ".hidden", "index.html", "part"}));
}

TEST(TemplateSet, NamesTheSourceAndLineOfAParseError) {
  template_set set;
  // The line reported is that of the bad action: one line break precedes "{{" here, giving 2, and
  // two precede it in the next case, giving 3.
  EXPECT_EQ(set.parse("frontend/a.html", "a.html", "<p>\n{{</p>"),
            "html_template: frontend/a.html:2: unrecognized character in action: '<'");
  EXPECT_EQ(set.parse("frontend/b.html", "b.html", "ok\n\n{{"),
            "html_template: frontend/b.html:3: unclosed action");
}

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
    // Even "<p" must parse, since an unfinished tag is found only by the analysis that execute
    // runs.
    ASSERT_FALSE(set.parse("p", "page", c.page));
    for (int round = 0; round < 2; ++round) {  // the second rendering reuses the analysis
      // A fresh string each round, because execute appends and would otherwise add the second "ab"
      // to the first.
      std::string out;
      EXPECT_EQ(set.execute(c.render, out), std::optional<std::string>(c.want_error));
      EXPECT_EQ(out, c.want_out);
    }
  }
}

TEST(TemplateSetConcurrency, RendersTheSameFromConcurrentFirstRenderings) {
  template_set set;
  ASSERT_FALSE(set.parse("p", "page",
                         "<!-- c --><script>a // b\n</script>{{define \"x\"}}<i>{{.}}</i>{{end}}"
                         "<a title=\"{{template \"x\" \"'\"}}\">{{template \"x\" \"<\"}}</a>"));
  // The comments are gone but the line break that ended "// b" stays, as it ends a script line.
  // "x" is called from a quoted attribute value and from text, so its action is escaped in both
  // places.
  const std::string want = "<script>a \n</script><a title=\"<i>&#39;</i>\"><i>&lt;</i></a>";
  constexpr int threads = 8;
  // Holds the threads until the eighth arrives, so that their first renderings overlap. The count
  // must equal the number of threads, or the wait never ends.
  std::latch start(threads);
  std::vector<std::string> outputs(threads);
  std::vector<std::optional<std::string>> errors(threads);
  std::vector<std::thread> pool;
  for (int k = 0; k < threads; ++k) {
    // `k` is copied because the loop goes on changing it. Each thread writes only its own elements
    // of vectors sized beforehand, so these writes need no lock.
    pool.emplace_back([&, k] {
      start.arrive_and_wait();
      errors[k] = set.execute("page", outputs[k]);
    });
  }
  for (std::thread& t : pool) {
    t.join();
  }
  for (int k = 0; k < threads; ++k) {
    EXPECT_EQ(errors[k], std::nullopt);
    EXPECT_EQ(outputs[k], want);
  }
}

// Runs `fn` on a thread with a stack of `size` bytes, as small as a connection thread's.
void run_on_small_stack(size_t size, void (*fn)(std::string&), std::string& result) {
  // Carries both arguments through the single pointer a pthread takes. It lives on this function's
  // stack, which is enough because the join below waits for the thread.
  struct job {
    void (*fn)(std::string&);
    std::string* result;
  } j{fn, &result};
  pthread_attr_t attr;
  // A failed ASSERT returns from this helper only; the caller then compares an empty result and
  // fails too.
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, size), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* jp = static_cast<job*>(p);
                  jp->fn(*jp->result);
                  return nullptr;
                },
                &j),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Parsing, analysis and execution of the deepest page the limits let through, on the thread
// that serves the request, must fit its stack (a quarter of it is left to the engine).
// AddressSanitizer makes frames about ten times larger, so its builds get a larger stack.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t connection_sized_stack = 2048 * 1024;
#else
constexpr size_t connection_sized_stack = 192 * 1024;
#endif
TEST(TemplateSetConcurrency, DeepestAcceptedPagesFitAConnectionThreadStack) {
  struct test_case {
    const char* name;
    void (*fn)(std::string&);
    std::string want;
  };
  const test_case cases[] = {
      {"nested to the parser's limit",
       [](std::string& out) {
         std::string page;
         for (int k = 0; k < 99; ++k) {
           page += "{{if 1}}<b>";
         }
         page += "deep";
         for (int k = 0; k < 99; ++k) {
           page += "</b>{{end}}";
         }
         template_set set;
         if (std::optional<std::string> e = set.parse("p", "page", page)) {
           out = *e;
           return;
         }
         std::optional<std::string> e = set.execute("page", out);
         // The length stands in for the long output: 99 levels of "<b>" and "</b>" at 7 bytes,
         // plus 4 for "deep", make 697.
         out = e ? *e : std::to_string(out.size());
       },
       std::to_string(99 * 7 + 4)},
      {"calls past the limit",
       [](std::string& out) {
         template_set set;
         std::string page;
         // Each template calls the next and t150 ends the chain, so no call lacks a target and
         // only the depth can fail. The call to t100, made in t99, is the one refused.
         for (int k = 0; k < 150; ++k) {
           page += "{{define \"t" + std::to_string(k) + "\"}}<i>{{template \"t" +
                   std::to_string(k + 1) + "\"}}</i>{{end}}";
         }
         page += "{{define \"t150\"}}end{{end}}{{template \"t0\"}}";
         if (std::optional<std::string> e = set.parse("p", "page", page)) {
           out = *e;
           return;
         }
         std::optional<std::string> e = set.execute("page", out);
         out = e ? *e : "rendered";
       },
       "html_template: t99:1: templates nested too deeply"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string result;
    run_on_small_stack(connection_sized_stack, c.fn, result);
    EXPECT_EQ(result, c.want);
  }
}

}  // namespace
}  // namespace html_template
