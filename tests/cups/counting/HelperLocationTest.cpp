// Where the program looks for its page-count helper: below its own install prefix, or beside itself in
// the build tree; nowhere else.
#include "SandboxedCount.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>

namespace {

// A program in a folder named exactly bin finds its helper in that folder's sibling,
// libexec/printqueue; any other program finds it beside itself. The bin-tools row shows that the
// whole folder name must match: a name that merely starts with bin keeps the helper in the same
// folder.
TEST(HelperLocation, FollowsTheProgramsOwnPlace) {
  struct Case {
    const char* program;
    const char* helper;
  };
  const Case cases[] = {
      {"/usr/bin/printqueue", "/usr/libexec/printqueue/printqueue-pagecount"},
      {"/usr/local/bin/printqueue", "/usr/local/libexec/printqueue/printqueue-pagecount"},
      {"/opt/printqueue/bin/printqueue", "/opt/printqueue/libexec/printqueue/printqueue-pagecount"},
      {"/home/dev/src/build/app/printqueue", "/home/dev/src/build/app/printqueue-pagecount"},
      {"/home/dev/bin-tools/printqueue", "/home/dev/bin-tools/printqueue-pagecount"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(cupslayer::PageCountHelperFor(c.program), c.helper);
  }
}

TEST(HelperLocation, TheBuildPutsTheHelperBesideItsPrograms) {
  char self[PATH_MAX];
  // readlink writes no terminating zero, so the path is built from the length it returns and never
  // read as a C string.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(length, 0);
  const std::string program(self, static_cast<std::size_t>(length));
  std::string lookedAt;
  const std::optional<std::string> helper = cupslayer::PageCountHelperPath(&lookedAt);
  ASSERT_TRUE(helper) << "looked at " << lookedAt;
  // Cutting at the last slash leaves this test program's own folder, the only place accepted here.
  EXPECT_EQ(*helper, program.substr(0, program.rfind('/')) + "/printqueue-pagecount");
}

}  // namespace
