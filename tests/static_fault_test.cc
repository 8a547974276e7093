// Special files in a served folder, against the built service: a FIFO that no one writes to and a
// device, put where a script would be, are answered at once and leave the service serving.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "test_support/http_client.h"
#include "test_support/service.h"
#include "test_support/workdir.h"

namespace {

namespace ts = test_support;
using namespace std::chrono_literals;

TEST(SpecialFilesInTheScriptFolder, AreAnsweredAtOnceAsFilesThatCannotBeOpened) {
  ts::workdir dir;
  dir.write("scripts/app.js", "app();\n");
  ASSERT_EQ(::mkfifo((dir.root() / "scripts" / "pipe.js").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", dir.root() / "scripts" / "zero.js");
  ts::service svc(dir);

  // One kept-alive connection with a short read time-out: a request that blocked in the service
  // would leave it without a reply.
  ts::connection c(2s);
  for (const std::string_view target : {"/scripts/pipe.js", "/scripts/zero.js"}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(c.send("GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    const ts::reply r = c.read_reply();
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "");
  }
  ASSERT_TRUE(c.send("GET /scripts/app.js HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  const ts::reply app = c.read_reply();
  EXPECT_EQ(app.status, 200);
  EXPECT_EQ(app.body, "app();\n");
}

}  // namespace
